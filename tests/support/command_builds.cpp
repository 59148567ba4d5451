// The builds of quorsel under test, where they are and how each is run.
#include "tests/support/command_builds.h"

#include <filesystem>
#include <map>
#include <string_view>
#include <utility>

#include "command/messages.h"
#include "platform/win32.h"

namespace quorsel::testing {
namespace {

struct WindowsBuild {
    std::string_view directory;  // the Windows build's binary directory, or empty
    std::string_view missing;    // why it is not there
};

WindowsBuild WindowsBuildOf(Build build) {
    if (build == Build::WindowsX86) {
        return {QUORSEL_WINDOWS_X86_DIR, QUORSEL_WINDOWS_X86_MISSING};
    }
    return {QUORSEL_WINDOWS_X64_DIR, QUORSEL_WINDOWS_X64_MISSING};
}

// Runs a Windows program under Wine. Wine's own start of a program fails now and then on a
// loaded machine ("Application could not be started ... ShellExecuteEx failed"), before the
// program runs at all; that run is Wine's, not the program's, and is made again, a few times at
// most. No program of ours prints that text.
CommandOutcome RunUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                            const RunOptions& options = {}) {
    constexpr int kWineStartsAtMost = 3;
    constexpr std::string_view kWineStartFailed = "ShellExecuteEx failed";
    CommandOutcome outcome;
    for (int start = 0; start < kWineStartsAtMost; ++start) {
        outcome = RunProgram(WindowsCommandLine(program, arguments), options);
        if (outcome.standard_output.find(kWineStartFailed) == std::string::npos &&
            outcome.standard_error.find(kWineStartFailed) == std::string::npos) {
            break;
        }
    }
    return outcome;
}

}  // namespace

std::vector<std::string> WindowsCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> command_line{QUORSEL_BASH, QUORSEL_WINE_PREFIX_SCRIPT, "run", QUORSEL_WINE_STATE, program};
    command_line.insert(command_line.end(), arguments.begin(), arguments.end());
    return command_line;
}

CommandOutcome RunWindowsProgram(const std::string& program, const std::vector<std::string>& arguments,
                                 const RunOptions& options) {
    return RunUnderWine(program, arguments, options);
}

std::string BuildName(Build build) {
    switch (build) {
        case Build::Linux:
            return "Linux";
        case Build::WindowsX86:
            return "WindowsX86";
        case Build::WindowsX64:
            return "WindowsX64";
    }
    return "";
}

bool MadeByThisBuild(Build build) { return build == Build::Linux || WindowsBuildOf(build).missing.empty(); }

std::string MissingReason(Build build) {
    if (build == Build::Linux) {
        return "";
    }
    if (const std::string_view missing = WindowsBuildOf(build).missing; !missing.empty()) {
        return std::string(missing);
    }
    // ctest starts the prefix before these tests; a direct run of the test program has none.
    if (!std::filesystem::exists(QUORSEL_WINE_STATE)) {
        return "no Wine prefix is started (ctest starts one; by hand: tests/wine/wine-prefix start " +
               std::string(QUORSEL_WINE_STATE) + ")";
    }
    return "";
}

std::string BuildExecutable(Build build) {
    if (build == Build::Linux) {
        return QuorselPath();
    }
    const std::string_view directory = WindowsBuildOf(build).directory;
    return directory.empty() ? "" : std::string(directory) + "/quorsel.exe";
}

CommandOutcome RunBuild(Build build, const std::vector<std::string>& arguments, const RunOptions& options) {
    if (build == Build::Linux) {
        return RunQuorsel(arguments, options);
    }
    return RunUnderWine(BuildExecutable(build), arguments, options);
}

std::string WindowsHelper(Build build, const std::string& name) {
    const std::string_view directory = WindowsBuildOf(build).directory;
    return directory.empty() ? "" : std::string(directory) + "/tests/windows/" + name + ".exe";
}

namespace {

// Runs one of the programs beside quorsel: the Linux build's linux_program, or the Windows
// build's windows_name under Wine.
CommandOutcome RunProgramBuild(Build build, const char* linux_program, const char* windows_name,
                               const std::vector<std::string>& arguments, const RunOptions& options) {
    if (build == Build::Linux) {
        std::vector<std::string> command_line = QuorselCommandLine();
        command_line.back() = linux_program;
        command_line.insert(command_line.end(), arguments.begin(), arguments.end());
        return RunProgram(command_line, options);
    }
    return RunUnderWine(std::string(WindowsBuildOf(build).directory) + "/" + windows_name, arguments, options);
}

}  // namespace

CommandOutcome RunInfoBuild(Build build, const std::vector<std::string>& arguments, const RunOptions& options) {
    return RunProgramBuild(build, QUORSEL_INFO_EXECUTABLE, "quorsel-info.exe", arguments, options);
}

CommandOutcome RunTreeBuild(Build build, const std::vector<std::string>& arguments, const RunOptions& options) {
    return RunProgramBuild(build, QUORSEL_TREE_EXECUTABLE, "quorsel-tree.exe", arguments, options);
}

std::string SystemText(Build build, unsigned long code) {
    std::string text = ErrorOutput(build, code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string ErrorOutput(Build build, unsigned long code) {
    if (build == Build::Linux) {
        // The Linux layer's text, as quorsel itself asks for it.
        return InTextMode(SystemMessageText(static_cast<DWORD>(code)));
    }
    // Wine is asked once per text: the helper prints FormatMessageA's text untranslated.
    static std::map<std::pair<Build, unsigned long>, std::string> known;
    const auto key = std::make_pair(build, code);
    if (const auto found = known.find(key); found != known.end()) {
        return found->second;
    }
    const CommandOutcome outcome = RunUnderWine(WindowsHelper(build, "quorsel_format_message"), {std::to_string(code)});
    if (outcome.exit_status != 0) {
        return "(no text: the helper exited with " + std::to_string(outcome.exit_status) + ")";
    }
    return known[key] = InTextMode(outcome.standard_output);
}

std::string InTextMode(const std::string& text) {
    std::string bytes;
    for (const char byte : text) {
        if (byte == '\n') {
            bytes += '\r';
        }
        bytes += byte;
    }
    return bytes;
}

}  // namespace quorsel::testing
