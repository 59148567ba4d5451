// The command line end to end: each build of quorsel (the Linux command, and the Windows
// programs under Wine) on the same real PE files, its exit status and the exact bytes it writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32.h"
#include "tests/support/command_builds.h"
#include "tests/support/command_outputs.h"
#include "tests/support/files.h"
#include "tests/support/image_format.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::BuildExecutable;
using quorsel::testing::BuildName;
using quorsel::testing::CommandOutcome;
using quorsel::testing::ErrorOutput;
using quorsel::testing::ImageSpec;
using quorsel::testing::ReadBytes;
using quorsel::testing::RunBuild;
using quorsel::testing::RunQuorsel;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::SnapshotDirectory;
using quorsel::testing::TempDir;
using quorsel::testing::VersionedDll;
using quorsel::testing::VersionParts;
using quorsel::testing::VersionSpec;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::kUsageOutput;

// A file with no version resource: a DLL whose only resource is a manifest.
ImageSpec UnversionedDll() {
    ImageSpec spec;
    spec.resources.push_back(quorsel::testing::OtherResource(quorsel::testing::kResourceTypeManifest, 1,
                                                             quorsel::testing::Bytes(40, std::byte{'x'})));
    return spec;
}

// The same table for every build: one of them, as the test's parameter. No file is named like
// one of Wine's built-in DLLs (version.dll, msvcp140.dll, ...): Wine answers for its own.
class CommandLine : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        if (const std::string missing = quorsel::testing::MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
    }

    static void ExpectOutcome(const std::vector<std::string>& arguments, int exit_status, const std::string& output) {
        const CommandOutcome outcome = RunBuild(GetParam(), arguments);
        EXPECT_EQ(outcome.exit_status, exit_status);
        EXPECT_EQ(outcome.standard_output, output);
        EXPECT_EQ(outcome.standard_error, "");
    }

    // The text of the system that the build runs on: on Windows the texts are the system's own.
    static std::string ErrorText(DWORD code) { return ErrorOutput(GetParam(), code); }

    // The second file cannot be replaced: one error text, exit status 0, and nothing changed.
    static void ExpectCopyRefused(const std::string& second) {
        const std::string directory = std::filesystem::path(second).parent_path().string();
        const std::string newer = directory + "/new.dll";
        ASSERT_TRUE(WriteImageFile(newer, VersionedDll({2, 0, 0, 0}), kLater));
        const auto before = SnapshotDirectory(directory);
        ExpectOutcome({newer, second, "/copy"}, 0, ErrorText(ERROR_ACCESS_DENIED));
        EXPECT_EQ(SnapshotDirectory(directory), before);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, CommandLine, ::testing::ValuesIn(quorsel::testing::BuildsOfThisProgram()),
                         [](const ::testing::TestParamInfo<Build>& info) { return BuildName(info.param); });

TEST_P(CommandLine, FewerThanTwoPathsPrintTheUsage) {
    ExpectOutcome({}, 0, kUsageOutput);
    // A single path is not even looked at.
    ExpectOutcome({"/no/such/file"}, 0, kUsageOutput);
    ExpectOutcome({""}, 0, kUsageOutput);
}

TEST_P(CommandLine, MissingFilesAreReportedOnceAsNotFound) {
    TempDir dir;
    const std::string present = dir.File("present.dll");
    ASSERT_TRUE(WriteImageFile(present, VersionedDll({1, 0, 0, 0}), kEarlier));
    const std::string missing = dir.File("missing.dll");
    const std::string below_a_file = present + "/inside";
    const std::string looping = dir.File("loop");
    ASSERT_EQ(::symlink(looping.c_str(), looping.c_str()), 0);

    const struct {
        std::string name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"neither exists", {missing, dir.File("also-missing.dll")}},
        {"file1 missing", {missing, present}},
        {"file2 missing", {present, missing}},
        {"file2 missing with a copy request", {present, missing, "/copy"}},
        // Whatever the reason, the text is that of a file not found.
        {"path below a file", {below_a_file, present}},
        {"symbolic link loop", {present, looping}},
        {"empty path", {"", present}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ExpectOutcome(test.arguments, 0, ErrorText(ERROR_FILE_NOT_FOUND));
    }
}

struct VersionCase {
    const char* name;
    VersionParts first;
    VersionParts second;
    int exit_status;
};

