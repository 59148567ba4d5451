// The copy against another writer of file2 between the comparison and the copy: another copy
// that lands, a newer file moved over file2, file2 rewritten in place. The command runs in this
// process, held at the copy's first system call through the copy's table, where the other writer
// acts; each row checks the answer and what file2 holds afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "command/entry.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"
#include "tests/support/copy_seam.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::platform::UniqueFd;
using quorsel::testing::Bytes;
using quorsel::testing::Call;
using quorsel::testing::CallSeen;
using quorsel::testing::ReadBytes;
using quorsel::testing::Seam;
using quorsel::testing::TempDir;
using quorsel::testing::WriteBytes;

constexpr std::int64_t k2000 = 946'684'800;
constexpr std::int64_t k2020 = 1'577'836'800;
constexpr std::int64_t k2030 = 1'893'456'000;

// file2, the held run's file1 (newer than file2) and the other writer's file (newer still): by
// their last-write times (2000, 2020, 2030), or by their file versions (1.0, 2.0 and 3.0, all
// of one time, so that only the versions tell them apart).
struct Files {
    TempDir dir;
    std::string file2 = dir.File("app.dll");
    std::string held_file1 = dir.File("b.dll");
    std::string newest = dir.File("a.dll");
    Bytes newest_bytes;
};

enum class Ordered { kByTime, kByVersion };

::testing::AssertionResult WriteFiles(Files& files, Ordered ordered) {
    const bool by_time = ordered == Ordered::kByTime;
    const std::int64_t times[] = {by_time ? k2000 : k2020, k2020, by_time ? k2030 : k2020};
    const std::string* paths[] = {&files.file2, &files.held_file1, &files.newest};
    for (std::uint16_t index = 0; index < 3; ++index) {
        const bool written =
            by_time
                ? WriteBytes(*paths[index], quorsel::testing::Pattern(3000 + index, static_cast<std::uint8_t>(index)))
                : quorsel::testing::WriteImageFile(
                      *paths[index], quorsel::testing::VersionedDll({static_cast<std::uint16_t>(index + 1), 0, 0, 0}),
                      times[index]);
        if (!written) {
            return ::testing::AssertionFailure() << "cannot write " << *paths[index];
        }
        if (const auto set = quorsel::testing::SetLastWriteTime(*paths[index], times[index]); !set) {
            return set;
        }
    }
    files.newest_bytes = ReadBytes(files.newest);
    return ::testing::AssertionSuccess();
}

// Runs quorsel file1 file2 /copy in this process; its exit status.
int RunCopy(const std::string& file1, const std::string& file2) {
    std::string program = "quorsel";
    std::string first = file1;
    std::string second = file2;
    std::string copy = "/copy";
    char* argv[] = {program.data(), first.data(), second.data(), copy.data(), nullptr};
    return RunCommand(4, argv);
}

// What the other writer does while the held run is between its comparison and its copy.
struct RaceRow {
    const char* name;
    Ordered ordered;
    std::function<void(const Files&)> other_writer;
};

// Another quorsel copies the newest file over file2, and answers 1.
void AnotherCopyLands(const Files& files) { EXPECT_EQ(RunCopy(files.newest, files.file2), 1); }

// The newest file, copied beside file2 and moved over it, as a program that saves it does.
void NewerFileMovedOver(const Files& files) {
    const std::string beside = files.dir.File("saved.tmp");
    std::error_code error;
    std::filesystem::copy_file(files.newest, beside, error);
    if (error || !quorsel::testing::SetLastWriteTime(beside, k2030) ||
        std::rename(beside.c_str(), files.file2.c_str()) != 0) {
        ADD_FAILURE() << "cannot move a newer file over file2";
    }
}

// file2 rewritten in place with the newest file's bytes and time, as cp does.
void RewrittenInPlace(const Files& files) {
    const UniqueFd writer(::open(files.file2.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!writer.IsOpen() || ::write(writer.Get(), files.newest_bytes.data(), files.newest_bytes.size()) !=
                                static_cast<ssize_t>(files.newest_bytes.size())) {
        ADD_FAILURE() << "cannot rewrite file2";
    }
    if (!quorsel::testing::SetLastWriteTime(files.file2, k2030)) {
        ADD_FAILURE() << "cannot set file2's time";
    }
}

const RaceRow kRaceRows[] = {
    {.name = "AnotherCopyLands_ByTime", .ordered = Ordered::kByTime, .other_writer = AnotherCopyLands},
    {.name = "AnotherCopyLands_ByVersion", .ordered = Ordered::kByVersion, .other_writer = AnotherCopyLands},
    {.name = "NewerFileMovedOver_ByTime", .ordered = Ordered::kByTime, .other_writer = NewerFileMovedOver},
    {.name = "NewerFileMovedOver_ByVersion", .ordered = Ordered::kByVersion, .other_writer = NewerFileMovedOver},
    {.name = "RewrittenInPlace_ByTime", .ordered = Ordered::kByTime, .other_writer = RewrittenInPlace},
    {.name = "RewrittenInPlace_ByVersion", .ordered = Ordered::kByVersion, .other_writer = RewrittenInPlace},
};

class CopyAfterTheComparison : public ::testing::TestWithParam<std::size_t> {};

// The held run compared file2 as it was; the other writer put a newer file2 since. The held run
// is refused as the file in use (status 0), and file2 holds the newer file.
TEST_P(CopyAfterTheComparison, ReplacesOnlyTheFileTwoThatWasCompared) {
    const RaceRow& row = kRaceRows[GetParam()];
    Files files;
    ASSERT_TRUE(WriteFiles(files, row.ordered));
    Seam seam;
    const std::string& held_file1 = files.held_file1;
    seam.Add({.matches =
                  [&held_file1](const CallSeen& seen) { return seen.call == Call::openat && seen.name == held_file1; },
              .before = [&files, &row] { row.other_writer(files); }});

    const int status = RunCopy(files.held_file1, files.file2);
    const DWORD error = GetLastError();
    EXPECT_TRUE(seam.AllDone()) << "the copy never opened its file1";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadBytes(files.file2), files.newest_bytes) << "file2 went back to an older file";
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files.dir.Path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.dll", "app.dll", "b.dll"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyAfterTheComparison, ::testing::Range(std::size_t{0}, std::size(kRaceRows)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kRaceRows[info.param].name);
                         });

}  // namespace
