// The Windows build's check that the copy replaces the file that was compared, on the system's
// own file services.
#include <cstdint>

#include "platform/win32.h"

namespace {

// A handle of the system's, closed when it goes.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() {
        if (IsOpen()) {
            (void)CloseHandle(handle_);
        }
    }
    [[nodiscard]] bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

std::int64_t Ticks(const FILETIME& time) {
    return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

// The identity of an open file: its volume and index, size, last-write and change times.
BOOL IdentityOfHandle(HANDLE file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandle(file, &information) == FALSE ||
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == FALSE) {
        return FALSE;
    }
    identity->volume = information.dwVolumeSerialNumber;
    identity->file_number_high = 0;
    identity->file_number_low = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    identity->size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    identity->last_write_time = Ticks(information.ftLastWriteTime);
    identity->change_time = basic.ChangeTime.QuadPart;
    return TRUE;
}

// Opened for its attributes alone, which no other process's sharing mode refuses; a directory too.
HANDLE OpenForAttributes(LPCSTR path) {
    return CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool SameIdentity(const FileIdentity& first, const FileIdentity& second) {
    return first.volume == second.volume && first.file_number_high == second.file_number_high &&
           first.file_number_low == second.file_number_low && first.size == second.size &&
           first.last_write_time == second.last_write_time && first.change_time == second.change_time;
}

}  // namespace

BOOL GetFileIdentityA(LPCSTR lpFileName, FileIdentity* lpIdentity) {
    if (lpIdentity == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpIdentity = FileIdentity{};
    const UniqueHandle file(OpenForAttributes(lpFileName));
    if (!file.IsOpen()) {
        return FALSE;
    }
    if (IdentityOfHandle(file.Get(), lpIdentity) == FALSE) {
        const DWORD error = GetLastError();
        *lpIdentity = FileIdentity{};
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileReplacingA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, const FileIdentity* lpReplaced) {
    if (lpReplaced == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FileIdentity now{};
    if (lpReplaced->file_number_low == 0 || GetFileIdentityA(lpNewFileName, &now) == FALSE ||
        !SameIdentity(now, *lpReplaced)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return CopyFileA(lpExistingFileName, lpNewFileName, FALSE);
}
