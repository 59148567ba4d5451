// The command line on Linux alone: special files as either file, and the bytes on a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/command_outputs.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"

namespace {

using quorsel::testing::kEarlier;
using quorsel::testing::kFileNotFoundOutput;
using quorsel::testing::kLater;
using quorsel::testing::kUsageOutput;
using quorsel::testing::RunQuorsel;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::TempDir;
using quorsel::testing::VersionedDll;
using quorsel::testing::WriteImageFile;

TEST(CommandLineOnLinux, SpecialFilesCompareByTimeWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(SetLastWriteTime(fifo, kLater));
    const std::string dll = dir.File("app.dll");
    ASSERT_TRUE(WriteImageFile(dll, VersionedDll({1, 0, 0, 0}), kEarlier));
    // A FIFO with no writer would block a reader forever; a device never ends.
    for (const auto& [first, second, exit_status] : {std::tuple{fifo, dll, 1}, std::tuple{dll, fifo, 2}}) {
        const auto outcome = RunQuorsel({first, second});
        EXPECT_EQ(outcome.exit_status, exit_status);
        EXPECT_EQ(outcome.standard_output, "");
        EXPECT_EQ(outcome.standard_error, "");
    }
    const auto device = RunQuorsel({"/dev/zero", dll});
    EXPECT_TRUE(device.exit_status == 1 || device.exit_status == 2) << device.exit_status;
    EXPECT_EQ(device.standard_output, "");
}

// Under Wine a Unix terminal is Wine's console, which draws the text with escape sequences of
// its own: the bytes are then Wine's, not the program's.
TEST(CommandLineOnLinux, OnATerminalTheBytesAreTheSame) {
    const quorsel::testing::RawTerminal terminal;
    if (!terminal.IsOpen()) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    quorsel::testing::RunOptions options;
    options.standard_output_file = terminal.Path();
    TempDir dir;
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{}, kUsageOutput},
        {{dir.File("missing"), dir.File("missing")}, kFileNotFoundOutput},
    };
    for (const auto& test : cases) {
        const auto outcome = RunQuorsel(test.arguments, options);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(terminal.ReadAvailable(), test.output);
    }
}

}  // namespace
