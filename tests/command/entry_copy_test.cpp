// The command line end to end, its copy: each build of quorsel replaces the second file with the
// first exactly when the first is the newer and a copy is asked for, and refuses what it cannot
// replace.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/command_line.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::CommandLine;
using quorsel::testing::ImageSpec;
using quorsel::testing::ReadBytes;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::SnapshotDirectory;
using quorsel::testing::TempDir;
using quorsel::testing::VersionedDll;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

using quorsel::testing::kEarlier;
using quorsel::testing::kLater;

struct CopyCase {
    const char* name;
    ImageSpec first;
    std::int64_t first_last_write;
    ImageSpec second;
    std::int64_t second_last_write;
    std::vector<std::string> more_arguments;  // after the two paths
    int exit_status;
    bool copied;
};

TEST_P(CommandLine, TheCopyReplacesTheSecondFileExactlyWhenTheFirstIsNewer) {
    const ImageSpec no_version{};  // an image without resources: its last-write time decides
    ImageSpec no_version_larger;
    no_version_larger.pe32_plus = true;
    const CopyCase cases[] = {
        {.name = "newer by version",
         .first = VersionedDll({2, 0, 0, 0}),
         .first_last_write = kEarlier,
         .second = VersionedDll({1, 9, 9, 9}),
         .second_last_write = kLater,
         .more_arguments = {"/copy"},
         .exit_status = 1,
         .copied = true},
        {.name = "newer by last-write time",
         .first = no_version_larger,
         .first_last_write = kLater,
         .second = no_version,
         .second_last_write = kEarlier,
         .more_arguments = {"/copy"},
         .exit_status = 1,
         .copied = true},
        {.name = "newer by version, PE32+ over PE32",
         .first = VersionedDll({1, 0, 0, 1}, true),
         .first_last_write = kEarlier,
         .second = VersionedDll({1, 0, 0, 0}),
         .second_last_write = kEarlier,
         .more_arguments = {"/copy"},
         .exit_status = 1,
         .copied = true},
        {.name = "any third argument requests the copy",
         .first = VersionedDll({3, 0, 0, 0}),
         .first_last_write = kEarlier,
         .second = VersionedDll({2, 0, 0, 0}),
         .second_last_write = kEarlier,
         .more_arguments = {""},
         .exit_status = 1,
         .copied = true},
        {.name = "older by version",
         .first = VersionedDll({1, 9, 9, 9}),
         .first_last_write = kLater,
         .second = VersionedDll({2, 0, 0, 0}),
         .second_last_write = kEarlier,
         .more_arguments = {"/copy"},
         .exit_status = 2,
         .copied = false},
        {.name = "older by last-write time",
         .first = no_version_larger,
         .first_last_write = kEarlier,
         .second = no_version,
         .second_last_write = kLater,
         .more_arguments = {"/copy"},
         .exit_status = 2,
         .copied = false},
        {.name = "same version",
         .first = VersionedDll({4, 1, 0, 0}, true),
         .first_last_write = kLater,
         .second = VersionedDll({4, 1, 0, 0}),
         .second_last_write = kEarlier,
         .more_arguments = {"/copy"},
         .exit_status = 3,
         .copied = false},
        {.name = "same last-write time",
         .first = no_version_larger,
         .first_last_write = kEarlier,
         .second = no_version,
         .second_last_write = kEarlier,
         .more_arguments = {"/copy"},
         .exit_status = 3,
         .copied = false},
        {.name = "newer without a copy request",
         .first = VersionedDll({2, 0, 0, 0}),
         .first_last_write = kEarlier,
         .second = VersionedDll({1, 0, 0, 0}),
         .second_last_write = kLater,
         .more_arguments = {},
         .exit_status = 1,
         .copied = false},
        {.name = "newer with a fifth argument",
         .first = VersionedDll({2, 0, 0, 0}),
         .first_last_write = kEarlier,
         .second = VersionedDll({1, 0, 0, 0}),
         .second_last_write = kLater,
         .more_arguments = {"/copy", "more"},
         .exit_status = 1,
         .copied = false},
    };
    for (const CopyCase& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const std::string first = dir.File("new.dll");
        const std::string second = dir.File("old.dll");
        ASSERT_TRUE(WriteImageFile(first, test.first, test.first_last_write));
        ASSERT_TRUE(WriteImageFile(second, test.second, test.second_last_write));
        ASSERT_NE(ReadBytes(first), ReadBytes(second));
        const auto before = SnapshotDirectory(dir.Path());
        std::vector<std::string> arguments = {first, second};
        arguments.insert(arguments.end(), test.more_arguments.begin(), test.more_arguments.end());

        ExpectOutcome(arguments, test.exit_status, "");
        auto expected = before;
        if (test.copied) {
            expected["old.dll"] = expected.at("new.dll");  // the same bytes, mode and last-write time
        }
        EXPECT_EQ(SnapshotDirectory(dir.Path()), expected);
        if (test.copied) {
            EXPECT_EQ(ReadBytes(second), ReadBytes(first));
        }

        // Once copied, the two are the same, whichever way the first run decided.
        ExpectOutcome(arguments, test.copied ? 3 : test.exit_status, "");
    }
    // Newer by last-write time, for want of versions, copies just the same.
    TempDir dir;
    const std::string later = dir.File("later.txt");
    const std::string earlier = dir.File("earlier.txt");
    ASSERT_TRUE(WriteBytes(later, quorsel::testing::Pattern(5000)));
    ASSERT_TRUE(SetLastWriteTime(later, kLater));
    ASSERT_TRUE(WriteBytes(earlier, quorsel::testing::Bytes(3)));
    ASSERT_TRUE(SetLastWriteTime(earlier, kEarlier));
    ExpectOutcome({later, earlier, "/copy"}, 1, "");
    EXPECT_EQ(ReadBytes(earlier), ReadBytes(later));
    ExpectOutcome({later, earlier}, 3, "");
}

TEST_P(CommandLine, ADirectoryAsTheSecondFileIsNotReplaced) {
    TempDir dir;
    const std::string folder = dir.File("folder.dll");
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(WriteBytes(folder + "/inside", quorsel::testing::Bytes(10)));
    ASSERT_TRUE(SetLastWriteTime(folder, kEarlier));  // a directory has no version, so its time decides
    ASSERT_NO_FATAL_FAILURE(ExpectCopyRefused(folder));
}

TEST_P(CommandLine, AReadOnlySecondFileIsNotReplaced) {
    TempDir dir;
    const std::string read_only = dir.File("read-only.dll");
    ASSERT_TRUE(WriteImageFile(read_only, VersionedDll({1, 0, 0, 0}), kEarlier));
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    // The read-only attribute stops root as well, under Wine too.
    ASSERT_NO_FATAL_FAILURE(ExpectCopyRefused(read_only));
}

TEST_P(CommandLine, ArgumentsAfterTheSecondPathAreIgnoredForTheAnswer) {
    TempDir dir;
    const std::string newer = dir.File("newer.dll");
    const std::string older = dir.File("older.dll");
    ASSERT_TRUE(WriteImageFile(newer, VersionedDll({2, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(older, VersionedDll({1, 0, 0, 0}), kLater));
    const auto before = quorsel::testing::ReadBytes(older);
    ExpectOutcome({newer, older, "/copy", "more"}, 1, "");
    ExpectOutcome({newer, older, "/copy", "more", "and more"}, 1, "");
    ExpectOutcome({older, newer, "x", "y", "z"}, 2, "");
    EXPECT_EQ(quorsel::testing::ReadBytes(older), before);
}

}  // namespace
