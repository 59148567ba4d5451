// Runs the built quorsel in a child process and collects what it wrote and how it ended.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorsel::testing {

struct CommandOutcome {
    int exit_status = -1;  // -1 when the child did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    std::string standard_output;
    std::string standard_error;
};

// A user to run the child as (the caller must be root), with its group and supplementary groups.
struct RunAs {
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups;
};

struct RunOptions {
    std::optional<unsigned long> file_size_limit;      // RLIMIT_FSIZE for the child, in bytes
    std::optional<unsigned long> address_space_limit;  // RLIMIT_AS for the child, in bytes
    std::optional<unsigned long> open_files_limit;     // RLIMIT_NOFILE for the child
    std::optional<std::string> working_directory;      // where the child starts, else here
    std::optional<RunAs> user;
    bool close_standard_output = false;
    // Standard output goes to this file (such as /dev/full), appended, instead of being captured.
    std::optional<std::string> standard_output_file;
    // Standard error goes to this file (such as a terminal), instead of being captured.
    std::optional<std::string> standard_error_file;
    // Standard output is a pipe whose reading end is already closed.
    bool standard_output_pipe_closed = false;
    // Called with the child's process ID once it is started, before its output is collected.
    std::function<void(int)> while_running;
};

// Runs quorsel with arguments (argv[1] onwards).
CommandOutcome RunQuorsel(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Runs quorsel and expects it to exit with exit_status, having written exactly output to
// standard output and nothing to standard error; the outcome is there for further checks.
CommandOutcome RunAndExpect(const std::vector<std::string>& arguments, int exit_status, const std::string& output,
                            const RunOptions& options = {});

// Runs the program command_line[0] with the whole command line as its argument vector.
CommandOutcome RunProgram(const std::vector<std::string>& command_line, const RunOptions& options = {});

// The path of the built executable.
std::string QuorselPath();

// True when the build is for another architecture and its programs run under an emulator.
bool UnderEmulator();

// The words that start the built executable from another program (such as unshare): its path,
// after the emulator's command line where it runs under one.
std::vector<std::string> QuorselCommandLine();

}  // namespace quorsel::testing
