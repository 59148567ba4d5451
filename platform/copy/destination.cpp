// Where file2's name lies, and what file2 is.
#include "platform/copy/destination.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/copy/fall_backs.h"
#include "platform/copy/file_identity.h"
#include "platform/copy/opened_files.h"
#include "platform/copy/system_calls.h"
#include "platform/last_error.h"

namespace quorsel::platform::copy {
namespace {

using quorsel::platform::ErrorCodeFromErrno;

// A path cut at its last slash, both parts copied out: the directory that holds the name, and
// the name.
struct SplitPath {
    PathText directory{};
    NameText name{};
};

DWORD Split(std::string_view path, SplitPath* split) {
    const std::size_t slash = path.find_last_of('/');
    std::string_view directory = ".";
    if (slash != std::string_view::npos) {
        directory = slash == 0 ? std::string_view("/") : path.substr(0, slash);
        path.remove_prefix(slash + 1);
    }
    if (path.empty()) {
        return ERROR_ACCESS_DENIED;  // a path ending in a slash names a directory
    }
    if (!CopyText(path, split->name.data(), split->name.size()) ||
        !CopyText(directory, split->directory.data(), split->directory.size())) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    return ERROR_SUCCESS;
}

DWORD OpenDirectory(const char* path, UniqueFd* fd) {
    // Search permission is all the copy needs of a directory, so it is not opened for reading.
    fd->Reset(system_calls.open(path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd->IsOpen()) {
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorCodeFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

constexpr int kSymbolicLinksFollowedAtMost = 40;  // as many as the kernel follows in one path

// Where the symbolic link name in directory leads: the directory that holds the name it gives,
// and that name. Any change to the link under the walk is a file moved while the copy looked.
DWORD FollowLink(UniqueFd* directory, NameText* name) {
    PathText link_text{};
    const ssize_t length = system_calls.readlinkat(directory->Get(), name->data(), link_text.data(), link_text.size());
    if (length < 0) {
        return errno == ENOENT || errno == EINVAL ? ERROR_SHARING_VIOLATION : ErrorCodeFromErrno(errno);
    }
    if (static_cast<std::size_t>(length) >= link_text.size()) {
        return ERROR_SHARING_VIOLATION;  // rewritten longer than the kernel followed
    }
    SplitPath split;
    if (const DWORD error = Split(std::string_view(link_text.data(), static_cast<std::size_t>(length)), &split);
        error != ERROR_SUCCESS) {
        return error;
    }
    UniqueFd next(system_calls.openat(directory->Get(), split.directory.data(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!next.IsOpen()) {
        return errno == ENOENT || errno == ENOTDIR ? ERROR_SHARING_VIOLATION : ErrorCodeFromErrno(errno);
    }
    *directory = std::move(next);
    *name = split.name;
    return ERROR_SUCCESS;
}

// Finds the name of the opened target by following the symbolic links from the name it was
// opened by, link by link, each relative to the directory that holds it (no /proc needed); the
// name reached must still be that very file.
DWORD LocateOpenedTarget(UniqueFd directory, const NameText& link_name, const struct stat& opened,
                         Destination* destination) {
    NameText name = link_name;
    for (int followed = 0; followed <= kSymbolicLinksFollowedAtMost; ++followed) {
        struct stat named {};
        if (system_calls.fstatat(directory.Get(), name.data(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name gone from under the walk: the file was moved while the copy looked at it.
            return errno == ENOENT || errno == ENOTDIR ? ERROR_SHARING_VIOLATION : ErrorCodeFromErrno(errno);
        }
        if (!S_ISLNK(named.st_mode)) {
            if (!SameFile(named, opened)) {
                return ERROR_SHARING_VIOLATION;  // replaced while the copy looked at it
            }
            destination->directory = std::move(directory);
            destination->name = name;
            return ERROR_SUCCESS;
        }
        if (const DWORD error = FollowLink(&directory, &name); error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_CANT_RESOLVE_FILENAME;
}

// A name in an append-only directory can be made but never removed or renamed again, and an
// append-only or immutable file cannot be replaced: such a place is refused before anything is
// made in it, so that no name is made that cannot be taken back.
bool CannotBeTakenBack(int directory_fd, const char* name) {
    constexpr std::uint64_t kFixedAttributes = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx status {};
    return system_calls.statx(directory_fd, name, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &status) == 0 &&
           (status.stx_attributes & status.stx_attributes_mask & kFixedAttributes) != 0;
}

// Whether the caller may write the file, asked by its permissions and ACLs without opening it, so
// that a copy they refuse never opens the target for writing. Where the kernel cannot be asked so,
// the open decides.
DWORD CheckWriteAccess(int path_fd) {
    if (system_calls.faccessat(path_fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 || CannotAskWriteAccess(errno)) {
        return ERROR_SUCCESS;
    }
    return ErrorCodeFromErrno(errno);
}

// Copies onto one target at once are kept apart by an advisory lock on the checked target: a copy
// that finds it taken is refused as the file in use, as another copy of the platform's would be.
// Once the lock is taken the target's name must still hold the checked file, or another copy has
// replaced it since the look. A file system without locks keeps only the exchange's check. With
// expected, the name must also still hold the file that the caller looked at, unchanged: a target
// replaced or rewritten since then is another copy's or another writer's.
DWORD LockTarget(const Destination& destination, const FileIdentity* expected) {
    if (system_calls.flock(destination.lock.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return ERROR_SHARING_VIOLATION;
    }
    struct stat now {};
    if (system_calls.fstatat(destination.directory.Get(), destination.name.data(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(now, destination.target_status) || (expected != nullptr && !Unchanged(now, *expected))) {
        return ERROR_SHARING_VIOLATION;
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD RefuseRenameThatCannotBeTakenBack(const Destination& destination) {
    const int directory_fd = destination.directory.Get();
    if (CannotBeTakenBack(directory_fd, "") ||
        (destination.target_exists && CannotBeTakenBack(directory_fd, destination.name.data()))) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

bool AttributesUnknown(int directory_fd) {
    constexpr std::uint64_t kFixedAttributes = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx status {};
    return system_calls.statx(directory_fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &status) != 0 ||
           (status.stx_attributes_mask & kFixedAttributes) != kFixedAttributes;
}

DWORD FindDestination(const char* target, bool fail_if_exists, const FileIdentity* expected, Destination* destination) {
    if (*target == '\0') {
        return ERROR_PATH_NOT_FOUND;
    }
    SplitPath split;
    UniqueFd directory;
    if (const DWORD error = Split(target, &split); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = OpenDirectory(split.directory.data(), &directory); error != ERROR_SUCCESS) {
        return error;
    }
    struct stat named {};
    const bool name_exists = system_calls.fstatat(directory.Get(), split.name.data(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (fail_if_exists && name_exists) {
        return ERROR_FILE_EXISTS;
    }
    UniqueFd path_fd;
    struct stat& status = destination->target_status;
    if (const DWORD error = OpenRegularFile(directory.Get(), split.name.data(), &path_fd, &status);
        error != ERROR_SUCCESS) {
        if (error != ERROR_FILE_NOT_FOUND || name_exists) {
            return error;
        }
        // A target that was looked at and is gone now has been moved away since.
        if (expected != nullptr) {
            return ERROR_SHARING_VIOLATION;
        }
        destination->directory = std::move(directory);
        destination->name = split.name;
        return ERROR_SUCCESS;
    }
    if ((status.st_mode & S_IWUSR) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    if (const DWORD error = CheckWriteAccess(path_fd.Get()); error != ERROR_SUCCESS) {
        return error;
    }
    destination->target_exists = true;
    if (name_exists && SameFile(named, status)) {
        destination->directory = std::move(directory);
        destination->name = split.name;
    } else if (const DWORD error = LocateOpenedTarget(std::move(directory), split.name, status, destination);
               error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = RefuseRenameThatCannotBeTakenBack(*destination); error != ERROR_SUCCESS) {
        return error;
    }
    // Only a running program, or a lease another process holds, is told by opening for writing
    // alone: asked last, once every other check has passed. Closed again at once, unless it is the
    // only way to lock the file: a writer held open would keep others from running the old file.
    UniqueFd writer;
    if (const DWORD error =
            Reopen(destination->directory.Get(), destination->name.data(), path_fd.Get(), O_WRONLY, &writer);
        error != ERROR_SUCCESS) {
        return error;
    }
    if (Reopen(destination->directory.Get(), destination->name.data(), path_fd.Get(), O_RDONLY, &destination->lock) !=
        ERROR_SUCCESS) {
        destination->lock = std::move(writer);
    }
    return LockTarget(*destination, expected);
}

}  // namespace quorsel::platform::copy
