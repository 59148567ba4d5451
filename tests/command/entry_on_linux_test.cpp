// The command line on Linux alone: special files as either file, and the bytes on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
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

// A terminal in raw mode, so that what the command writes reaches its master side unchanged.
class RawTerminal {
public:
    RawTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        path_ = ::ptsname(master_);
        // Held open, so that the master side keeps what was written after the command exits.
        replica_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (replica_ >= 0 && ::tcgetattr(replica_, &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(replica_, TCSANOW, &mode);
        }
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    ~RawTerminal() {
        ::close(replica_);
        ::close(master_);
    }

    [[nodiscard]] bool IsOpen() const { return replica_ >= 0; }
    [[nodiscard]] const std::string& Path() const { return path_; }

    std::string ReadAvailable() const {
        std::string bytes;
        pollfd ready{master_, POLLIN, 0};
        char buffer[512];
        while (::poll(&ready, 1, 200) == 1) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

private:
    int master_ = -1;
    int replica_ = -1;
    std::string path_;
};

// Under Wine a Unix terminal is Wine's console, which draws the text with escape sequences of
// its own: the bytes are then Wine's, not the program's.
TEST(CommandLineOnLinux, OnATerminalTheBytesAreTheSame) {
    RawTerminal terminal;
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
