// The names the copy holds beside the target's are taken back whatever ends the process: a
// termination signal removes the named copy before it ends the process, and a process of the
// copy's own, armed before any such name exists, takes the names back after a SIGKILL.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>

#include "platform/copy/names.h"
#include "platform/unique_fd.h"

namespace quorsel::platform::copy {

// The signals that end a process which is asked to stop.
constexpr std::array<int, 3> kTerminationSignals = {SIGTERM, SIGINT, SIGHUP};

// Removes the named copy if a termination signal arrives while it exists. Installed before the
// name is made, and told the name while the signals wait, so that no signal finds a name it does
// not know. A signal the process ignores stays ignored.
class NamedCopyRemovalOnSignals {
public:
    explicit NamedCopyRemovalOnSignals(int directory_fd);
    NamedCopyRemovalOnSignals(const NamedCopyRemovalOnSignals&) = delete;
    NamedCopyRemovalOnSignals& operator=(const NamedCopyRemovalOnSignals&) = delete;
    ~NamedCopyRemovalOnSignals();

    // Called with the termination signals held, once the name exists, and again when it changes.
    static void Arm(const NameText& name);
    // Called with the termination signals held, once the copy's name holds the copy no more (it
    // took the target's place, or was removed, or another file came out under it).
    static void Disarm();

private:
    std::array<struct sigaction, kTerminationSignals.size()> previous_{};
    std::array<bool, kTerminationSignals.size()> installed_{};
};

// The names the copy holds in the target's directory while it works, for the process that takes
// them back: the copy's own name, the target's, and the name that the old target is moved aside
// to where the file system cannot exchange two names.
struct HeldNames {
    NameText copy{};
    NameText target{};
    NameText aside{};
    struct stat copy_status {};
    bool target_exists = false;
    struct stat target_status {};
};

// A process of this one's own that outlives it long enough to take the names back. While the copy
// holds a name beside the target's, it waits on a pipe; where this process ends without
// dismissing it (a SIGKILL, which nothing can hold off or catch), it puts the old target, or a
// file that came out in its stead, back at the target's name where that is empty or holds the
// copy, then removes the copy's name if it holds the copy, and the aside name if it holds the
// copy or a second name of the file at the target's, or the old target once the copy holds the
// target's name. An old target that it could not put back stays under the aside name, and a third
// file is never removed. Where no process can be made, the copy goes on without. Dismissed, it
// ends at once; one that does not end in a while (stopped) is ended.
class NameWatch {
public:
    NameWatch() = default;
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;
    ~NameWatch() { Dismiss(); }

    void Start(int directory_fd, const HeldNames& names);
    [[nodiscard]] bool Watching() const { return pid_ > 0; }
    // Tells the watching process that its work is not needed and waits for it to end. Where it is
    // gone already, the write finds a closed pipe: that says no more than that it is gone.
    void Dismiss();

private:
    pid_t pid_ = -1;
    UniqueFd dismissing_end_;
};

}  // namespace quorsel::platform::copy
