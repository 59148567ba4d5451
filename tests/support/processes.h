// Processes of a test's own: a helper that ends with its row, work run in a child, a lock that
// processes running side by side share, a watch on what a process holds open, another process
// found by name, and the test process's own file-size limit.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/run_command.h"

namespace quorsel::testing {

// A process of the test's own, stopped and reaped when the row ends.
class Helper {
public:
    Helper() = default;
    Helper(pid_t pid, bool ready) : pid_(pid), ready_(ready) {}
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    Helper(Helper&& other) noexcept : pid_(std::exchange(other.pid_, -1)), ready_(other.ready_) {}
    Helper& operator=(Helper&& other) noexcept {
        std::swap(pid_, other.pid_);
        std::swap(ready_, other.ready_);
        return *this;
    }
    ~Helper();
    [[nodiscard]] pid_t Pid() const { return pid_; }
    // Whether it said it was ready, rather than ending (or running another program) first.
    [[nodiscard]] bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Runs work in a child process that ends with the test's process, and waits until it says it is
// ready by writing a byte (SayReady), or ends.
Helper StartHelper(const std::function<void(int ready_fd)>& work);

// Said by a helper's work once it is ready; a failed write ends its readiness as the close does.
void SayReady(int ready_fd);

// Runs work in a child process whose standard output is a pipe, and waits until the child has
// ended and every process that inherited the pipe has closed it (or ended too); the child's wait
// status, or -1 where the child could not be run.
int RunInAChild(const std::function<void()>& work);

// Whether this process holds the file at path open.
bool HeldOpenHere(const std::string& path);

// Waits until pid holds a file open in directory other than the named ones (a copy while it is
// written) and then acts on it. Says whether it did; false once pid has ended.
bool WhenWriting(pid_t pid, const std::string& directory, const std::set<std::string>& named,
                 const std::function<void(pid_t)>& act);

// What the file at path holds, read with the system's calls: a file below /proc can vanish
// between two reads, which the C++ library reports by an exception. Empty where it cannot be read.
std::string ReadProcFile(const std::string& path);

// A process whose name (its /proc/PID/comm) is name and one of whose arguments is argument, or -1.
pid_t FindProcess(const std::string& name, const std::string& argument);

// Whether the program is there and succeeds: the probe of a feature that a row needs.
bool Succeeds(const std::vector<std::string>& command_line, const RunOptions& options = {});

// A lock that test processes running side by side share without a file: an abstract socket
// name, which one process at a time can hold. Waits for it, a bounded time.
class ProcessLock {
public:
    explicit ProcessLock(std::string_view name);
    [[nodiscard]] bool Held() const { return held_; }

private:
    static constexpr int kAttemptsAtMost = 2400;
    static constexpr std::chrono::milliseconds kWait{50};
    platform::UniqueFd socket_;
    bool held_ = false;
};

// The signal a file-size limit sends, in its default, deadly state and not blocked, for its
// scope; the limit itself, lowered for this process.
class DeadlyFileSizeLimit {
public:
    explicit DeadlyFileSizeLimit(rlim_t bytes);
    DeadlyFileSizeLimit(const DeadlyFileSizeLimit&) = delete;
    DeadlyFileSizeLimit& operator=(const DeadlyFileSizeLimit&) = delete;
    ~DeadlyFileSizeLimit();

private:
    struct sigaction previous_action_ {};
    sigset_t previous_mask_{};
    rlimit previous_limit_{};
};

// Whether the file-size limit's signal is blocked in this thread, or pending.
bool FileSizeSignalBlockedOrPending();

// The lowest descriptor that no open file holds in this process.
int LowestFreeDescriptor();

// For its scope, this process can open no more than count more files: the soft limit on open
// files is the lowest free descriptor and count.
class OpenFilesLeft {
public:
    explicit OpenFilesLeft(int count);
    OpenFilesLeft(const OpenFilesLeft&) = delete;
    OpenFilesLeft& operator=(const OpenFilesLeft&) = delete;
    ~OpenFilesLeft();

    // Whether the limit could be lowered.
    [[nodiscard]] bool Lowered() const { return lowered_; }

private:
    rlimit previous_limit_{};
    bool lowered_ = false;
};

}  // namespace quorsel::testing
