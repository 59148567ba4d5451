// The builds of quorsel that the command-level tests run alike: the Linux command, and the
// 32- and 64-bit Windows programs under Wine.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace quorsel::testing {

enum class Build { Linux, WindowsX86, WindowsX64 };

// The builds that this test program runs the command-line table against: each program links the
// one list it tests (builds_linux.cpp or builds_windows.cpp), so that ctest gives each its own
// properties.
std::vector<Build> BuildsOfThisProgram();

// The build's name in test names: Linux, WindowsX86, WindowsX64.
std::string BuildName(Build build);

// Test names and messages show the build by name.
inline void PrintTo(Build build, std::ostream* stream) { *stream << BuildName(build); }

// Why the build cannot run here, or empty when it can.
std::string MissingReason(Build build);

// Whether this build of the project makes the build (the Linux command always), so that tests
// of it are registered; it may still be missing when a test runs (MissingReason).
bool MadeByThisBuild(Build build);

// The build's quorsel executable; empty for a Windows build that is not built here.
std::string BuildExecutable(Build build);

// Runs the build's quorsel with arguments (argv[1] onwards), a Windows build under Wine.
CommandOutcome RunBuild(Build build, const std::vector<std::string>& arguments, const RunOptions& options = {});

// The Windows build's test helper NAME (tests/windows/), such as quorsel_hold_file; empty for a
// Windows build that is not built here.
std::string WindowsHelper(Build build, const std::string& name);

// The command line that runs a Windows program with arguments under Wine, in the test run's prefix.
std::vector<std::string> WindowsCommandLine(const std::string& program, const std::vector<std::string>& arguments);

// Runs a Windows program with arguments under Wine, in the test run's prefix.
CommandOutcome RunWindowsProgram(const std::string& program, const std::vector<std::string>& arguments,
                                 const RunOptions& options = {});

// Runs the build's quorsel-info with arguments, a Windows build under Wine.
CommandOutcome RunInfoBuild(Build build, const std::vector<std::string>& arguments, const RunOptions& options = {});

// Runs the build's quorsel-tree with arguments, a Windows build under Wine.
CommandOutcome RunTreeBuild(Build build, const std::vector<std::string>& arguments, const RunOptions& options = {});

// The text of the system that the build runs on for code, without its line end, as quorsel-info
// quotes it.
std::string SystemText(Build build, unsigned long code);

// What the build writes for an error of code: the text of the system it runs on, each line feed
// after a carriage return as the runtime's text mode writes it; empty when the system has none.
std::string ErrorOutput(Build build, unsigned long code);

// Bytes as the runtime's text mode writes them: a carriage return before each line feed.
std::string InTextMode(const std::string& text);

}  // namespace quorsel::testing
