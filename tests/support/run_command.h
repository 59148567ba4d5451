// Runs the built quorsel in a child process and collects what it wrote and how it ended.
#pragma once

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

struct RunOptions {
    std::optional<unsigned long> file_size_limit;  // RLIMIT_FSIZE for the child, in bytes
    bool close_standard_output = false;
    // Standard output goes to this file (such as /dev/full) instead of being captured.
    std::optional<std::string> standard_output_file;
    // Standard output is a pipe whose reading end is already closed.
    bool standard_output_pipe_closed = false;
    std::optional<std::string> working_directory;
};

// Runs quorsel with arguments (argv[1] onwards).
CommandOutcome RunQuorsel(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Runs the program command_line[0] with the whole command line as its argument vector.
CommandOutcome RunProgram(const std::vector<std::string>& command_line, const RunOptions& options = {});

// The path of the built executable.
std::string QuorselPath();

}  // namespace quorsel::testing
