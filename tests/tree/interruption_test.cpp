// quorsel-tree --copy cut short: killed or terminated, every file of TARGET is as it was or a
// whole copy, a rerun copies the rest and a third copies nothing; interrupted, it ends after the
// file in hand and says what it did.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_builds.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/processes.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::BuildName;
using quorsel::testing::Bytes;
using quorsel::testing::CommandOutcome;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 300;

std::string FileName(int index) {
    std::string digits = std::to_string(index);
    std::string name = "f";
    name.append(4 - digits.size(), '0');
    return name + digits + ".dll";
}

class TreeInterrupted : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        if (const std::string missing = quorsel::testing::MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
        ASSERT_NO_FATAL_FAILURE(MakeTrees());
    }

    // SOURCE with kFiles files of version 2, TARGET with the same files of version 1, afresh.
    void MakeTrees() {
        names_.clear();
        std::filesystem::remove_all(dir_.File("source"));
        std::filesystem::remove_all(dir_.File("target"));
        std::filesystem::create_directories(dir_.File("source/nested"));
        std::filesystem::create_directories(dir_.File("target/nested"));
        new_bytes_ = quorsel::testing::BuildImage(quorsel::testing::VersionedDll({2, 0, 0, 0}));
        old_bytes_ = quorsel::testing::BuildImage(quorsel::testing::VersionedDll({1, 0, 0, 0}));
        for (int index = 0; index < kFiles; ++index) {
            const std::string name = std::string(index % 2 == 0 ? "" : "nested/") + FileName(index);
            ASSERT_TRUE(quorsel::testing::WriteBytes(dir_.File("source/" + name), new_bytes_));
            ASSERT_TRUE(quorsel::testing::SetLastWriteTime(dir_.File("source/" + name), kLater));
            ASSERT_TRUE(quorsel::testing::WriteBytes(dir_.File("target/" + name), old_bytes_));
            ASSERT_TRUE(quorsel::testing::SetLastWriteTime(dir_.File("target/" + name), kEarlier));
            names_.push_back(name);
        }
    }

    // Runs --copy and sends signal once the first file is copied, to the program's own process;
    // false when the run ended first.
    bool CopyAndSignal(int signal, CommandOutcome* outcome) const {
        bool sent = false;
        quorsel::testing::RunOptions options;
        options.while_running = [&](int child) {
            const std::string first = dir_.File("target/" + names_.front());
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            pid_t process = GetParam() == Build::Linux ? child : -1;
            while (Clock::now() < deadline) {
                if (process < 0) {
                    // Wine runs the Windows program as a process of its own, whose name the kernel
                    // keeps to 15 characters.
                    process = quorsel::testing::FindProcess("quorsel-tree.ex", dir_.File("target"));
                } else if (::kill(process, 0) != 0) {
                    return;
                }
                struct stat status {};
                if (process > 0 && ::stat(first.c_str(), &status) == 0 && status.st_mtime == kLater) {
                    sent = ::kill(process, signal) == 0;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        *outcome =
            quorsel::testing::RunTreeBuild(GetParam(), {"--copy", dir_.File("source"), dir_.File("target")}, options);
        return sent;
    }

    // How many files of TARGET are whole copies; every other one must be as it was.
    int CopiedFiles() const {
        int copied = 0;
        for (const std::string& name : names_) {
            const Bytes bytes = quorsel::testing::ReadBytes(dir_.File("target/" + name));
            EXPECT_TRUE(bytes == new_bytes_ || bytes == old_bytes_)
                << name << " is neither as it was nor a copy: " << bytes.size() << " bytes, of " << new_bytes_.size()
                << " new and " << old_bytes_.size() << " old; " << std::count(bytes.begin(), bytes.end(), std::byte{0})
                << " zero";
            copied += bytes == new_bytes_ ? 1 : 0;
        }
        return copied;
    }

    static int Count(const std::string& text, const std::string& word) {
        int count = 0;
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            ++count;
        }
        return count;
    }

    TempDir dir_;
    std::vector<std::string> names_;
    Bytes new_bytes_;
    Bytes old_bytes_;
};

INSTANTIATE_TEST_SUITE_P(Builds, TreeInterrupted, ::testing::ValuesIn(quorsel::testing::BuildsOfThisProgram()),
                         [](const auto& info) { return BuildName(info.param); });

TEST_P(TreeInterrupted, KilledOrTerminatedLosesNothingAndARerunCopiesTheRest) {
    if (quorsel::testing::UnderEmulator()) {
        // qemu-user's fork in a process whose other threads run (the copy's helper, made from
        // quorsel-tree's worker threads) can leave the child waiting on the emulator's own lock
        // for good; the walk's seam rows hold what this row shows.
        GTEST_SKIP() << "the emulator's fork from a process of many threads can hang the child before its exec";
    }
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
        ASSERT_NO_FATAL_FAILURE(MakeTrees());
        CommandOutcome outcome;
        if (!CopyAndSignal(signal, &outcome)) {
            GTEST_SKIP() << "the copies ended before the signal could be sent";
        }
        if (GetParam() == Build::Linux) {
            // Wine's own process, which the test runs, does not always pass on how its program ended.
            EXPECT_EQ(outcome.signal, signal);
        }
        const int copied = CopiedFiles();
        EXPECT_GE(copied, 1);
        const CommandOutcome rerun =
            quorsel::testing::RunTreeBuild(GetParam(), {"--copy", dir_.File("source"), dir_.File("target")});
        EXPECT_EQ(rerun.exit_status, 0) << rerun.standard_output;
        EXPECT_EQ(Count(rerun.standard_output, " copied "), kFiles - copied);
        EXPECT_EQ(CopiedFiles(), kFiles);
        const CommandOutcome third =
            quorsel::testing::RunTreeBuild(GetParam(), {"--copy", dir_.File("source"), dir_.File("target")});
        EXPECT_EQ(third.exit_status, 0);
        EXPECT_EQ(Count(third.standard_output, " copied "), 0);
    }
}

TEST_P(TreeInterrupted, InterruptedEndsAfterTheFileInHandAndSaysWhatItDid) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "Wine gives a signal from outside no console to deliver as Ctrl+C";
    }
    CommandOutcome outcome;
    if (!CopyAndSignal(SIGINT, &outcome)) {
        GTEST_SKIP() << "the copies ended before the interruption could be sent";
    }
    EXPECT_EQ(outcome.exit_status, 7);
    const int copied = CopiedFiles();
    EXPECT_EQ(Count(outcome.standard_output, " copied "), copied) << "each copy made has its line";
    EXPECT_LT(copied, kFiles);
    EXPECT_EQ(outcome.standard_error.rfind("quorsel-tree: interrupted; " + std::to_string(copied) + " copied", 0), 0U)
        << outcome.standard_error;
}

}  // namespace
