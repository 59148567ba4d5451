// Processes of a test's own: helpers, children, a shared lock, a watch on open files, others found
// by name, and the file-size limit.
#include "tests/support/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace quorsel::testing {
namespace {

// Forks children and inspects or constrains processes through the kernel: pipes report readiness
// and exit, /proc shows open files and command lines, and an abstract socket serves as a lock
// between processes. The scoped types undo their effect when destroyed: a helper is killed and
// reaped, and lowered limits and signal settings are put back. Most functions report failure by
// their return value.
constexpr int kWritingPollsAtMost = 1'000'000;

}  // namespace

Helper::~Helper() {
    // A failed fork leaves -1 here, and kill(-1, ...) would signal every process the caller may
    // signal, so only a positive pid is acted on.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Returns once the child has written its byte or every copy of the writing end is closed. A helper
// that exits without calling SayReady therefore gives end of file, got == 0, and counts as not
// ready instead of hanging the caller.
Helper StartHelper(const std::function<void(int ready_fd)>& work) {
    std::array<int, 2> ready{};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(ready[0]);
        work(ready[1]);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = -1;
    while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return {pid, got == 1};
}

void SayReady(int ready_fd) {
    const char byte = 1;
    while (::write(ready_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready_fd);
}

// Gives the raw wait status, to be taken apart with WIFEXITED and the like, or -1 when the pipe,
// fork or wait fails.
int RunInAChild(const std::function<void()>& work) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return -1;
    }
    platform::UniqueFd reading_end(ends[0]);
    platform::UniqueFd writing_end(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(writing_end.Get(), STDOUT_FILENO);
        work();
        ::_exit(0);
    }
    // The parent must give up its own writing end first, or the read below would never see end of
    // file. The bytes read are dropped, which also keeps a talkative child from blocking on a full
    // pipe.
    writing_end.Reset(-1);
    char byte = 0;
    while (child > 0 && ::read(reading_end.Get(), &byte, 1) > 0) {
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return status;
}

bool HeldOpenHere(const std::string& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        return false;
    }
    // Device and inode are compared, not names, so a descriptor opened through another path or a
    // hard link to the same file also counts.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat opened {};
        if (::stat(entry.path().c_str(), &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            return true;
        }
    }
    return false;
}

bool WhenWriting(pid_t pid, const std::string& directory, const std::set<std::string>& named,
                 const std::function<void(pid_t)>& act) {
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (int poll = 0; poll < kWritingPollsAtMost; ++poll) {
        siginfo_t info{};
        // WNOWAIT leaves an exited child unreaped, so its owner can still collect the status;
        // si_pid stays 0 while the child runs.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return false;
        }
        std::error_code error;
        // A descriptor may close between the listing and the reading of its link; the error ends
        // this pass alone, and the next poll lists afresh.
        for (std::filesystem::directory_iterator entry(descriptors, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string file = std::filesystem::read_symlink(entry->path(), error).string();
            // The added slash keeps /tmp/ab/file from matching the directory /tmp/a.
            if (!error && file.rfind(directory + "/", 0) == 0 && !named.contains(file)) {
                act(pid);
                return true;
            }
        }
    }
    return false;
}

// Reads until end of file, since /proc files do not state their size. One that cannot be opened
// gives an empty string, so FindProcess passes over a process that has just exited.
std::string ReadProcFile(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

pid_t FindProcess(const std::string& name, const std::string& argument) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string pid = entry->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            ReadProcFile("/proc/" + pid + "/comm") != name + "\n") {
            continue;
        }
        // Arguments in cmdline are separated by NULs, so the NULs on both sides demand a whole
        // argument: "run" does not match "--run". The program's own name, with no NUL before it,
        // is never matched.
        if (ReadProcFile("/proc/" + pid + "/cmdline").find(std::string(1, '\0') + argument + '\0') !=
            std::string::npos) {
            return static_cast<pid_t>(std::stol(pid));
        }
    }
    return -1;
}

// The first element must be present and is checked as a path, without a search of PATH.
bool Succeeds(const std::vector<std::string>& command_line, const RunOptions& options) {
    return std::filesystem::exists(command_line.front()) && RunProgram(command_line, options).exit_status == 0;
}

ProcessLock::ProcessLock(std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract namespace: a leading NUL, and the name after it.
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    // An abstract name is as long as the length says, so passing the size of the whole structure
    // would make the trailing zeros part of it. The kernel frees the name when the socket closes,
    // even if its holder is killed.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    for (int attempt = 0; attempt < kAttemptsAtMost; ++attempt) {
        socket_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket_.IsOpen() && ::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
            held_ = true;
            return;
        }
        std::this_thread::sleep_for(kWait);
    }
}

DeadlyFileSizeLimit::DeadlyFileSizeLimit(rlim_t bytes) {
    struct sigaction deadly {};
    // At its default action SIGXFSZ ends the process; ignored or blocked, it would let the write
    // fail with EFBIG instead. Hence both the action and the mask are set before the limit drops.
    deadly.sa_handler = SIG_DFL;
    sigemptyset(&deadly.sa_mask);
    ::sigaction(SIGXFSZ, &deadly, &previous_action_);
    sigset_t signal{};
    sigemptyset(&signal);
    sigaddset(&signal, SIGXFSZ);
    ::pthread_sigmask(SIG_UNBLOCK, &signal, &previous_mask_);
    ::getrlimit(RLIMIT_FSIZE, &previous_limit_);
    // Only the soft limit is lowered: an unprivileged process could not raise the hard one again
    // in the destructor.
    const rlimit lowered{bytes, previous_limit_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
}

DeadlyFileSizeLimit::~DeadlyFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    ::sigaction(SIGXFSZ, &previous_action_, nullptr);
}

int LowestFreeDescriptor() {
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free >= 0) {
        ::close(lowest_free);
    }
    // The descriptor's number, free again, is the answer.
    // cppcheck-suppress deallocret
    return lowest_free;
}

OpenFilesLeft::OpenFilesLeft(int count) {
    const int lowest_free = LowestFreeDescriptor();
    if (lowest_free < 0 || ::getrlimit(RLIMIT_NOFILE, &previous_limit_) != 0) {
        return;
    }
    // The limit is one above the highest number allowed: with 5 the lowest free and a count of 2
    // it becomes 7, leaving 5 and 6.
    const rlimit lowered{static_cast<rlim_t>(lowest_free + count), previous_limit_.rlim_max};
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

OpenFilesLeft::~OpenFilesLeft() {
    if (lowered_) {
        ::setrlimit(RLIMIT_NOFILE, &previous_limit_);
    }
}

// Both states are read without changing them, as a null set makes pthread_sigmask only report the
// current mask.
bool FileSizeSignalBlockedOrPending() {
    sigset_t blocked{};
    sigset_t pending{};
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    ::sigpending(&pending);
    return sigismember(&blocked, SIGXFSZ) == 1 || sigismember(&pending, SIGXFSZ) == 1;
}

}  // namespace quorsel::testing