TEST_P(CommandLine, FileVersionsDecideWhateverTheLastWriteTimes) {
    const VersionCase cases[] = {
        {"major decides", {2, 0, 0, 0}, {1, 9, 9, 9}, 1},
        {"revision compares as a number", {1, 2, 3, 4}, {1, 2, 3, 10}, 2},
        {"minor before build", {1, 3, 0, 0}, {1, 2, 65535, 65535}, 1},
        {"build before revision", {1, 2, 3, 0}, {1, 2, 4, 0}, 2},
        {"parts are unsigned", {0x8000, 0, 0, 0}, {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}, 1},
        {"revision top bit", {1, 1, 1, 1}, {1, 1, 1, 0x8000}, 2},
        {"equal", {5, 6, 7, 8}, {5, 6, 7, 8}, 3},
        {"zero", {0, 0, 0, 0}, {0, 0, 0, 0}, 3},
    };
    TempDir dir;
    for (const bool first_is_pe32_plus : {false, true}) {
        for (const VersionCase& test : cases) {
            SCOPED_TRACE(std::string(test.name) + (first_is_pe32_plus ? " (PE32+ against PE32)" : ""));
            const std::string first = dir.File("first.dll");
            const std::string second = dir.File("second.dll");
            // The last-write times point the other way, and must not matter.
            ASSERT_TRUE(WriteImageFile(first, VersionedDll(test.first, first_is_pe32_plus),
                                       test.exit_status == 1 ? kEarlier : kLater));
            ASSERT_TRUE(WriteImageFile(second, VersionedDll(test.second), test.exit_status == 1 ? kLater : kEarlier));
            ExpectOutcome({first, second}, test.exit_status, "");
        }
    }
}

