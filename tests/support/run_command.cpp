// Child-process runs of the built command, with standard output and standard error captured.
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace quorsel::testing {
namespace {

using quorsel::platform::UniqueFd;

// Both ends of a new pipe, closed on exec; false where none can be made.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

bool MakePipe(Pipe* pipe) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return false;
    }
    pipe->read.Reset(fds[0]);
    pipe->write.Reset(fds[1]);
    return true;
}

// Reads both pipes to their ends into the outcome; each is closed once it ends, and on any exit.
void DrainPipes(UniqueFd output, UniqueFd error, CommandOutcome* outcome) {
    std::array<UniqueFd, 2> pipes{std::move(output), std::move(error)};
    std::array<pollfd, 2> fds{pollfd{pipes[0].Get(), POLLIN, 0}, pollfd{pipes[1].Get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&outcome->standard_output, &outcome->standard_error};
    int open_count = 2;
    std::array<char, 4096> buffer{};
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (std::size_t index = 0; index < fds.size(); ++index) {
            if (fds[index].fd < 0 || fds[index].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[index].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[index]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                pipes[index].Reset(-1);
                fds[index].fd = -1;
                --open_count;
            }
        }
    }
}

// The command line of the emulator that runs the target's programs, its words parted by spaces;
// empty for a native build.
constexpr const char* kEmulator = QUORSEL_EMULATOR;

std::vector<std::string> EmulatorCommandLine() {
    std::vector<std::string> words;
    std::string_view rest = kEmulator;
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        if (end != 0) {
            words.emplace_back(rest.substr(0, end));
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return words;
}

// "/proc/self/fd/", the digits of any int and the NUL.
constexpr std::size_t kDescriptorPathBytes = 32;

// Writes "/proc/self/fd/<fd>" into path, with no allocation and no lock, as a child between
// fork and exec may.
void PutDescriptorPath(int fd, char* path) {
    constexpr std::string_view kPrefix = "/proc/self/fd/";
    std::size_t length = kPrefix.copy(path, kPrefix.size());
    char digits[16]{};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    while (count > 0) {
        path[length++] = digits[--count];
    }
    path[length] = '\0';
}

CommandOutcome RunChild(const std::vector<std::string>& command_line, const RunOptions& options, bool through_emulator);

}  // namespace

std::string QuorselPath() { return QUORSEL_EXECUTABLE; }

bool UnderEmulator() { return !EmulatorCommandLine().empty(); }

std::vector<std::string> QuorselCommandLine() {
    std::vector<std::string> words = EmulatorCommandLine();
    words.push_back(QuorselPath());
    return words;
}

CommandOutcome RunQuorsel(const std::vector<std::string>& arguments, const RunOptions& options) {
    std::vector<std::string> command_line{QuorselPath()};
    command_line.insert(command_line.end(), arguments.begin(), arguments.end());
    return RunChild(command_line, options, UnderEmulator());
}

CommandOutcome RunProgram(const std::vector<std::string>& command_line, const RunOptions& options) {
    return RunChild(command_line, options, false);
}

namespace {

// Runs command_line; through_emulator, its program is one built for the emulated target, which
// the emulator is started to run: it takes the program as the descriptor opened here, so that it
// is reached as the native run reaches it, and gives it its own name as argv[0].
CommandOutcome RunChild(const std::vector<std::string>& command_line, const RunOptions& options,
                        bool through_emulator) {
    CommandOutcome outcome;
    if (command_line.empty()) {
        return outcome;
    }
    Pipe output_pipe;
    Pipe error_pipe;
    if (!MakePipe(&output_pipe) || !MakePipe(&error_pipe)) {
        return outcome;
    }
    std::vector<std::string> full_command_line;
    if (through_emulator) {
        full_command_line = EmulatorCommandLine();
        // The descriptor's number is filled in by the child, once it has the descriptor.
        full_command_line.insert(full_command_line.end(), {"-0", command_line.front(), ""});
        full_command_line.insert(full_command_line.end(), command_line.begin() + 1, command_line.end());
    } else {
        full_command_line = command_line;
    }
    const std::size_t target_index = full_command_line.size() - command_line.size();
    const std::string& target = command_line.front();
    const std::string& program = full_command_line.front();
    std::vector<char*> argv;
    argv.reserve(full_command_line.size() + 1);
    for (std::string& argument : full_command_line) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Room for the descriptors' paths, made before the fork.
    std::string target_by_descriptor(kDescriptorPathBytes, '\0');
    std::string program_by_descriptor(kDescriptorPathBytes, '\0');

    // A pipe whose reading end is closed, for a command that writes into nothing.
    Pipe closed_pipe;
    if (options.standard_output_pipe_closed) {
        if (!MakePipe(&closed_pipe)) {
            return outcome;
        }
        closed_pipe.read.Reset(-1);
    }
    std::vector<gid_t> groups;
    if (options.user) {
        groups.assign(options.user->groups.begin(), options.user->groups.end());
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The command must cope with a closed pipe's signal in its default, deadly state.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        if (options.close_standard_output) {
            ::close(STDOUT_FILENO);
        } else if (options.standard_output_file) {
            const int fd = ::open(options.standard_output_file->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
                ::_exit(127);
            }
        } else if (options.standard_output_pipe_closed) {
            ::dup2(closed_pipe.write.Get(), STDOUT_FILENO);
        } else {
            ::dup2(output_pipe.write.Get(), STDOUT_FILENO);
        }
        if (options.standard_error_file) {
            const int fd = ::open(options.standard_error_file->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
                ::_exit(127);
            }
        } else {
            ::dup2(error_pipe.write.Get(), STDERR_FILENO);
        }
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Opened before the user changes, so that another user need not reach the build tree.
        const int program_fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (through_emulator) {
            // Left open across the exec, for the emulator to read the target from.
            const int target_fd = ::open(target.c_str(), O_RDONLY);
            if (target_fd < 0) {
                ::_exit(127);
            }
            PutDescriptorPath(target_fd, target_by_descriptor.data());
            argv[target_index] = target_by_descriptor.data();
        }
        if (options.user) {
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(options.user->gid) != 0 ||
                ::setuid(options.user->uid) != 0) {
                ::_exit(127);
            }
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (options.open_files_limit) {
            const rlimit limit{*options.open_files_limit, *options.open_files_limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.working_directory && ::chdir(options.working_directory->c_str()) != 0) {
            ::_exit(127);
        }
        // The program as opened above, through its descriptor's path: what fexecve does where
        // the system lacks execveat, which some emulators (qemu-riscv64) do not offer.
        if (program_fd < 0) {
            ::_exit(127);
        }
        PutDescriptorPath(program_fd, program_by_descriptor.data());
        ::execve(program_by_descriptor.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    output_pipe.write.Reset(-1);
    error_pipe.write.Reset(-1);
    closed_pipe.write.Reset(-1);
    if (child < 0) {
        return outcome;
    }
    if (options.while_running) {
        options.while_running(child);
    }
    DrainPipes(std::move(output_pipe.read), std::move(error_pipe.read), &outcome);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

}  // namespace

CommandOutcome RunAndExpect(const std::vector<std::string>& arguments, int exit_status, const std::string& output,
                            const RunOptions& options) {
    CommandOutcome outcome = RunQuorsel(arguments, options);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_status, exit_status);
    EXPECT_EQ(outcome.standard_output, output);
    EXPECT_EQ(outcome.standard_error, "");
    return outcome;
}

}  // namespace quorsel::testing
