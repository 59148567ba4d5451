// The copy of the newer file over the older, end to end: the built quorsel on real PE files,
// its exit status, the exact bytes it writes and what the second file holds afterwards (the
// copy under attack has a file of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Bytes;
using quorsel::testing::CommandOutcome;
using quorsel::testing::ImageSpec;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::Pattern;
using quorsel::testing::ReadBytes;
using quorsel::testing::RunAndExpect;
using quorsel::testing::RunOptions;
using quorsel::testing::RunQuorsel;
using quorsel::testing::SnapshotDirectory;
using quorsel::testing::TempDir;
using quorsel::testing::VersionedDll;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

// The texts of the message table as they reach a file: each line feed after a carriage return.
const std::string kFileTooLargeOutput = "The file is larger than the limit allows.\r\n";
const std::string kSharingViolationOutput = "The file is being used by another process.\r\n";

TEST(CopyCommand, ACopyCutShortByAFileSizeLimitLeavesTheSecondFileAsItWas) {
    TempDir dir;
    const std::string newer = dir.File("new.dll");
    const std::string older = dir.File("old.dll");
    ImageSpec large = VersionedDll({2, 0, 0, 0});
    large.padding_before_resources = 1 << 20;
    ASSERT_TRUE(WriteImageFile(newer, large, kEarlier));
    ASSERT_TRUE(WriteImageFile(older, VersionedDll({1, 0, 0, 0}), kLater));
    const Bytes older_bytes = ReadBytes(older);
    const auto before = SnapshotDirectory(dir.Path());
    RunOptions limited;
    limited.file_size_limit = 64 * 1024;

    // The child's file-size signal is in its default, deadly state: the copy must hold it off.
    RunAndExpect({newer, older, "/copy"}, 0, kFileTooLargeOutput, limited);
    EXPECT_EQ(ReadBytes(older), older_bytes);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before) << "the second file changed or a file was left beside it";
}

// A large DLL of the given version whose padding carries a fill of its own, so that bytes of
// two such files mixed in one would show.
Bytes FilledDll(quorsel::testing::VersionParts version, std::uint8_t fill) {
    constexpr std::uint64_t kPaddingBytes = 4 << 20;
    ImageSpec spec = VersionedDll(version);
    spec.padding_before_resources = kPaddingBytes;
    quorsel::testing::ImageLayout layout;
    Bytes bytes = quorsel::testing::BuildImage(spec, &layout);
    const auto padding_end = static_cast<std::ptrdiff_t>(layout.resource_section_raw);
    std::fill(bytes.begin() + padding_end - static_cast<std::ptrdiff_t>(kPaddingBytes), bytes.begin() + padding_end,
              std::byte{fill});
    return bytes;
}

