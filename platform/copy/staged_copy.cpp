// The new file, its name, and its placement in file2's stead.
#include "platform/copy/staged_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/copy/fall_backs.h"
#include "platform/copy/file_identity.h"
#include "platform/last_error.h"
#include "platform/quorsel_services.h"
#include "platform/signal_hold.h"

namespace quorsel::platform::copy {
namespace {

using quorsel::platform::ErrorCodeFromErrno;
using quorsel::platform::SignalHold;

constexpr mode_t kCopyFileMode = 0600;  // nobody else reads the copy while it is written
constexpr int kTemporaryNameAttempts = 16;

// Renames a name of the copy's to a fresh one of its own; where the file system cannot refuse to
// replace, plainly (the fresh name is random, and nobody else's).
DWORD RenameNoReplace(int directory_fd, const char* from, const char* to) {
    if (system_calls.renameat2(directory_fd, from, directory_fd, to, RENAME_NOREPLACE) == 0) {
        return ERROR_SUCCESS;
    }
    if (!LacksExchange(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    return system_calls.renameat2(directory_fd, from, directory_fd, to, 0) == 0 ? ERROR_SUCCESS
                                                                                : ErrorCodeFromErrno(errno);
}

// Gives the copy a random name beside the target through take_name, which fails with
// ERROR_FILE_EXISTS for a name in use and is then tried with another.
template <typename TakeName>
DWORD NameCopy(StagedCopy* copy, TakeName take_name) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        if (const DWORD error = RandomName(NameFor::kCopy, &copy->name); error != ERROR_SUCCESS) {
            return error;
        }
        const DWORD error = take_name(copy->name.data());
        if (error == ERROR_SUCCESS) {
            copy->named = true;
            return ERROR_SUCCESS;
        }
        if (error != ERROR_FILE_EXISTS) {
            return error;
        }
    }
    return ERROR_FILE_EXISTS;
}

// Where the directory's attributes cannot be learned (a FUSE file system reports none), the copy's
// name is renamed once while the file is still empty: a directory whose names cannot be renamed
// (append-only) refuses the copy before a byte is written, and leaves at most that empty name.
DWORD ProbeRename(StagedCopy* copy) {
    NameText probed{};
    if (const DWORD error = RandomName(NameFor::kCopy, &probed); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = RenameNoReplace(copy->directory_fd, copy->name.data(), probed.data());
        error != ERROR_SUCCESS) {
        return error;
    }
    copy->name = probed;
    NamedCopyRemovalOnSignals::Arm(copy->name);
    return ERROR_SUCCESS;
}

// The named fall-back, for a file system without unnamed files: the removal on signals is in
// place before the name is made, and the signals wait until it knows the name and the watch has
// started.
DWORD CreateNamedCopy(const Destination& destination, StagedCopy* copy) {
    if (const DWORD error = RefuseRenameThatCannotBeTakenBack(destination); error != ERROR_SUCCESS) {
        return error;
    }
    const SignalHold hold(kTerminationSignals, {});
    copy->removal.emplace(copy->directory_fd);
    const DWORD error = NameCopy(copy, [copy](const char* name) {
        copy->fd.Reset(system_calls.openat(copy->directory_fd, name,
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyFileMode));
        return copy->fd.IsOpen() ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
    });
    if (error != ERROR_SUCCESS) {
        return error;
    }
    NamedCopyRemovalOnSignals::Arm(copy->name);
    if (system_calls.fstat(copy->fd.Get(), &copy->status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (AttributesUnknown(copy->directory_fd)) {
        if (const DWORD probe_error = ProbeRename(copy); probe_error != ERROR_SUCCESS) {
            return probe_error;
        }
    }
    copy->StartWatch(destination);
    return ERROR_SUCCESS;
}

// Gives the unnamed copy a name; fails with ERROR_FILE_EXISTS where the name is taken.
DWORD LinkUnnamed(int fd, int directory_fd, const char* name) {
    if (system_calls.linkat(fd, "", directory_fd, name, AT_EMPTY_PATH) == 0) {
        return ERROR_SUCCESS;
    }
    if (!LinksOnlyThroughProc(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    return system_calls.linkat(AT_FDCWD, DescriptorPath(fd).data(), directory_fd, name, AT_SYMLINK_FOLLOW) == 0
               ? ERROR_SUCCESS
               : ErrorCodeFromErrno(errno);
}

// Links the unnamed copy under a random name beside the target's, with the watch started on
// that name before the link, so that it is taken back whatever ends the process.
DWORD NameUnnamedCopy(const Destination& destination, StagedCopy* copy) {
    if (system_calls.fstat(copy->fd.Get(), &copy->status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return NameCopy(copy, [&destination, copy](const char* name) {
        copy->StartWatch(destination);
        const DWORD error = LinkUnnamed(copy->fd.Get(), copy->directory_fd, name);
        if (error != ERROR_SUCCESS) {
            copy->watch.Dismiss();
        }
        return error;
    });
}

// After an exchange that brought out a file other than the checked target as it was checked (a
// newcomer renamed over it, or the target rewritten in place since), that file goes back to the
// target's name, if the name still holds the copy; the copy's name then holds the copy again, and
// is removed as the copy is. Where the target's name no longer holds the copy (yet another file
// renamed over it), the file that came out stays under the copy's name.
void PutNewcomerBack(const Destination& destination, StagedCopy* copy) {
    const int directory_fd = copy->directory_fd;
    struct stat at_target {};
    if (system_calls.fstatat(directory_fd, destination.name.data(), &at_target, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(at_target, copy->status)) {
        system_calls.renameat2(directory_fd, destination.name.data(), directory_fd, copy->name.data(), RENAME_EXCHANGE);
    }
}

// Whether the target's name holds the checked target as it was checked: the same file, the same
// size and times. Where the file was renamed since (moved aside, or exchanged), its change time
// has moved on with the rename, and only its size and last-write time are asked.
bool HoldsTargetAsChecked(int directory_fd, const char* name, const Destination& destination, bool renamed) {
    struct stat now {};
    if (system_calls.fstatat(directory_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    const FileIdentity checked = IdentityOf(destination.target_status);
    return renamed ? UnchangedSaveItsChangeTime(now, checked) : Unchanged(now, checked);
}

// The plain rename over the target, after one more look: a file moved over the target between
// that look and the rename is replaced. The lock is closed first, so that the old target is not
// open in this process when the rename removes it (see RemoveName).
DWORD RenameOver(const Destination& destination, StagedCopy* copy) {
    if (!HoldsTargetAsChecked(copy->directory_fd, destination.name.data(), destination, false)) {
        return ERROR_SHARING_VIOLATION;
    }
    copy->destination.lock.Reset(-1);
    if (system_calls.renameat2(copy->directory_fd, copy->name.data(), copy->directory_fd, destination.name.data(), 0) !=
        0) {
        return ErrorCodeFromErrno(errno);
    }
    copy->placed = true;
    return ERROR_SUCCESS;
}

// Moves the file moved aside back to the target's name, which must be empty: linked there, then its
// aside name removed; where another file took the name meanwhile, the file stays aside.
void MoveAsideBack(int directory_fd, const char* aside_name, const char* target_name) {
    if (system_calls.linkat(directory_fd, aside_name, directory_fd, target_name, 0) == 0) {
        system_calls.unlinkat(directory_fd, aside_name, 0);
    }
}

// Whether the copy's name can be given a second name here: linked under the aside name and
// unlinked again, before the target is moved anywhere. ERROR_SUCCESS with *links_work false
// where the file system makes no links.
DWORD ProbeLinks(const StagedCopy& copy, bool* links_work) {
    *links_work = false;
    if (system_calls.linkat(copy.directory_fd, copy.name.data(), copy.directory_fd, copy.aside.data(), 0) != 0) {
        return LacksLinks(errno) ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
    }
    if (system_calls.unlinkat(copy.directory_fd, copy.aside.data(), 0) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    *links_work = true;
    return ERROR_SUCCESS;
}

// Where the file system cannot exchange two names: once links are known to work, the target is
// looked at, moved aside to a name of the copy's, must be the file that was checked there,
// unchanged, and the copy is then linked to the target's name, which fails rather than replace a
// file moved there meanwhile. The target's name is empty between the two steps; a SIGKILL there
// finds the watch, which puts the old target back. A newcomer moved aside by mistake goes back to
// the empty name; where yet another file took the name first, it stays under the aside name, as
// after an exchange (see PutNewcomerBack): no file that the copy did not make or check is
// removed. Without a watch (no process could be made), or where the file system has no links,
// the target is looked at once more and the copy renamed over it.
DWORD ReplaceWithoutExchange(const Destination& destination, StagedCopy* copy) {
    const int directory_fd = copy->directory_fd;
    const char* target_name = destination.name.data();
    const char* aside_name = copy->aside.data();
    // The copy is written and named: closed, so that no name of it, nor the old target's, is
    // removed while this process holds it open (see RemoveName).
    copy->fd.Reset(-1);
    if (!copy->watch.Watching() || *aside_name == '\0') {
        return RenameOver(destination, copy);
    }
    bool links_work = false;
    if (const DWORD error = ProbeLinks(*copy, &links_work); error != ERROR_SUCCESS || !links_work) {
        return error != ERROR_SUCCESS ? error : RenameOver(destination, copy);
    }
    if (!HoldsTargetAsChecked(directory_fd, target_name, destination, false)) {
        return ERROR_SHARING_VIOLATION;
    }
    if (const DWORD error = RenameNoReplace(directory_fd, target_name, aside_name); error != ERROR_SUCCESS) {
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SHARING_VIOLATION : error;
    }
    if (!HoldsTargetAsChecked(directory_fd, aside_name, destination, true)) {
        MoveAsideBack(directory_fd, aside_name, target_name);
        return ERROR_SHARING_VIOLATION;
    }
    if (system_calls.linkat(directory_fd, copy->name.data(), directory_fd, target_name, 0) != 0) {
        if (errno == EEXIST) {
            // A newcomer took the empty name and stays; the old target, which it replaced, goes.
            copy->destination.lock.Reset(-1);
            system_calls.unlinkat(directory_fd, aside_name, 0);
            return ERROR_SHARING_VIOLATION;
        }
        // Links that worked a moment ago and fail now: the copy is renamed to the empty name.
        if (system_calls.renameat2(directory_fd, copy->name.data(), directory_fd, target_name, 0) != 0) {
            const DWORD error = ErrorCodeFromErrno(errno);
            copy->destination.lock.Reset(-1);
            MoveAsideBack(directory_fd, aside_name, target_name);
            return error;
        }
        copy->placed = true;
        copy->destination.lock.Reset(-1);
        system_calls.unlinkat(directory_fd, aside_name, 0);
        return ERROR_SUCCESS;
    }
    // The copy's second name and the old target go, each closed first.
    copy->placed = true;
    system_calls.unlinkat(directory_fd, copy->name.data(), 0);
    copy->destination.lock.Reset(-1);
    system_calls.unlinkat(directory_fd, aside_name, 0);
    return ERROR_SUCCESS;
}

// Puts the named copy in the place of the existing target, holding the check that the target is
// the file that was checked at the very moment of the replacement: the two are exchanged, and
// what came out must be that file, unchanged, else it goes back and the copy is refused. A target
// moved away meanwhile is, as one replaced, a file in use.
DWORD ReplaceTarget(const Destination& destination, StagedCopy* copy) {
    const int directory_fd = copy->directory_fd;
    const char* target_name = destination.name.data();
    if (!HoldsTargetAsChecked(directory_fd, target_name, destination, false)) {
        return ERROR_SHARING_VIOLATION;
    }
    if (system_calls.renameat2(directory_fd, copy->name.data(), directory_fd, target_name, RENAME_EXCHANGE) == 0) {
        if (HoldsTargetAsChecked(directory_fd, copy->name.data(), destination, true)) {
            // The old target, under the copy's name, closed first. Where it cannot be removed (a
            // failing disk), it stays there: the copy is in place all the same.
            copy->destination.lock.Reset(-1);
            system_calls.unlinkat(directory_fd, copy->name.data(), 0);
            copy->placed = true;
            return ERROR_SUCCESS;
        }
        PutNewcomerBack(destination, copy);
        return ERROR_SHARING_VIOLATION;
    }
    if (errno == ENOENT) {
        return ERROR_SHARING_VIOLATION;
    }
    if (!LacksExchange(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    return ReplaceWithoutExchange(destination, copy);
}

// Puts the whole, flushed copy in the target's place: a name given where there was none, else a
// name beside the target's and, at once, the replacement. A termination signal waits until the
// copy is in place or removed, so that no named copy is left between the two steps.
DWORD TakeTargetsName(const Destination& destination, StagedCopy* copy) {
    if (!copy->named && !destination.target_exists) {
        if (const DWORD error = LinkUnnamed(copy->fd.Get(), copy->directory_fd, destination.name.data());
            error != ERROR_SUCCESS) {
            return error;
        }
        copy->placed = true;
        return ERROR_SUCCESS;
    }
    if (!copy->named) {
        if (const DWORD error = NameUnnamedCopy(destination, copy); error != ERROR_SUCCESS) {
            return error;
        }
    }
    if (destination.target_exists) {
        return ReplaceTarget(destination, copy);
    }
    if (system_calls.renameat2(copy->directory_fd, copy->name.data(), copy->directory_fd, destination.name.data(),
                               RENAME_NOREPLACE) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    copy->placed = true;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD CreateCopy(Destination destination, StagedCopy* copy) {
    copy->destination = std::move(destination);
    copy->directory_fd = copy->destination.directory.Get();
    copy->fd.Reset(system_calls.openat(copy->directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kCopyFileMode));
    if (copy->fd.IsOpen()) {
        return ERROR_SUCCESS;
    }
    if (!LacksUnnamedFiles(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    return CreateNamedCopy(copy->destination, copy);
}

DWORD PlaceStagedCopy(StagedCopy* copy) {
    const SignalHold hold(kTerminationSignals, {});
    const DWORD error = TakeTargetsName(copy->destination, copy);
    if (error != ERROR_SUCCESS) {
        copy->RemoveName();
    }
    NamedCopyRemovalOnSignals::Disarm();
    copy->watch.Dismiss();
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The new name lasts only once the directory is on disk; a directory the caller may search
    // but not read cannot be flushed. The copy is in place either way, so a failure here is not
    // the copy's.
    const UniqueFd directory(system_calls.openat(copy->directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (directory.IsOpen()) {
        system_calls.fsync(directory.Get());
    }
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform::copy
