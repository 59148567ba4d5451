// Where file2's name lies, and what file2 is.
#include "platform/copy/destination.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>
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
#include "platform/quorsel_services.h"
#include "platform/read_only.h"

namespace quorsel::platform::copy {
namespace {

using quorsel::platform::ErrorCodeFromErrno;
using quorsel::platform::IsReadOnly;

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

// The attributes that fix a name in place: a name in an append-only directory can be made but
// never removed or renamed again, and an append-only or immutable file cannot be replaced.
constexpr std::uint64_t kFixedAttributes = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;

// What the file system tells of a name's fixed attributes: whether it tells them at all (a FUSE
// file system does not), and whether the name has one.
struct FixedAttributes {
    bool told = false;
    bool fixed = false;
};

FixedAttributes FixedAttributesOf(int directory_fd, const char* name) {
    struct statx status {};
    if (system_calls.statx(directory_fd, name, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &status) != 0) {
        return {};
    }
    return {.told = (status.stx_attributes_mask & kFixedAttributes) == kFixedAttributes,
            .fixed = (status.stx_attributes & status.stx_attributes_mask & kFixedAttributes) != 0};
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

// Finds where the target's name lies: the directory that holds it and the name there, through any
// symbolic links, with the target's status and a bare reference to it in path_fd; or, where the
// name is free, no target.
DWORD LocateTarget(const char* target, bool fail_if_exists, UniqueFd* path_fd, Destination* destination) {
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
    if (const DWORD error = OpenRegularFile(directory.Get(), split.name.data(), path_fd, &destination->target_status);
        error != ERROR_SUCCESS) {
        if (error != ERROR_FILE_NOT_FOUND || name_exists) {
            return error;
        }
        destination->directory = std::move(directory);
        destination->name = split.name;
        return ERROR_SUCCESS;
    }
    destination->target_exists = true;
    if (name_exists && SameFile(named, destination->target_status)) {
        destination->directory = std::move(directory);
        destination->name = split.name;
        return ERROR_SUCCESS;
    }
    return LocateOpenedTarget(std::move(directory), split.name, destination->target_status, destination);
}

// Only a regular file that the caller may write may be replaced, in a place where the copy may
// take a name and rename it (see RefuseRenameThatCannotBeTakenBack).
DWORD CheckTarget(int path_fd, const Destination& destination) {
    if (IsReadOnly(destination.target_status.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (const DWORD error = CheckWriteAccess(path_fd); error != ERROR_SUCCESS) {
        return error;
    }
    return RefuseRenameThatCannotBeTakenBack(destination);
}

// An overlay (overlayfs, since Linux 3.18, on which the layers of container images are mounted)
// copies a file of a lower layer up to its upper layer when it is first opened for writing, which
// moves the file's change time on; its device and inode stay where the layers share a file system
// or the overlay maps inode numbers (xino). Where that is all that changed, the file as opened is
// the checked target from then on; anything else that changed it is another writer's.
DWORD TakeTargetAsOpened(int writer_fd, struct stat* checked) {
    struct stat opened {};
    if (system_calls.fstat(writer_fd, &opened) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    const FileIdentity checked_identity = IdentityOf(*checked);
    if (Unchanged(opened, checked_identity)) {
        return ERROR_SUCCESS;
    }
    struct statfs file_system {};
    if (system_calls.fstatfs(writer_fd, &file_system) != 0 || file_system.f_type != OVERLAYFS_SUPER_MAGIC ||
        !UnchangedSaveItsChangeTime(opened, checked_identity)) {
        return ERROR_SHARING_VIOLATION;
    }
    *checked = opened;
    return ERROR_SUCCESS;
}

// Opens the checked target for writing, which only a running program, or a lease another process
// holds, refuses: asked last, once every other check has passed. Closed again at once, unless it
// is the only way to lock the file: a writer held open would keep others from running the old
// file. Copies onto one target at once are kept apart by an advisory lock on it: a copy that finds
// it taken is refused as the file in use, as another copy of the platform's would be. Once the
// lock is taken the target's name must still hold the checked file, unchanged, or another copy or
// writer has been there since the look. A file system without locks keeps only the later checks.
// With expected, the target must be from the start the file that the caller looked at, unchanged.
DWORD LockTarget(int path_fd, const FileIdentity* expected, Destination* destination) {
    if (expected != nullptr && !Unchanged(destination->target_status, *expected)) {
        return ERROR_SHARING_VIOLATION;
    }
    const int directory_fd = destination->directory.Get();
    const char* name = destination->name.data();
    UniqueFd writer;
    if (const DWORD error = Reopen(directory_fd, name, path_fd, O_WRONLY, &writer); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = TakeTargetAsOpened(writer.Get(), &destination->target_status); error != ERROR_SUCCESS) {
        return error;
    }
    if (Reopen(directory_fd, name, path_fd, O_RDONLY, &destination->lock) != ERROR_SUCCESS) {
        destination->lock = std::move(writer);
    }
    if (system_calls.flock(destination->lock.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return ERROR_SHARING_VIOLATION;
    }
    struct stat now {};
    if (system_calls.fstatat(directory_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !Unchanged(now, IdentityOf(destination->target_status))) {
        return ERROR_SHARING_VIOLATION;
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD RefuseRenameThatCannotBeTakenBack(const Destination& destination) {
    const int directory_fd = destination.directory.Get();
    if (FixedAttributesOf(directory_fd, "").fixed ||
        (destination.target_exists && FixedAttributesOf(directory_fd, destination.name.data()).fixed)) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

bool AttributesUnknown(int directory_fd) { return !FixedAttributesOf(directory_fd, "").told; }

DWORD FindDestination(const char* target, bool fail_if_exists, const FileIdentity* expected, Destination* destination) {
    UniqueFd path_fd;
    const DWORD located = LocateTarget(target, fail_if_exists, &path_fd, destination);
    // A target that was looked at and is not found now has been moved away since, as is one whose
    // name is free.
    if (expected != nullptr && (located == ERROR_FILE_NOT_FOUND || located == ERROR_PATH_NOT_FOUND ||
                                (located == ERROR_SUCCESS && !destination->target_exists))) {
        return ERROR_SHARING_VIOLATION;
    }
    if (located != ERROR_SUCCESS || !destination->target_exists) {
        return located;
    }
    if (const DWORD error = CheckTarget(path_fd.Get(), *destination); error != ERROR_SUCCESS) {
        return error;
    }
    return LockTarget(path_fd.Get(), expected, destination);
}

}  // namespace quorsel::platform::copy
