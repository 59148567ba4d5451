// The Windows build's copy over an existing file, on the system's own file services: file1 is
// copied by CopyFileA to a new name beside the target, flushed, and put in the target's place by
// ReplaceFileA in one step, only while the target is still the file that was compared, unchanged.
// So the target is at every moment either as it was or a complete copy, and what a kill leaves
// is at most the new file under its name, .NAME.quorsel-HEX.tmp.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/win32.h"
#include "platform/windows/system_calls.h"

namespace {

using quorsel::platform::windows::system_calls;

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
    identity->file_number = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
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

// The target's directory and base name, from its full path.
struct TargetPath {
    std::string full;
    std::string directory;  // with its closing separator
    std::string name;
};

// ReplaceFileA wants full paths (Wine 8 answers ERROR_DIRECTORY to relative ones).
BOOL FullPathOf(LPCSTR path, TargetPath* target) {
    const DWORD needed = GetFullPathNameA(path, 0, nullptr, nullptr);
    if (needed == 0) {
        return FALSE;
    }
    std::string full(needed, '\0');
    LPSTR name = nullptr;
    const DWORD length = GetFullPathNameA(path, needed, full.data(), &name);
    if (length == 0 || length >= needed || name == nullptr) {
        SetLastError(length == 0 ? GetLastError() : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    full.resize(length);
    const auto name_offset = static_cast<std::size_t>(name - full.data());
    target->directory = full.substr(0, name_offset);
    target->name = full.substr(name_offset);
    target->full = std::move(full);
    return TRUE;
}

// Sixteen hexadecimal digits that differ from run to run and from try to try; the copy's name is
// made with CopyFileA's fail-if-exists, so that a name taken already is never written.
std::string NameDigits(std::uint64_t attempt) {
    LARGE_INTEGER counter{};
    (void)QueryPerformanceCounter(&counter);
    std::uint64_t mixed = static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32) ^
                          (attempt * 0x9E3779B97F4A7C15U);
    // splitmix64's finaliser, so that close counters give unlike digits.
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9U;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBU;
    mixed ^= mixed >> 31;
    constexpr char kDigits[] = "0123456789abcdef";
    std::string digits(16, '0');
    for (char& digit : digits) {
        digit = kDigits[mixed & 0xF];
        mixed >>= 4;
    }
    return digits;
}

// Whether the target may be written and deleted now, asked as its writer would open it: a
// read-only file, a directory, a running program, a loaded module and a file that another
// process holds without sharing writes or deletes are refused with the system's own code. It
// is closed at once, since ReplaceFileA must delete the name it holds.
BOOL MayBeReplaced(LPCSTR path) {
    const UniqueHandle file(CreateFileA(path, GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsOpen() ? TRUE : FALSE;
}

// The copy's bytes on disk before its name takes the target's place. A read-only copy (file1's
// attribute, as CopyFileA gives it) is opened for writing with the attribute set aside.
BOOL FlushToDisk(LPCSTR path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return FALSE;
    }
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && SetFileAttributesA(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) == FALSE) {
        return FALSE;
    }
    BOOL flushed = FALSE;
    {
        const UniqueHandle file(
            CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        flushed = file.IsOpen() && system_calls.FlushFileBuffers(file.Get()) != FALSE ? TRUE : FALSE;
    }
    const DWORD error = GetLastError();
    if (read_only && SetFileAttributesA(path, attributes) == FALSE && flushed != FALSE) {
        return FALSE;
    }
    SetLastError(error);
    return flushed;
}

// Removes the copy's own file, keeping the last error of the step that failed.
void RemoveCopy(const std::string& path) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        (void)SetFileAttributesA(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    (void)DeleteFileA(path.c_str());
    SetLastError(error);
}

// True while the file at path is still the one that replaced describes, unchanged.
bool StillTheComparedFile(LPCSTR path, const FileIdentity& replaced) {
    FileIdentity now{};
    return !DescribesNoFile(replaced) && GetFileIdentityA(path, &now) != FALSE && SameFileIdentity(now, replaced);
}

// CopyFileA of source to a new name in the target's directory, which it takes only when free;
// copy is set to that name. A few tries, should a name be taken.
BOOL CopyBeside(LPCSTR source, const TargetPath& target, std::string* copy) {
    constexpr std::uint64_t kNameTries = 8;
    for (std::uint64_t attempt = 0; attempt < kNameTries; ++attempt) {
        *copy = target.directory + "." + target.name + ".quorsel-" + NameDigits(attempt) + ".tmp";
        if (system_calls.CopyFileA(source, copy->c_str(), TRUE) != FALSE) {
            return TRUE;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            // CopyFileA made the name before it failed, or made nothing.
            RemoveCopy(*copy);
            return FALSE;
        }
    }
    return FALSE;
}

// What follows a ReplaceFileA that failed, whose last error is still set. Without a backup name,
// ERROR_UNABLE_TO_MOVE_REPLACEMENT means that the target is gone and the copy kept its own name:
// the copy, complete and flushed, then takes the target's name, or stays where it cannot. Where
// the target is still there, the copy is removed.
BOOL AfterAFailedReplace(const std::string& target, const std::string& copy) {
    const DWORD error = GetLastError();
    if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        RemoveCopy(copy);
        SetLastError(error);
        return FALSE;
    }
    if (system_calls.MoveFileExA(copy.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE) {
        return TRUE;
    }
    SetLastError(error);
    return FALSE;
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
    if (!StillTheComparedFile(lpNewFileName, *lpReplaced)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    TargetPath target;
    if (MayBeReplaced(lpNewFileName) == FALSE || FullPathOf(lpNewFileName, &target) == FALSE) {
        return FALSE;
    }
    std::string copy;
    if (CopyBeside(lpExistingFileName, target, &copy) == FALSE) {
        return FALSE;
    }
    if (FlushToDisk(copy.c_str()) == FALSE) {
        RemoveCopy(copy);
        return FALSE;
    }
    // The last look, as late as the system allows: between it and ReplaceFileA another program
    // may still replace or rewrite the target, and the copy then replaces that file.
    if (!StillTheComparedFile(target.full.c_str(), *lpReplaced)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        RemoveCopy(copy);
        return FALSE;
    }
    if (system_calls.ReplaceFileA(target.full.c_str(), copy.c_str(), nullptr, 0, nullptr, nullptr) == FALSE) {
        return AfterAFailedReplace(target.full, copy);
    }
    return TRUE;
}
