// The copy's names taken back: on a termination signal by a handler, after a SIGKILL by a process
// of the copy's own.
#include "platform/copy/name_reclaim.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/copy/file_identity.h"
#include "platform/copy/system_calls.h"
#include "platform/signal_hold.h"

namespace quorsel::platform::copy {
namespace {

using quorsel::platform::SignalHold;

// A write to the pipe of a process that is gone fails with EPIPE instead of ending this one.
constexpr std::array<int, 1> kPipeSignal = {SIGPIPE};

// Where a named copy lies while it is written, for the handler that removes it when a signal
// ends the process. Only the named fall-back needs it; an unnamed copy vanishes by itself.
struct NamedCopyOnDisk {
    int directory_fd = -1;
    NameText name{};
};
NamedCopyOnDisk named_copy_on_disk;
volatile sig_atomic_t named_copy_armed = 0;

// A signal handler calls the kernel itself: the table is the process's, and may be changed.
void RemoveNamedCopyAndStop(int signal) {
    if (named_copy_armed != 0) {
        ::unlinkat(named_copy_on_disk.directory_fd, named_copy_on_disk.name.data(), 0);
    }
    // The handler was reset on entry: the signal, raised again, ends the process as it would have.
    (void)::raise(signal);
}

// The watching process calls the file system through the copy's table, which it inherits: a test
// that fails a call there fails it for the watching process too, as the file system would.
// Whether the name holds the given file (the same device and inode), asked of the kernel itself.
bool NameHolds(int directory_fd, const char* name, const struct stat& file) {
    struct stat found {};
    return system_calls.fstatat(directory_fd, name, &found, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(found, file);
}

bool NameExists(int directory_fd, const char* name) {
    struct stat found {};
    return system_calls.fstatat(directory_fd, name, &found, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Gives the file under the aside name the target's empty name again, linked (the aside name, a
// second name then, goes after), or renamed where the file system refuses to replace; where it
// can do neither, the file stays under the aside name.
void NameAsideFileAtTarget(int directory_fd, const char* aside_name, const char* target_name) {
    if (system_calls.linkat(directory_fd, aside_name, directory_fd, target_name, 0) != 0) {
        system_calls.renameat2(directory_fd, aside_name, directory_fd, target_name, RENAME_NOREPLACE);
    }
}

void TakeNamesBack(int directory_fd, const HeldNames& names) {
    const char* copy_name = names.copy.data();
    const char* target_name = names.target.data();
    const char* aside_name = names.aside.data();
    if (names.target_exists && NameExists(directory_fd, aside_name) && !NameExists(directory_fd, target_name)) {
        NameAsideFileAtTarget(directory_fd, aside_name, target_name);
    }
    // The aside name goes where it is a second name of the file at the target's (put back, or
    // not yet removed), where the copy replaced the old target, and where it holds the copy (the
    // check that links work). An old target that could not be put back stays under it.
    struct stat aside {};
    if (names.target_exists && system_calls.fstatat(directory_fd, aside_name, &aside, AT_SYMLINK_NOFOLLOW) == 0 &&
        (NameHolds(directory_fd, target_name, aside) || SameFile(aside, names.copy_status) ||
         (SameFile(aside, names.target_status) && NameHolds(directory_fd, target_name, names.copy_status)))) {
        system_calls.unlinkat(directory_fd, aside_name, 0);
    }
    struct stat found {};
    if (system_calls.fstatat(directory_fd, copy_name, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        !SameFile(found, names.copy_status) && !(names.target_exists && SameFile(found, names.target_status)) &&
        NameHolds(directory_fd, target_name, names.copy_status)) {
        system_calls.renameat2(directory_fd, copy_name, directory_fd, target_name, RENAME_EXCHANGE);
    }
    if (NameHolds(directory_fd, copy_name, names.copy_status) ||
        (names.target_exists && NameHolds(directory_fd, copy_name, names.target_status))) {
        system_calls.unlinkat(directory_fd, copy_name, 0);
    }
}

// The watching process: only system calls, and no exit handlers of the program that forked it. Its
// closing of descriptors and its end call the kernel itself.
[[noreturn]] void Watch(int directory_fd, int waiting_end, int dismissing_end, const HeldNames& names) {
    ::close(dismissing_end);
    // It keeps the directory, its end of the pipe and the standard streams, which it holds
    // until its work is done, so that whoever reads this process's output to its end sees
    // the names taken back; every other file of the caller's it closes.
    std::array<unsigned int, 5> kept = {0, 1, 2, static_cast<unsigned int>(directory_fd),
                                        static_cast<unsigned int>(waiting_end)};
    std::sort(kept.begin(), kept.end());
    unsigned int from = 0;
    for (const unsigned int fd : kept) {
        if (fd > from) {
            ::close_range(from, fd - 1, 0);
        }
        from = std::max(from, fd + 1);
    }
    ::close_range(from, ~0U, 0);
    char done = 0;
    ssize_t got = -1;
    while ((got = system_calls.read(waiting_end, &done, 1)) < 0 && errno == EINTR) {
    }
    if (got == 0) {
        TakeNamesBack(directory_fd, names);
    }
    ::_exit(0);
}

}  // namespace

NamedCopyRemovalOnSignals::NamedCopyRemovalOnSignals(int directory_fd) {
    named_copy_armed = 0;
    named_copy_on_disk.directory_fd = directory_fd;
    struct sigaction removal {};
    removal.sa_handler = RemoveNamedCopyAndStop;
    removal.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&removal.sa_mask);
    for (std::size_t index = 0; index < kTerminationSignals.size(); ++index) {
        const int signal = kTerminationSignals[index];
        installed_[index] = system_calls.sigaction(signal, nullptr, &previous_[index]) == 0 &&
                            previous_[index].sa_handler != SIG_IGN &&
                            system_calls.sigaction(signal, &removal, nullptr) == 0;
    }
}

NamedCopyRemovalOnSignals::~NamedCopyRemovalOnSignals() {
    for (std::size_t index = 0; index < kTerminationSignals.size(); ++index) {
        if (installed_[index]) {
            system_calls.sigaction(kTerminationSignals[index], &previous_[index], nullptr);
        }
    }
    named_copy_armed = 0;
}

void NamedCopyRemovalOnSignals::Arm(const NameText& name) {
    named_copy_on_disk.name = name;
    named_copy_armed = 1;
}

void NamedCopyRemovalOnSignals::Disarm() { named_copy_armed = 0; }

void NameWatch::Start(int directory_fd, const HeldNames& names) {
    Dismiss();
    std::array<int, 2> ends{};
    if (system_calls.pipe2(ends.data(), O_CLOEXEC) != 0) {
        return;
    }
    UniqueFd waiting_end(ends[0]);
    UniqueFd dismissing_end(ends[1]);
    const pid_t pid = system_calls.fork();
    if (pid == 0) {
        Watch(directory_fd, ends[0], ends[1], names);
    }
    if (pid > 0) {
        pid_ = pid;
        dismissing_end_ = std::move(dismissing_end);
    }
}

namespace {

// Waits for the child to end, pausing a little longer each time, for about two seconds at most;
// whether it ended (or was waited for already).
bool WaitAWhile(pid_t pid) {
    // Pauses below a second, so that each fits a timespec's nanoseconds on every architecture.
    constexpr std::int64_t kFirstPauseNanoseconds = 50'000;
    constexpr std::int64_t kLongestPauseNanoseconds = 50'000'000;
    constexpr std::int64_t kWaitNanoseconds = 2'000'000'000;
    std::int64_t pause = kFirstPauseNanoseconds;
    for (std::int64_t waited = 0; waited < kWaitNanoseconds;
         waited += pause, pause = std::min(2 * pause, kLongestPauseNanoseconds)) {
        const pid_t ended = system_calls.waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            return true;
        }
        const struct timespec duration = {.tv_sec = 0, .tv_nsec = static_cast<long>(pause)};
        system_calls.nanosleep(&duration, nullptr);
    }
    return false;
}

}  // namespace

void NameWatch::Dismiss() {
    if (pid_ <= 0) {
        return;
    }
    {
        const SignalHold hold(kPipeSignal, kPipeSignal);
        const char done = 1;
        while (system_calls.write(dismissing_end_.Get(), &done, 1) < 0 && errno == EINTR) {
        }
    }
    dismissing_end_.Reset(-1);
    // Once told, the watching process has nothing left to do: one that has not ended in a while
    // (stopped, or given no processor time) is ended, so that the copy's answer never waits on it.
    if (!WaitAWhile(pid_)) {
        system_calls.kill(pid_, SIGKILL);
        (void)WaitAWhile(pid_);
    }
    pid_ = -1;
}

}  // namespace quorsel::platform::copy