// Runs quorsel source target /copy for every source at once, and gives each run's outcome.
std::vector<CommandOutcome> CopyAllAtOnce(const std::vector<std::string>& sources, const std::string& target) {
    std::vector<CommandOutcome> outcomes(sources.size());
    std::vector<std::thread> runs;
    runs.reserve(sources.size());
    for (std::size_t index = 0; index < sources.size(); ++index) {
        runs.emplace_back([&, index] { outcomes[index] = RunQuorsel({sources[index], target, "/copy"}); });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    return outcomes;
}

// Many copies started at once onto one file2 from sources of equal last-write time: whatever
// file2 holds afterwards is the copy of a run that answered 1, a run that answered 0 was refused
// as the file in use, and no name is left or lost. Under an emulator, two rounds show the same on
// that architecture; the interleavings themselves are rows of the copy's seam table.
TEST(CopyCommand, ParallelCopiesOfEqualTimeLeaveTheCopyOfARunThatAnsweredOne) {
    constexpr int kCopies = 40;
    const int rounds = quorsel::testing::UnderEmulator() ? 2 : 24;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        TempDir dir;
        const std::string target = dir.File("app.dat");
        ASSERT_TRUE(WriteBytes(target, Pattern(3000, 0)));
        ASSERT_TRUE(quorsel::testing::SetLastWriteTime(target, kEarlier));
        std::vector<std::string> sources;
        std::vector<Bytes> contents;
        for (int index = 0; index < kCopies; ++index) {
            sources.push_back(dir.File("new-" + std::to_string(index) + ".dat"));
            contents.push_back(Pattern(3000 + static_cast<std::size_t>(index), static_cast<std::uint8_t>(index + 1)));
            ASSERT_TRUE(WriteBytes(sources.back(), contents.back()));
            ASSERT_TRUE(quorsel::testing::SetLastWriteTime(sources.back(), kLater));
        }
        const std::vector<CommandOutcome> outcomes = CopyAllAtOnce(sources, target);
        const Bytes final_bytes = ReadBytes(target);
        bool landed_run_answered_one = false;
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            const CommandOutcome& outcome = outcomes[index];
            // Later than the old file2, or the same time as a copy that landed first.
            EXPECT_TRUE(outcome.exit_status == 1 || outcome.exit_status == 3 ||
                        (outcome.exit_status == 0 && outcome.standard_output == kSharingViolationOutput))
                << "run " << index << ": " << outcome.exit_status << ": " << outcome.standard_output;
            EXPECT_EQ(outcome.standard_error, "");
            if (final_bytes == contents[index]) {
                EXPECT_EQ(outcome.exit_status, 1) << "file2 holds the copy of run " << index;
                landed_run_answered_one = outcome.exit_status == 1;
            }
        }
        EXPECT_TRUE(landed_run_answered_one) << "file2 holds no run's copy";
        EXPECT_EQ(SnapshotDirectory(dir.Path()).size(), std::size_t{kCopies + 1}) << "a name was left or lost";
    }
}

TEST(CopyCommand, ConcurrentCopiesOntoOneFileLeaveOneWholeCopy) {
    constexpr int kCopies = 8;
    TempDir dir;
    const std::string target = dir.File("app.dll");
    const Bytes original = FilledDll({1, 0, 0, 0}, 0xEE);
    ASSERT_TRUE(quorsel::testing::WriteBytes(target, original));
    std::vector<std::string> sources;
    std::vector<Bytes> wholes = {original};
    for (int index = 0; index < kCopies; ++index) {
        sources.push_back(dir.File("new-" + std::to_string(index) + ".dll"));
        wholes.push_back(FilledDll({2, static_cast<std::uint16_t>(index), 0, 0}, static_cast<std::uint8_t>(index)));
        ASSERT_TRUE(quorsel::testing::WriteBytes(sources.back(), wholes.back()));
    }
    const auto is_whole = [&wholes](const Bytes& bytes) {
        return std::find(wholes.begin(), wholes.end(), bytes) != wholes.end();
    };

    // A reader looks at the target all the while: it must never see a part-written file.
    std::atomic<bool> copying{true};
    std::atomic<int> reads{0};
    std::atomic<int> torn_reads{0};
    std::thread reader([&] {
        do {
            ++reads;
            torn_reads += is_whole(ReadBytes(target)) ? 0 : 1;
        } while (copying);
    });
    const std::vector<CommandOutcome> outcomes = CopyAllAtOnce(sources, target);
    copying = false;
    reader.join();

    EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
    int copied = 0;
    for (const CommandOutcome& outcome : outcomes) {
        // Each run finds the target older (and copies) or already newer than its own file, or
        // finds it replaced by another run between its check and its own replacement, and
        // refuses to overwrite a file it did not check.
        const bool refused = outcome.exit_status == 0 && outcome.standard_output == kSharingViolationOutput;
        EXPECT_TRUE(outcome.exit_status == 1 || outcome.exit_status == 2 || refused)
            << outcome.exit_status << ": " << outcome.standard_output;
        if (!refused) {
            EXPECT_EQ(outcome.standard_output, "");
        }
        EXPECT_EQ(outcome.standard_error, "");
        copied += outcome.exit_status == 1 ? 1 : 0;
    }
    EXPECT_GE(copied, 1);
    const Bytes final_bytes = ReadBytes(target);
    EXPECT_NE(final_bytes, original);
    EXPECT_TRUE(is_whole(final_bytes));
    EXPECT_EQ(SnapshotDirectory(dir.Path()).size(), std::size_t{kCopies + 1}) << "a file was left beside the target";
}

}  // namespace
