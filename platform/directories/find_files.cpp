// The directory search (FindFirstFileA, FindNextFileA, FindClose) and CreateDirectoryA: each
// entry's attributes, size and times from lstat, never through a link, with the platform's
// wildcards in the last part of the name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_time.h"
#include "platform/last_error.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::FileTimeFromUnix;
using quorsel::platform::SetLastErrorFromErrno;

struct CloseDirectory {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// A search in progress: the directory read, and the last part of the name that entries match.
struct Search {
    std::unique_ptr<DIR, CloseDirectory> directory;
    std::string pattern;
};

bool HasWildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// The platform's wildcards: * for any run of characters, ? for any one. Iterative, with one
// point to come back to, so that no pattern costs more than its length times the name's.
bool Matches(std::string_view pattern, std::string_view name) {
    std::size_t at_pattern = 0;
    std::size_t at_name = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    while (at_name < name.size()) {
        if (at_pattern < pattern.size() && (pattern[at_pattern] == '?' || pattern[at_pattern] == name[at_name])) {
            ++at_pattern;
            ++at_name;
        } else if (at_pattern < pattern.size() && pattern[at_pattern] == '*') {
            star = at_pattern++;
            star_name = at_name;
        } else if (star != std::string_view::npos) {
            at_pattern = star + 1;
            at_name = ++star_name;
        } else {
            return false;
        }
    }
    while (at_pattern < pattern.size() && pattern[at_pattern] == '*') {
        ++at_pattern;
    }
    return at_pattern == pattern.size();
}

DWORD AttributesOf(int directory_fd, const char* name, const struct stat& status) {
    if (S_ISLNK(status.st_mode)) {
        struct stat named {};
        const bool names_directory = ::fstatat(directory_fd, name, &named, 0) == 0 && S_ISDIR(named.st_mode);
        return FILE_ATTRIBUTE_REPARSE_POINT | (names_directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    }
    DWORD attributes = 0;
    if (S_ISDIR(status.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(status.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DEVICE;
    }
    // The read-only attribute stands for the owner's missing write permission.
    if ((status.st_mode & S_IWUSR) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Fills data for name from its lstat; false when the entry is gone meanwhile.
bool Describe(int directory_fd, const char* name, WIN32_FIND_DATAA* data) {
    struct stat status {};
    if (::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    *data = WIN32_FIND_DATAA{};
    data->dwFileAttributes = AttributesOf(directory_fd, name, status);
    data->ftLastWriteTime = FileTimeFromUnix(status.st_mtim.tv_sec, static_cast<std::uint32_t>(status.st_mtim.tv_nsec));
    data->ftLastAccessTime =
        FileTimeFromUnix(status.st_atim.tv_sec, static_cast<std::uint32_t>(status.st_atim.tv_nsec));
    // The file system keeps no birth time that lstat gives: the last-write time is the nearest.
    data->ftCreationTime = data->ftLastWriteTime;
    const auto size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    // A Linux name is at most 255 bytes, which always fits.
    std::strncpy(data->cFileName, name, MAX_PATH - 1);
    return true;
}

// The next entry that matches, described in data; false at the end, with ERROR_NO_MORE_FILES.
bool NextMatch(Search* search, WIN32_FIND_DATAA* data) {
    const int directory_fd = ::dirfd(search->directory.get());
    for (;;) {
        errno = 0;
        // Each search reads a stream of its own, which readdir may use from any thread; glibc
        // deprecated readdir_r in 2.24 (2016) for that reason.
        // cppcheck-suppress readdirCalled
        const dirent* entry = ::readdir(search->directory.get());
        if (entry == nullptr) {
            if (errno != 0) {
                SetLastErrorFromErrno(errno);
            } else {
                SetLastError(ERROR_NO_MORE_FILES);
            }
            return false;
        }
        if (Matches(search->pattern, entry->d_name) && Describe(directory_fd, entry->d_name, data)) {
            return true;
        }
    }
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (lpFileName == nullptr || lpFindFileData == nullptr || *lpFileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string_view name = lpFileName;
    const std::size_t separator = name.rfind('/');
    const std::string directory_name =
        separator == std::string_view::npos ? "." : (separator == 0 ? "/" : std::string(name.substr(0, separator)));
    auto search = std::make_unique<Search>();
    search->pattern = separator == std::string_view::npos ? name : name.substr(separator + 1);
    if (search->pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    search->directory.reset(::opendir(directory_name.c_str()));
    if (!search->directory) {
        // As on the platform: a missing directory is a path not found, and a file searched as a
        // directory a name that is not valid.
        if (errno == ENOENT) {
            SetLastError(ERROR_PATH_NOT_FOUND);
        } else if (errno == ENOTDIR) {
            SetLastError(ERROR_INVALID_NAME);
        } else {
            SetLastErrorFromErrno(errno);
        }
        return INVALID_HANDLE_VALUE;
    }
    if (!HasWildcards(search->pattern)) {
        // One name: its entry alone, looked up rather than searched for.
        if (!Describe(::dirfd(search->directory.get()), search->pattern.c_str(), lpFindFileData)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        search->pattern = "";  // nothing more matches
        return search.release();
    }
    if (!NextMatch(search.get(), lpFindFileData)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        return INVALID_HANDLE_VALUE;
    }
    return search.release();
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    if (hFindFile == nullptr || hFindFile == INVALID_HANDLE_VALUE || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* search = static_cast<Search*>(hFindFile);
    if (search->pattern.empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return NextMatch(search, lpFindFileData) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (hFindFile == nullptr || hFindFile == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<Search*>(hFindFile);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/) {
    if (lpPathName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::mkdir(lpPathName, 0777) != 0) {
        // The platform names an existing name ERROR_ALREADY_EXISTS here, not ERROR_FILE_EXISTS, and
        // a missing parent a path not found.
        if (errno == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
        } else if (errno == ENOENT || errno == ENOTDIR) {
            SetLastError(ERROR_PATH_NOT_FOUND);
        } else {
            SetLastErrorFromErrno(errno);
        }
        return FALSE;
    }
    return TRUE;
}
