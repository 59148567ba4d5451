// The Windows build's copy over an existing file, on the system's own file services: file1 is
// copied by CopyFileA to a new name in the directory of the file that file2 names (through any
// symbolic link, the file it points to), flushed, and renamed over that file by MoveFileExA, which
// replaces the name in one step, only while that file is still the one that was compared and
// file1 the one that was copied, each unchanged. So file2 has a name at every moment, holding the
// old file or a complete copy, and what a kill leaves is at most the copy under its own name,
// .quorsel-HEX.tmp; a copy that does not land removes it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/quorsel_services.h"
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

// The copy's own file: its name, once the copy may have made it, removed when the guard goes
// unless the copy took the target's name. The one place that removes what the copy made.
class CopyFileGuard {
public:
    CopyFileGuard() = default;
    CopyFileGuard(const CopyFileGuard&) = delete;
    CopyFileGuard& operator=(const CopyFileGuard&) = delete;
    ~CopyFileGuard() { Remove(); }

    void Own(std::string path) { path_ = std::move(path); }
    void Landed() { path_.clear(); }
    [[nodiscard]] LPCSTR Path() const { return path_.c_str(); }

private:
    // Keeps the last error of the step that failed. A read-only copy (file1's attribute, as
    // CopyFileA gives it) cannot be deleted until the attribute is set aside.
    void Remove() const {
        if (path_.empty()) {
            return;
        }
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(path_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            (void)system_calls.SetFileAttributesA(path_.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }
        (void)system_calls.DeleteFileA(path_.c_str());
        SetLastError(error);
    }

    std::string path_;
};

std::int64_t Ticks(const FILETIME& time) { return static_cast<std::int64_t>(FileTimeTicks(time)); }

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
    return system_calls.CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// True while the file at path is still the one that identity describes, unchanged.
bool StillTheSameFile(LPCSTR path, const FileIdentity& identity) {
    FileIdentity now{};
    return !DescribesNoFile(identity) && ReadFileIdentity(path, &now) != FALSE && SameFileIdentity(now, identity);
}

// The file that file2 names, where the copy puts its own file and whose name it takes.
struct Target {
    std::string path;       // through symbolic links, its name as it is on disk
    std::string directory;  // the directory of path, with its closing separator, or empty
    FILETIME creation_time;
};

// The final path of an open file (X:\..., \\?\...): through symbolic links, each name as it is on
// disk. Where the room is too small the system gives the length the path needs, with its NUL or
// without it: the next try has room for both.
BOOL FinalPathOf(HANDLE file, std::wstring* path) {
    DWORD size = MAX_PATH;
    for (int tries = 0; tries < 3; ++tries) {
        path->assign(size, L'\0');
        const DWORD length =
            system_calls.GetFinalPathNameByHandleW(file, path->data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return FALSE;
        }
        if (length < size) {
            path->resize(length);
            return TRUE;
        }
        size = length + 1;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
}

// The path of an open file on its volume (\dir\name), as the file system gives it: under Wine 8
// through symbolic links, each name as it is on disk, as the final path.
BOOL VolumePathOf(HANDLE file, std::wstring* path) {
    // Room for the longest path the system takes, after the name's length.
    std::vector<DWORD> room(1 + 32768 / 2);
    auto* const information = reinterpret_cast<FILE_NAME_INFO*>(room.data());
    const DWORD room_bytes = static_cast<DWORD>(room.size() * sizeof(DWORD));
    if (GetFileInformationByHandleEx(file, FileNameInfo, information, room_bytes) == FALSE) {
        return FALSE;
    }
    path->assign(information->FileName, information->FileNameLength / sizeof(WCHAR));
    return TRUE;
}

// A path in the code page of the narrow calls: a name that it cannot spell is an error, not a
// name with a stand-in character.
BOOL NarrowPath(const std::wstring& wide, std::string* path) {
    const UINT code_page = GetACP();
    BOOL used_default = FALSE;
    // UTF-8 spells every name, and takes no default character to report.
    LPBOOL report = code_page == CP_UTF8 ? nullptr : &used_default;
    const DWORD flags = code_page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int wide_length = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(code_page, flags, wide.data(), wide_length, nullptr, 0, nullptr, report);
    if (length <= 0) {
        return FALSE;
    }
    path->assign(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(code_page, flags, wide.data(), wide_length, path->data(), length, nullptr, report) !=
        length) {
        return FALSE;
    }
    if (used_default != FALSE) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return FALSE;
    }
    return TRUE;
}

// Where a path ends its directory: after the last separator, or after a drive's colon.
std::size_t DirectoryLength(const std::string& path) {
    const std::size_t end = path.find_last_of("\\/:");
    return end == std::string::npos ? 0 : end + 1;
}

// A final path in the plain form (X:\..., \\server\...), which the narrow calls take within the
// same length limit as file2's own path; another form as it is.
std::wstring PlainPath(const std::wstring& final_path) {
    constexpr std::wstring_view kLocal = L"\\\\?\\";
    constexpr std::wstring_view kNetwork = L"\\\\?\\UNC\\";
    if (final_path.starts_with(kNetwork)) {
        return L"\\\\" + final_path.substr(kNetwork.size());
    }
    if (final_path.starts_with(kLocal) && final_path.size() > kLocal.size() + 1 &&
        final_path[kLocal.size() + 1] == L':') {
        return final_path.substr(kLocal.size());
    }
    return final_path;
}

// Where the file at an open handle is, through symbolic links, each name as it is on disk: its
// final path where the system gives one, else (Wine 8 gives none of MAX_PATH characters or more)
// its path on its volume, which only tells whether it lies in another directory of that volume.
struct Location {
    std::wstring path;
    bool final;
};

BOOL LocationOf(HANDLE file, bool final, Location* location) {
    location->final = final;
    return final ? FinalPathOf(file, &location->path) : VolumePathOf(file, &location->path);
}

// The file that path names, from a handle opened on it: so a symbolic link gives the file it
// points to, in its own directory, and a name given in another case the name on disk. Where the
// file is in the directory that path names, that directory is spelt as path spells it, so that
// the copy's paths are no longer than file2's own, which the system took.
BOOL FindTarget(LPCSTR path, Target* target) {
    const std::string given(path);
    const std::string given_directory = given.substr(0, DirectoryLength(given));
    const UniqueHandle file(OpenForAttributes(path));
    const UniqueHandle directory(OpenForAttributes(given_directory.empty() ? "." : given_directory.c_str()));
    BY_HANDLE_FILE_INFORMATION file_information{};
    BY_HANDLE_FILE_INFORMATION directory_information{};
    if (!file.IsOpen() || !directory.IsOpen() || GetFileInformationByHandle(file.Get(), &file_information) == FALSE ||
        GetFileInformationByHandle(directory.Get(), &directory_information) == FALSE) {
        return FALSE;
    }
    Location file_location;
    Location directory_location;
    if (LocationOf(file.Get(), true, &file_location) == FALSE ||
        LocationOf(directory.Get(), true, &directory_location) == FALSE) {
        if (GetLastError() != ERROR_MORE_DATA || LocationOf(file.Get(), false, &file_location) == FALSE ||
            LocationOf(directory.Get(), false, &directory_location) == FALSE) {
            return FALSE;
        }
    }
    const std::size_t name_offset = file_location.path.find_last_of(L'\\') + 1;
    if (name_offset == 0 || name_offset == file_location.path.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!directory_location.path.ends_with(L'\\')) {
        directory_location.path += L'\\';
    }
    const bool in_the_given_directory =
        file_information.dwVolumeSerialNumber == directory_information.dwVolumeSerialNumber &&
        file_location.path.compare(0, name_offset, directory_location.path) == 0 &&
        directory_location.path.size() == name_offset;
    std::string name;
    if (in_the_given_directory) {
        if (NarrowPath(file_location.path.substr(name_offset), &name) == FALSE) {
            return FALSE;
        }
        target->directory = given_directory;
        target->path = given_directory + name;
    } else {
        if (!file_location.final) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        if (NarrowPath(PlainPath(file_location.path), &target->path) == FALSE) {
            return FALSE;
        }
        target->directory = target->path.substr(0, DirectoryLength(target->path));
    }
    target->creation_time = file_information.ftCreationTime;
    return TRUE;
}

// Whether the target may be written and replaced now, asked as its writer would open it: a
// read-only file, a directory, a running program, a loaded module and a file that another
// process holds without sharing writes or deletes are refused with the system's own code. The
// read-only attribute is asked first: the system's rename refuses a read-only target, where
// Wine run by root renames over it. The file is closed at once, since the rename must replace
// the name it holds.
BOOL MayBeReplaced(LPCSTR path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const UniqueHandle file(system_calls.CreateFileA(path, GENERIC_WRITE | DELETE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsOpen() ? TRUE : FALSE;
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

// CopyFileA of source to a new name in directory, .quorsel-HEX.tmp, of one length whatever the
// target's name, which it takes only when free; copy owns that name from then on, since a
// CopyFileA that fails may have made it. A few tries, should a name be taken.
BOOL CopyBeside(LPCSTR source, const std::string& directory, CopyFileGuard* copy) {
    constexpr std::uint64_t kNameTries = 8;
    for (std::uint64_t attempt = 0; attempt < kNameTries; ++attempt) {
        std::string name = directory + ".quorsel-" + NameDigits(attempt) + ".tmp";
        if (system_calls.CopyFileA(source, name.c_str(), TRUE) != FALSE) {
            copy->Own(std::move(name));
            return TRUE;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            copy->Own(std::move(name));
            return FALSE;
        }
    }
    return FALSE;
}

// The copy given the target's creation time, as the file it stands in for, and its bytes on
// disk before its name takes the target's place. A read-only copy (file1's attribute, as
// CopyFileA gives it) is opened for writing with the attribute set aside.
BOOL FinishCopy(LPCSTR path, const FILETIME& creation_time) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return FALSE;
    }
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && system_calls.SetFileAttributesA(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) == FALSE) {
        return FALSE;
    }
    BOOL finished = FALSE;
    {
        const UniqueHandle file(
            system_calls.CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // A file system that keeps no creation time, or will not set it, still takes the copy.
        if (file.IsOpen()) {
            (void)system_calls.SetFileTime(file.Get(), &creation_time, nullptr, nullptr);
        }
        finished = file.IsOpen() && system_calls.FlushFileBuffers(file.Get()) != FALSE ? TRUE : FALSE;
    }
    const DWORD error = GetLastError();
    if (read_only && system_calls.SetFileAttributesA(path, attributes) == FALSE && finished != FALSE) {
        return FALSE;
    }
    SetLastError(error);
    return finished;
}

}  // namespace

BOOL ReadFileIdentity(LPCSTR path, FileIdentity* identity) {
    if (identity == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *identity = FileIdentity{};
    const UniqueHandle file(OpenForAttributes(path));
    if (!file.IsOpen()) {
        return FALSE;
    }
    if (IdentityOfHandle(file.Get(), identity) == FALSE) {
        const DWORD error = GetLastError();
        *identity = FileIdentity{};
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyOverUnchangedFile(LPCSTR source_path, LPCSTR target_path, const FileIdentity* compared) {
    if (compared == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!StillTheSameFile(target_path, *compared)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    Target target{};
    if (FindTarget(target_path, &target) == FALSE || MayBeReplaced(target.path.c_str()) == FALSE) {
        return FALSE;
    }
    FileIdentity source{};
    if (ReadFileIdentity(source_path, &source) == FALSE) {
        return FALSE;
    }
    CopyFileGuard copy;
    if (CopyBeside(source_path, target.directory, &copy) == FALSE) {
        return FALSE;
    }
    // A file1 truncated, rewritten or replaced while CopyFileA read it may have given the copy a
    // part of it, or parts of two files: refused as the file in use, as another writer's.
    if (!StillTheSameFile(source_path, source)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (FinishCopy(copy.Path(), target.creation_time) == FALSE) {
        return FALSE;
    }
    // The last look, as late as the system allows: a target replaced, rewritten or removed
    // before it is refused. Between it and the rename another program may still replace,
    // rewrite or remove the target, and the copy then takes that name.
    if (!StillTheSameFile(target.path.c_str(), *compared)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (system_calls.MoveFileExA(copy.Path(), target.path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
        return FALSE;
    }
    copy.Landed();
    return TRUE;
}
