// The held directory on Linux: a descriptor opened with O_DIRECTORY and O_NOFOLLOW, whose entries
// are reached through /proc/self/fd/N, the kernel's link to the very directory it holds.
#include "platform/held_directory.h"
#include "platform/held_directory_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/copy/file_identity.h"
#include "platform/last_error.h"
#include "platform/quorsel_services.h"
#include "platform/unique_fd.h"

namespace {

using quorsel::platform::ErrorCodeFromErrno;
using quorsel::platform::UniqueFd;
using quorsel::platform::copy::SameFile;
using quorsel::platform::copy::Unchanged;

constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Why a directory could not be opened: the opening's error, unless the name is a link or not a
// directory at all, which the opening's errno does not tell apart on every file system.
DWORD OpenFailure(int directory_fd, const char* name, int open_errno) {
    struct stat status {};
    if (::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) {
            return ERROR_CANT_RESOLVE_FILENAME;
        }
        if (!S_ISDIR(status.st_mode)) {
            return ERROR_DIRECTORY;
        }
    }
    return ErrorCodeFromErrno(open_errno);
}

// Holds fd, once its path in /proc names the same directory: without /proc mounted, no path
// reaches it, and the walk is refused rather than done by names that could be redirected.
DWORD Hold(int fd, HeldDirectory* held) {
    const std::string path = DescriptorPath(fd);
    HeldDirectory candidate(fd, path);  // owns fd from here, and closes it on a failure
    struct stat opened {};
    struct stat through_proc {};
    if (::fstat(fd, &opened) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (::stat(path.c_str(), &through_proc) != 0 || !SameFile(opened, through_proc)) {
        return ERROR_NOT_SUPPORTED;
    }
    *held = std::move(candidate);
    return ERROR_SUCCESS;
}

}  // namespace

void CloseHeldDirectory(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

std::string HeldDirectory::EntryPath(std::string_view name) const {
    std::string path = path_;
    path += '/';
    path += name;
    return path;
}

DWORD HoldDirectory(LPCSTR path, HeldDirectory* held) {
    if (path == nullptr || held == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const int fd = ::open(path, kDirectoryOpenFlags);
    if (fd < 0) {
        const int open_errno = errno;
        struct stat status {};
        if (open_errno == ENOTDIR && ::stat(path, &status) == 0 && !S_ISDIR(status.st_mode)) {
            return ERROR_DIRECTORY;
        }
        return ErrorCodeFromErrno(open_errno);
    }
    return Hold(fd, held);
}

DWORD HoldSubdirectory(const HeldDirectory& parent, std::string_view name, HeldDirectory* held) {
    if (held == nullptr || !parent.IsHeld()) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!IsPlainName(name)) {
        return ERROR_INVALID_NAME;
    }
    const int parent_fd = static_cast<int>(parent.Handle());
    const std::string name_text(name);
    const int fd = ::openat(parent_fd, name_text.c_str(), kDirectoryOpenFlags | O_NOFOLLOW);
    if (fd < 0) {
        return OpenFailure(parent_fd, name_text.c_str(), errno);
    }
    return Hold(fd, held);
}

DWORD CheckEntryIsFile(const HeldDirectory& directory, std::string_view name, const FileIdentity& identity) {
    if (!directory.IsHeld()) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!IsPlainName(name)) {
        return ERROR_INVALID_NAME;
    }
    struct stat status {};
    if (::fstatat(static_cast<int>(directory.Handle()), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (S_ISLNK(status.st_mode)) {
        return ERROR_CANT_RESOLVE_FILENAME;
    }
    return S_ISREG(status.st_mode) && Unchanged(status, identity) ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

int CompareEntryNames(std::string_view first, std::string_view second) { return first.compare(second); }

DWORD DirectoryContains(const HeldDirectory& outer, const HeldDirectory& inner, bool* contains) {
    if (!outer.IsHeld() || !inner.IsHeld() || contains == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    struct stat outer_status {};
    if (::fstat(static_cast<int>(outer.Handle()), &outer_status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    // Up from inner, parent by parent, to the root, whose parent is itself. The walk is bounded,
    // as a file system's depth is not.
    constexpr int kMostLevels = 4096;
    UniqueFd level(::dup(static_cast<int>(inner.Handle())));
    if (!level.IsOpen()) {
        return ErrorCodeFromErrno(errno);
    }
    for (int levels = 0; levels < kMostLevels; ++levels) {
        struct stat status {};
        if (::fstat(level.Get(), &status) != 0) {
            return ErrorCodeFromErrno(errno);
        }
        if (SameFile(status, outer_status)) {
            *contains = true;
            return ERROR_SUCCESS;
        }
        UniqueFd parent(::openat(level.Get(), "..", kDirectoryOpenFlags));
        if (!parent.IsOpen()) {
            return ErrorCodeFromErrno(errno);
        }
        struct stat parent_status {};
        if (::fstat(parent.Get(), &parent_status) != 0) {
            return ErrorCodeFromErrno(errno);
        }
        if (SameFile(parent_status, status)) {
            break;
        }
        level = std::move(parent);
    }
    *contains = false;
    return ERROR_SUCCESS;
}
