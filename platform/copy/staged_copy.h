// The new file and its placement: made unnamed in file2's directory where the file system allows,
// named beside file2 otherwise, and put in file2's place in one step, by an exchange that must
// bring out the file that was checked, or where the file system cannot exchange, by a move aside
// and a link that never replaces a file moved there meanwhile.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "platform/copy/destination.h"
#include "platform/copy/file_identity.h"
#include "platform/copy/name_reclaim.h"
#include "platform/copy/names.h"
#include "platform/copy/system_calls.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace quorsel::platform::copy {

// The new file, in the destination's directory: unnamed while it is written where the file
// system allows, so that nothing is left behind whatever ends the process, and named otherwise.
// Removed again unless it took the target's name. It owns the destination, whose lock it closes
// before a name of the old target is removed.
struct StagedCopy {
    StagedCopy() = default;
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;
    ~StagedCopy() { RemoveName(); }

    // Removes the copy's name, only while it holds the copy: an exchange may have left another
    // file there. The copy is closed first: a FUSE file system (libfuse without hard_remove)
    // keeps a removed file that is open under a name of its own, .fuse_hiddenNNNN.
    void RemoveName() {
        struct stat found {};
        if (named && !placed && system_calls.fstatat(directory_fd, name.data(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(found, status)) {
            fd.Reset(-1);
            system_calls.unlinkat(directory_fd, name.data(), 0);
        }
        named = false;
    }

    // Starts the watch on the names about to be held beside the target's.
    void StartWatch(const Destination& destination) {
        HeldNames names;
        names.copy = name;
        names.target = destination.name;
        names.copy_status = status;
        names.target_exists = destination.target_exists;
        names.target_status = destination.target_status;
        if (destination.target_exists && RandomName(NameFor::kAside, &aside) == ERROR_SUCCESS) {
            names.aside = aside;
        }
        watch.Start(directory_fd, names);
    }

    // Declared first, so that they go last: the destination's directory and lock, and the
    // removal on signals of a named copy, which the destructor's removal of the name still needs.
    Destination destination;
    std::optional<NamedCopyRemovalOnSignals> removal;
    int directory_fd = -1;  // the destination's directory
    UniqueFd fd;
    struct stat status {};  // the copy's, once it has a name
    NameText name{};
    NameText aside{};  // where the old target is moved while the copy takes its name, if need be
    bool named = false;
    bool placed = false;
    NameWatch watch;  // dismissed after the destructor has removed the name
};

// Makes the new, empty file in the destination's directory, the copy taking the destination over.
DWORD CreateCopy(Destination destination, StagedCopy* copy);

// Puts the whole, flushed copy in the target's place, or removes it; flushes the directory. Closes
// the destination's lock once the old target's name is no longer needed.
DWORD PlaceStagedCopy(StagedCopy* copy);

}  // namespace quorsel::platform::copy
