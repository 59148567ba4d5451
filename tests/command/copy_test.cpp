// The copy of the newer file over the older, end to end: the built quorsel on real PE files,
// its exit status, the exact bytes it writes and what the second file holds afterwards (the
// copy under attack has a file of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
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

// A second file of the longest name the system takes (255 bytes) is copied over as any other:
// the copy's own names beside it are of one length whatever its name.
TEST(CopyCommand, CopiesOverASecondFileOfTheLongestName) {
    TempDir dir;
    const std::string newer = dir.File("new.dll");
    const std::string older = dir.File(std::string(255 - 4, 'n') + ".dll");
    ASSERT_TRUE(WriteImageFile(newer, VersionedDll({2, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(older, VersionedDll({1, 0, 0, 0}), kLater));

    RunAndExpect({newer, older, "/copy"}, 1, "");
    EXPECT_EQ(ReadBytes(older), ReadBytes(newer));
    EXPECT_EQ(SnapshotDirectory(dir.Path()).size(), 2U) << "a file was left beside the second";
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

// qemu-user's fork of a process whose other threads run can leave the child waiting on the
// emulator's own lock before it reaches exec, for good: the seam rows hold these races instead.
constexpr char kEmulatorForksFromThreads[] =
    "the emulator's fork from a process of many threads can hang the child before its exec";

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

// How the sources of many copies at once compare: all of one last-write time, each of its own
// time (later by rank), or each of its own file version (2.rank) at one time.
enum class SourcesDiffer { kNot, kByTime, kByVersion };

const std::pair<const char*, SourcesDiffer> kParallelRows[] = {
    {"OfEqualTime", SourcesDiffer::kNot},
    {"OfDifferentTimes", SourcesDiffer::kByTime},
    {"OfDifferentVersions", SourcesDiffer::kByVersion},
};

// The sources of a round, by rank, and the bytes of each and of the old file2 (rank -1).
struct ParallelRound {
    TempDir dir;
    std::string target = dir.File("app.dat");
    std::vector<std::string> sources;
    std::vector<Bytes> contents;  // of the sources, by rank
    Bytes old_target;

    // The rank of the file whose bytes these are: -1 for the old file2, -2 for none.
    [[nodiscard]] int RankOf(const Bytes& bytes) const {
        if (bytes == old_target) {
            return -1;
        }
        const auto found = std::find(contents.begin(), contents.end(), bytes);
        return found == contents.end() ? -2 : static_cast<int>(found - contents.begin());
    }
};

::testing::AssertionResult WriteRound(ParallelRound& round, SourcesDiffer differ, int copies) {
    constexpr std::size_t kBytes = 3000;
    const bool by_version = differ == SourcesDiffer::kByVersion;
    const bool written = by_version ? WriteImageFile(round.target, VersionedDll({1, 0, 0, 0}), kEarlier)
                                    : WriteBytes(round.target, Pattern(kBytes, 0)) &&
                                          quorsel::testing::SetLastWriteTime(round.target, kEarlier);
    if (!written) {
        return ::testing::AssertionFailure() << "cannot write file2";
    }
    round.old_target = ReadBytes(round.target);
    for (int rank = 0; rank < copies; ++rank) {
        round.sources.push_back(round.dir.File("new-" + std::to_string(rank) + ".dat"));
        const std::string& source = round.sources.back();
        const std::int64_t time = differ == SourcesDiffer::kByTime ? kLater + rank : kLater;
        const bool source_written =
            by_version ? WriteImageFile(source, VersionedDll({2, static_cast<std::uint16_t>(rank), 0, 0}), time)
                       : WriteBytes(source, Pattern(kBytes + static_cast<std::size_t>(rank),
                                                    static_cast<std::uint8_t>(rank + 1))) &&
                             quorsel::testing::SetLastWriteTime(source, time);
        if (!source_written) {
            return ::testing::AssertionFailure() << "cannot write " << source;
        }
        round.contents.push_back(ReadBytes(source));
    }
    return ::testing::AssertionSuccess();
}

class ParallelCopies : public ::testing::TestWithParam<std::size_t> {};

// Many copies started at once onto one file2: whatever file2 holds afterwards is the copy of a
// run that answered 1, a run that answered 0 was refused as the file in use, and no name is left
// or lost. Where the sources differ, a run that answered 1 replaced the file2 it compared, which
// was older: file2, read all the while, never goes back to a file older than one it held, and
// ends as the newest of the runs that answered 1. Under an emulator, two rounds show the same on
// that architecture; the interleavings themselves are rows of the copy's seam table and of the
// copy after the comparison.
TEST_P(ParallelCopies, LeaveTheCopyOfARunThatAnsweredOneAndNeverGoBack) {
    constexpr int kCopies = 40;
    const SourcesDiffer differ = kParallelRows[GetParam()].second;
    if (quorsel::testing::UnderEmulator()) {
        GTEST_SKIP() << kEmulatorForksFromThreads;
    }
    constexpr int kRounds = 24;
    for (int round_number = 0; round_number < kRounds && !::testing::Test::HasFailure(); ++round_number) {
        SCOPED_TRACE("round " + std::to_string(round_number + 1));
        ParallelRound round;
        ASSERT_TRUE(WriteRound(round, differ, kCopies));

        std::atomic<bool> copying{true};
        int newest_held = -1;
        std::string went_back;
        std::thread reader([&] {
            do {
                const int rank = round.RankOf(ReadBytes(round.target));
                if (went_back.empty() && (rank == -2 || (differ != SourcesDiffer::kNot && rank < newest_held))) {
                    went_back =
                        "file2 held rank " + std::to_string(rank) + " after rank " + std::to_string(newest_held);
                }
                newest_held = std::max(newest_held, rank);
            } while (copying);
        });
        const std::vector<CommandOutcome> outcomes = CopyAllAtOnce(round.sources, round.target);
        copying = false;
        reader.join();
        EXPECT_EQ(went_back, "");

        const int final_rank = round.RankOf(ReadBytes(round.target));
        int newest_answering_one = -1;
        for (std::size_t rank = 0; rank < outcomes.size(); ++rank) {
            const CommandOutcome& outcome = outcomes[rank];
            // Later than the file2 it compared, earlier, the same time as a copy that landed
            // first, or refused because file2 changed since it compared it.
            EXPECT_TRUE(outcome.exit_status == 1 || outcome.exit_status == 2 || outcome.exit_status == 3 ||
                        (outcome.exit_status == 0 && outcome.standard_output == kSharingViolationOutput))
                << "run " << rank << ": " << outcome.exit_status << ": " << outcome.standard_output;
            EXPECT_EQ(outcome.standard_error, "");
            if (outcome.exit_status == 1) {
                newest_answering_one = static_cast<int>(rank);
            }
            if (final_rank == static_cast<int>(rank)) {
                EXPECT_EQ(outcome.exit_status, 1) << "file2 holds the copy of run " << rank;
            }
        }
        EXPECT_GE(final_rank, 0) << "file2 holds no run's copy";
        if (differ != SourcesDiffer::kNot) {
            EXPECT_EQ(final_rank, newest_answering_one) << "a run that answered 1 replaced a newer file2";
        }
        EXPECT_EQ(SnapshotDirectory(round.dir.Path()).size(), std::size_t{kCopies + 1}) << "a name was left or lost";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ParallelCopies, ::testing::Range(std::size_t{0}, std::size(kParallelRows)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kParallelRows[info.param].first);
                         });

TEST(CopyCommand, ConcurrentCopiesOntoOneFileLeaveOneWholeCopy) {
    if (quorsel::testing::UnderEmulator()) {
        GTEST_SKIP() << kEmulatorForksFromThreads;
    }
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
