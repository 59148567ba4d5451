// Processes of a test's own: helpers, a shared lock, a watch on another's open files, and others
// found by name.
#include "tests/support/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

constexpr int kWritingPollsAtMost = 1'000'000;

}  // namespace

Helper::~Helper() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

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

bool WhenWriting(pid_t pid, const std::string& directory, const std::set<std::string>& named,
                 const std::function<void(pid_t)>& act) {
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (int poll = 0; poll < kWritingPollsAtMost; ++poll) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return false;
        }
        std::error_code error;
        for (std::filesystem::directory_iterator entry(descriptors, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string file = std::filesystem::read_symlink(entry->path(), error).string();
            if (!error && file.rfind(directory + "/", 0) == 0 && !named.contains(file)) {
                act(pid);
                return true;
            }
        }
    }
    return false;
}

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
        if (ReadProcFile("/proc/" + pid + "/cmdline").find(std::string(1, '\0') + argument + '\0') !=
            std::string::npos) {
            return static_cast<pid_t>(std::stol(pid));
        }
    }
    return -1;
}

bool Succeeds(const std::vector<std::string>& command_line, const RunOptions& options) {
    return std::filesystem::exists(command_line.front()) && RunProgram(command_line, options).exit_status == 0;
}

ProcessLock::ProcessLock(std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract namespace: a leading NUL, and the name after it.
    std::copy(name.begin(), name.end(), address.sun_path + 1);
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

}  // namespace quorsel::testing