// 16-bit NE images carry their version as PE images do, in either block format, and compare
// by it against each other and against PE images; one without a version compares by time.
TEST_P(CommandLine, NeImagesCompareByTheirVersion) {
    using quorsel::testing::BlockFormat;
    using quorsel::testing::NeImageSpec;
    TempDir dir;
    struct Image {
        std::string name;
        quorsel::testing::Bytes bytes;
    };
    const auto ne = [](VersionParts version, BlockFormat format, std::uint16_t alignment_shift = 4) {
        NeImageSpec spec = quorsel::testing::VersionedNeDll(version, format);
        spec.alignment_shift = alignment_shift;
        return quorsel::testing::BuildNeImage(spec);
    };
    // A version resource under ID 2, which the platform does not look for.
    NeImageSpec other_id = quorsel::testing::VersionedNeDll({9, 0, 0, 0});
    other_id.resources.front().id = quorsel::testing::NeIntegerId(2);
    // A version resource whose length runs past the end of the file, which still holds it.
    quorsel::testing::NeImageLayout layout;
    quorsel::testing::Bytes long_resource =
        quorsel::testing::BuildNeImage(quorsel::testing::VersionedNeDll({3, 0, 0, 0}), &layout);
    quorsel::testing::PutU16(long_resource, layout.version_record + quorsel::testing::format::NeNameInfo::rnLength,
                             0xFFFF);
    const struct {
        const char* name;
        Image first;
        Image second;
        int exit_status;
        bool by_version;  // else by time, the first file the later
    } cases[] = {
        {"16-bit blocks",
         {"new.dll", ne({2, 0, 0, 0}, BlockFormat::SixteenBit)},
         {"old.dll", ne({1, 9, 9, 9}, BlockFormat::SixteenBit)},
         1,
         true},
        {"a 32-bit block against a 16-bit one",
         {"old.drv", ne({1, 2, 3, 4}, BlockFormat::ThirtyTwoBit)},
         {"new.drv", ne({1, 2, 3, 10}, BlockFormat::SixteenBit)},
         2,
         true},
        {"shifts 0 and 9",
         {"same.exe", ne({4, 0, 0, 0}, BlockFormat::SixteenBit, 0)},
         {"also-same.exe", ne({4, 0, 0, 0}, BlockFormat::SixteenBit, 9)},
         3,
         true},
        {"NE against PE",
         {"ne.dll", ne({5, 0, 0, 0}, BlockFormat::SixteenBit)},
         {"pe.dll", quorsel::testing::BuildImage(VersionedDll({4, 9, 0, 0}))},
         1,
         true},
        {"PE against NE",
         {"pe.dll", quorsel::testing::BuildImage(VersionedDll({4, 9, 0, 0}, true))},
         {"ne.dll", ne({5, 0, 0, 0}, BlockFormat::ThirtyTwoBit)},
         2,
         true},
        {"a resource longer than the file",
         {"long.dll", long_resource},
         {"old.dll", ne({2, 0, 0, 0}, BlockFormat::SixteenBit)},
         1,
         true},
        {"a version under ID 2 alone",
         {"other-id.dll", quorsel::testing::BuildNeImage(other_id)},
         {"versioned.dll", ne({1, 0, 0, 0}, BlockFormat::SixteenBit)},
         1,
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string first = dir.File(test.first.name);
        const std::string second = dir.File(test.second.name);
        ASSERT_TRUE(WriteBytes(first, test.first.bytes));
        ASSERT_TRUE(WriteBytes(second, test.second.bytes));
        // Where the versions decide, the last-write times point the other way.
        const bool first_later = !test.by_version || test.exit_status != 1;
        ASSERT_TRUE(SetLastWriteTime(first, first_later ? kLater : kEarlier));
        ASSERT_TRUE(SetLastWriteTime(second, first_later ? kEarlier : kLater));
        ExpectOutcome({first, second}, test.exit_status, "");
    }
}

TEST_P(CommandLine, EqualFileVersionsAreTheSameWhateverElseDiffers) {
    TempDir dir;
    VersionSpec first_version;
    first_version.file_version = {3, 1, 4, 1};
    first_version.product_version = {9, 0, 0, 0};
    first_version.file_date_ms = 0x01D00000;
    VersionSpec second_version;
    second_version.file_version = {3, 1, 4, 1};
    second_version.product_version = {1, 0, 0, 0};
    second_version.with_string_table = false;
    ImageSpec first_spec;
    first_spec.pe32_plus = true;
    first_spec.machine = quorsel::testing::kMachineArm64;
    first_spec.resources.push_back(
        quorsel::testing::VersionResource(first_version, quorsel::testing::kLanguageNeutral));
    ImageSpec second_spec;
    second_spec.dll = false;
    second_spec.resources.push_back(
        quorsel::testing::VersionResource(second_version, quorsel::testing::kLanguageGerman));
    const std::string first = dir.File("first.exe");
    const std::string second = dir.File("second.exe");
    ASSERT_TRUE(WriteImageFile(first, first_spec, kLater));
    ASSERT_TRUE(WriteImageFile(second, second_spec, kEarlier));
    ExpectOutcome({first, second}, 3, "");
    ExpectOutcome({second, first}, 3, "");
}

TEST_P(CommandLine, WithoutBothVersionsTheLastWriteTimesDecide) {
    TempDir dir;
    const std::string versioned_new = dir.File("versioned-new.dll");
    const std::string versioned_old = dir.File("versioned-old.dll");
    const std::string plain = dir.File("plain.dll");
    const std::string text = dir.File("notes.txt");
    const std::string empty = dir.File("empty");
    ASSERT_TRUE(WriteImageFile(versioned_new, VersionedDll({9, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(versioned_old, VersionedDll({1, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(plain, UnversionedDll(), kLater));
    ASSERT_TRUE(WriteBytes(text, quorsel::testing::Bytes(100, std::byte{'a'})));
    ASSERT_TRUE(SetLastWriteTime(text, kEarlier, 500));
    ASSERT_TRUE(WriteBytes(empty, {}));
    ASSERT_TRUE(SetLastWriteTime(empty, kEarlier, 400));

    const struct {
        const char* name;
        std::string first;
        std::string second;
        int exit_status;
    } cases[] = {
        {"versioned against unversioned, later", plain, versioned_new, 1},
        {"versioned against unversioned, earlier", versioned_new, plain, 2},
        {"two unversioned", text, plain, 2},
        {"100 ns apart", text, empty, 1},
        {"versioned against a text file", versioned_old, text, 2},
        {"a directory compares by time", dir.Path(), text, 1},  // made after the files
    };
    ASSERT_TRUE(SetLastWriteTime(dir.Path(), kLater + 1));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ExpectOutcome({test.first, test.second}, test.exit_status, "");
    }
}

// Sizes and times past 32 bits, which a 32-bit build without 64-bit file offsets and times
// fails on (stat gives EOVERFLOW): sparse files of 3 and 5 GiB, and a last-write time after
// 2038, compared and copied with its nanoseconds.
TEST_P(CommandLine, FilesOfManyGigabytesAndTimesAfter2038AnswerAsAnyOther) {
    constexpr std::int64_t k1960 = -315'619'200;   // 1960-01-01
    constexpr std::int64_t k2030 = 1'893'456'000;  // 2030-01-01
    constexpr std::int64_t k2040 = 2'208'988'800;  // 2040-01-01, past the 32-bit time_t
    constexpr long kNanoseconds = 123'456'700;     // a whole number of the platform's 100 ns
    TempDir dir;
    const std::string large_image = dir.File("large.dll");  // its version resource beyond 3 GiB
    ImageSpec large_spec = VersionedDll({2, 0, 0, 0});
    large_spec.padding_before_resources = std::uint64_t{3} << 30;
    ASSERT_TRUE(WriteImageFile(large_image, large_spec, kEarlier));
    // Its version resource near the start, with 3 GiB of zeros after the image.
    const std::string long_image = dir.File("long.dll");
    ASSERT_TRUE(WriteImageFile(long_image, VersionedDll({2, 0, 0, 0}), kEarlier));
    ASSERT_EQ(::truncate(long_image.c_str(), off_t{3} << 30), 0);
    ASSERT_TRUE(SetLastWriteTime(long_image, kEarlier));
    const std::string small_image = dir.File("small.dll");
    ASSERT_TRUE(WriteImageFile(small_image, VersionedDll({1, 0, 0, 0}), kLater));
    const std::string large_file = dir.File("large.bin");  // 5 GiB without a version
    ASSERT_TRUE(WriteBytes(large_file, quorsel::testing::Bytes(100, std::byte{'a'})));
    ASSERT_EQ(::truncate(large_file.c_str(), off_t{5} << 30), 0);
    ASSERT_TRUE(SetLastWriteTime(large_file, kLater));
    const std::string small_file = dir.File("small.txt");
    ASSERT_TRUE(WriteBytes(small_file, quorsel::testing::Bytes(10, std::byte{'b'})));
    ASSERT_TRUE(SetLastWriteTime(small_file, kEarlier));
    const std::string in_2040 = dir.File("2040.txt");
    ASSERT_TRUE(WriteBytes(in_2040, quorsel::testing::Pattern(3000)));
    ASSERT_TRUE(SetLastWriteTime(in_2040, k2040, kNanoseconds));
    if (const struct stat status = quorsel::testing::StatusOf(in_2040);
        status.st_mtim.tv_sec != k2040 || status.st_mtim.tv_nsec != kNanoseconds) {
        GTEST_SKIP() << "the temporary folder's file system keeps no last-write time after 2038 to the nanosecond";
    }
    const std::string in_1960 = dir.File("1960.txt");
    ASSERT_TRUE(WriteBytes(in_1960, quorsel::testing::Bytes(10, std::byte{'c'})));
    ASSERT_TRUE(SetLastWriteTime(in_1960, k1960));
    const std::string in_2030 = dir.File("2030.txt");
    ASSERT_TRUE(WriteBytes(in_2030, quorsel::testing::Bytes(10, std::byte{'d'})));
    ASSERT_TRUE(SetLastWriteTime(in_2030, k2030));

    // The 32-bit Windows program's version service reaches no version resource 2 GiB or more
    // into the file: it finds no version there, and the last-write times decide. One nearer the
    // start it reads, however long the file.
    const bool maps_into_32_bits = GetParam() == Build::WindowsX86;
    const struct {
        const char* name;
        std::string first;
        std::string second;
        int exit_status;
        int exit_status_by_time;  // for the 32-bit Windows program
    } cases[] = {
        {"a 3 GiB image newer by version", large_image, small_image, 1, 2},
        {"a 3 GiB image older by version", small_image, large_image, 2, 1},
        {"a 3 GiB image with its resource at the start", long_image, small_image, 1, 1},
        {"a 5 GiB file newer by time", large_file, small_file, 1, 1},
        {"a 5 GiB file older by time", small_file, large_file, 2, 2},
        {"2040 against 1960", in_2040, in_1960, 1, 1},
        {"2030 against 2040", in_2030, in_2040, 2, 2},
        {"2040 against itself", in_2040, in_2040, 3, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ExpectOutcome({test.first, test.second}, maps_into_32_bits ? test.exit_status_by_time : test.exit_status, "");
    }

    // The copy of the 2040 file keeps its bytes and its last-write time to the nanosecond.
    ExpectOutcome({in_2040, in_2030, "/copy"}, 1, "");
    EXPECT_EQ(ReadBytes(in_2030), ReadBytes(in_2040));
    const struct stat copied = quorsel::testing::StatusOf(in_2030);
    EXPECT_EQ(copied.st_mtim.tv_sec, k2040);
    EXPECT_EQ(copied.st_mtim.tv_nsec, kNanoseconds);
    ExpectOutcome({in_2040, in_2030}, 3, "");
}

TEST_P(CommandLine, EqualLastWriteTimesAreTheSame) {
    TempDir dir;
    const std::string first = dir.File("first");
    const std::string second = dir.File("second");
    ASSERT_TRUE(WriteImageFile(first, UnversionedDll(), kEarlier));
    ASSERT_TRUE(WriteBytes(second, quorsel::testing::Bytes(3)));
    ASSERT_TRUE(SetLastWriteTime(second, kEarlier));
    ExpectOutcome({first, second}, 3, "");
    // Same version with different times, and the same path twice.
    const std::string versioned = dir.File("versioned.dll");
    ASSERT_TRUE(WriteImageFile(versioned, VersionedDll({1, 2, 3, 4}), kLater));
    ExpectOutcome({versioned, versioned}, 3, "");
    ExpectOutcome({first, first}, 3, "");
    ExpectOutcome({dir.Path(), dir.Path()}, 3, "");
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
    const ImageSpec no_version;  // an image without resources: its last-write time decides
    ImageSpec no_version_larger;
    no_version_larger.pe32_plus = true;
    const CopyCase cases[] = {
        {"newer by version",
         VersionedDll({2, 0, 0, 0}),
         kEarlier,
         VersionedDll({1, 9, 9, 9}),
         kLater,
         {"/copy"},
         1,
         true},
        {"newer by last-write time", no_version_larger, kLater, no_version, kEarlier, {"/copy"}, 1, true},
        {"newer by version, PE32+ over PE32",
         VersionedDll({1, 0, 0, 1}, true),
         kEarlier,
         VersionedDll({1, 0, 0, 0}),
         kEarlier,
         {"/copy"},
         1,
         true},
        {"any third argument requests the copy",
         VersionedDll({3, 0, 0, 0}),
         kEarlier,
         VersionedDll({2, 0, 0, 0}),
         kEarlier,
         {""},
         1,
         true},
        {"older by version",
         VersionedDll({1, 9, 9, 9}),
         kLater,
         VersionedDll({2, 0, 0, 0}),
         kEarlier,
         {"/copy"},
         2,
         false},
        {"older by last-write time", no_version_larger, kEarlier, no_version, kLater, {"/copy"}, 2, false},
        {"same version",
         VersionedDll({4, 1, 0, 0}, true),
         kLater,
         VersionedDll({4, 1, 0, 0}),
         kEarlier,
         {"/copy"},
         3,
         false},
        {"same last-write time", no_version_larger, kEarlier, no_version, kEarlier, {"/copy"}, 3, false},
        {"newer without a copy request",
         VersionedDll({2, 0, 0, 0}),
         kEarlier,
         VersionedDll({1, 0, 0, 0}),
         kLater,
         {},
         1,
         false},
        {"newer with a fifth argument",
         VersionedDll({2, 0, 0, 0}),
         kEarlier,
         VersionedDll({1, 0, 0, 0}),
         kLater,
         {"/copy", "more"},
         1,
         false},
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

TEST_P(CommandLine, TheShippedExamplesCompareByVersion) {
    const std::string examples = std::string(QUORSEL_SOURCE_DIR) + "/examples/";
    ExpectOutcome({examples + "app-2.0.0.0.dll", examples + "app-1.9.9.9.dll"}, 1, "");
    ExpectOutcome({examples + "app-1.9.9.9.dll", examples + "app-2.0.0.0.dll"}, 2, "");
    ExpectOutcome({examples + "app-1.9.9.9.dll", examples + "app-1.9.9.9.dll"}, 3, "");
}

// Names in other scripts than the system's: the Windows programs' manifest makes their ANSI code
// page UTF-8, so that such a name reaches the file services whole (without it, "not found").
TEST_P(CommandLine, ComparesAndCopiesFilesNamedInOtherScripts) {
    TempDir dir;
    const std::string cyrillic = dir.File("\u0444\u0430\u0439\u043b.dll");  // файл.dll
    const std::string cjk = dir.File("\u65e5\u672c.dll");                   // 日本.dll
    ASSERT_TRUE(WriteImageFile(cyrillic, VersionedDll({2, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(cjk, VersionedDll({1, 9, 9, 9}), kLater));
    ExpectOutcome({cyrillic, cjk}, 1, "");
    ExpectOutcome({cjk, cyrillic}, 2, "");
    ExpectOutcome({cyrillic, cjk, "/copy"}, 1, "");
    EXPECT_EQ(ReadBytes(cjk), ReadBytes(cyrillic));
    ExpectOutcome({cjk, cyrillic}, 3, "");
}

// Each build reads the version resource of each Windows program: the project's version.
TEST_P(CommandLine, ReadsTheVersionOfTheWindowsPrograms) {
    constexpr VersionParts kProjectVersion{QUORSEL_FILE_VERSION};
    VersionParts below = kProjectVersion;
    VersionParts above = kProjectVersion;
    above[3] = static_cast<std::uint16_t>(above[3] + 1);
    for (auto part = below.rbegin(); part != below.rend(); ++part) {
        if (*part != 0) {
            --*part;
            break;
        }
    }
    ASSERT_NE(below, kProjectVersion) << "version 0.0.0.0 has nothing below it";
    TempDir dir;
    const std::string same = dir.File("same.dll");
    const std::string older = dir.File("older.dll");
    const std::string newer = dir.File("newer.dll");
    // The last-write times say otherwise, and must not matter.
    ASSERT_TRUE(WriteImageFile(same, VersionedDll(kProjectVersion), kEarlier));
    ASSERT_TRUE(WriteImageFile(older, VersionedDll(below), kLater + 100));
    ASSERT_TRUE(WriteImageFile(newer, VersionedDll(above), kEarlier));
    std::vector<std::string> programs;
    for (const Build windows : {Build::WindowsX86, Build::WindowsX64}) {
        if (const std::string program = BuildExecutable(windows); std::filesystem::exists(program)) {
            programs.push_back(program);
        }
    }
    if (programs.empty()) {
        GTEST_SKIP() << "no Windows program is built here";
    }
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        ExpectOutcome({program, same}, 3, "");
        ExpectOutcome({program, older}, 1, "");
        ExpectOutcome({program, newer}, 2, "");
    }
    // Two Windows programs, or two copies of the one built, each its own file with its own
    // last-write time: only their versions can make them the same.
    std::vector<std::string> copies;
    for (std::size_t index = 0; index < std::max<std::size_t>(programs.size(), 2); ++index) {
        copies.push_back(dir.File("program-" + std::to_string(index) + ".exe"));
        ASSERT_TRUE(WriteBytes(copies.back(), ReadBytes(programs[index % programs.size()])));
        ASSERT_TRUE(SetLastWriteTime(copies.back(), kEarlier + static_cast<std::int64_t>(1000 * index)));
    }
    ExpectOutcome({copies.front(), copies.back()}, 3, "");
    ExpectOutcome({copies.back(), copies.front()}, 3, "");
}

TEST_P(CommandLine, AFailedWriteOfTheOutputChangesNothing) {
    TempDir dir;
    const std::string missing = dir.File("missing");
    quorsel::testing::RunOptions full_disk;
    full_disk.standard_output_file = "/dev/full";
    quorsel::testing::RunOptions closed_pipe;
    closed_pipe.standard_output_pipe_closed = true;
    quorsel::testing::RunOptions no_output;
    no_output.close_standard_output = true;
    // A log that has reached the file-size limit: the write's signal must not end the process.
    constexpr std::size_t kLogBytes = 1000;
    const std::string log = dir.File("build.log");
    ASSERT_TRUE(WriteBytes(log, quorsel::testing::Pattern(kLogBytes, 1)));
    quorsel::testing::RunOptions log_at_limit;
    log_at_limit.standard_output_file = log;
    log_at_limit.file_size_limit = kLogBytes;
    struct Case {
        const char* name;
        quorsel::testing::RunOptions options;
    };
    std::vector<Case> cases = {
        {"full disk", full_disk}, {"closed pipe", closed_pipe}, {"no standard output", no_output}};
    // A file-size limit is the Unix process's, with no Windows counterpart: under Wine its signal
    // reaches Wine's own loader, which the 32-bit one leaves to end the process.
    if (GetParam() == Build::Linux) {
        cases.push_back({"a log at the file-size limit", log_at_limit});
    }
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {missing, missing}}) {
            const auto outcome = RunBuild(GetParam(), arguments, test.options);
            EXPECT_EQ(outcome.signal, 0);
            EXPECT_EQ(outcome.exit_status, 0);
            EXPECT_EQ(outcome.standard_error, "");
        }
    }
    EXPECT_EQ(quorsel::testing::ReadBytes(log), quorsel::testing::Pattern(kLogBytes, 1));
}

}  // namespace
