// The command line end to end, its answer: each build of quorsel (the Linux command, and the
// Windows programs under Wine) on the same files, by file version where both have one, else by
// last-write time, whatever the files' sizes, times, names and kinds.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/command_line.h"
#include "tests/support/files.h"
#include "tests/support/image_format.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::CommandLine;
using quorsel::testing::ImageSpec;
using quorsel::testing::ReadBytes;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::TempDir;
using quorsel::testing::UnversionedDll;
using quorsel::testing::VersionedDll;
using quorsel::testing::VersionParts;
using quorsel::testing::VersionSpec;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

using quorsel::testing::kEarlier;
using quorsel::testing::kLater;

// One row of the version table. The status is the whole answer expected: 1 when the first file is
// the newer, 2 when the second is, 3 when neither is. The name only labels a failure.
struct VersionCase {
    const char* name;
    VersionParts first;
    VersionParts second;
    int exit_status;
};

// Each row writes both files, gives them last-write times that contradict the expected status, and
// runs the build under test once. A build that fell back to times would fail in every row: rows
// expecting 1 would get 2, and rows expecting 2 or 3 would get 1, since there the first file is
// the later.
TEST_P(CommandLine, FileVersionsDecideWhateverTheLastWriteTimes) {
    // The values are picked to break near-miss comparisons. Read as text, revision 10 would sort
    // before 4. Comparing the build ahead of the minor would put 1.2.65535.65535 over 1.3.0.0. As
    // a signed 16-bit part, 0x8000 is -32768, which would fall below 0x7FFF in the major and below
    // 1 in the revision.
    const VersionCase cases[] = {
        {.name = "major decides", .first = {2, 0, 0, 0}, .second = {1, 9, 9, 9}, .exit_status = 1},
        {.name = "revision compares as a number", .first = {1, 2, 3, 4}, .second = {1, 2, 3, 10}, .exit_status = 2},
        {.name = "minor before build", .first = {1, 3, 0, 0}, .second = {1, 2, 65535, 65535}, .exit_status = 1},
        {.name = "build before revision", .first = {1, 2, 3, 0}, .second = {1, 2, 4, 0}, .exit_status = 2},
        {.name = "parts are unsigned",
         .first = {0x8000, 0, 0, 0},
         .second = {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF},
         .exit_status = 1},
        {.name = "revision top bit", .first = {1, 1, 1, 1}, .second = {1, 1, 1, 0x8000}, .exit_status = 2},
        {.name = "equal", .first = {5, 6, 7, 8}, .second = {5, 6, 7, 8}, .exit_status = 3},
        {.name = "zero", .first = {0, 0, 0, 0}, .second = {0, 0, 0, 0}, .exit_status = 3},
    };
    // One folder serves all the rows: each pass overwrites first.dll and second.dll, so both must
    // be written and dated again before the build runs.
    TempDir dir;
    // Only the first file changes its format. The second pass sets a PE32+ image against a PE32
    // one, so the same version must be found through optional headers of two different layouts.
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
    // Gives the bytes of an NE DLL of this version. The resource table of an NE image counts
    // offsets and lengths in units of 1 << alignment_shift bytes: 16 bytes at the default shift of
    // 4, single bytes at shift 0 and 512 bytes at shift 9. A reader that assumed one fixed unit
    // would look for the version in the wrong place.
    const auto ne = [](VersionParts version, BlockFormat format, std::uint16_t alignment_shift = 4) {
        NeImageSpec spec = quorsel::testing::VersionedNeDll(version, format);
        spec.alignment_shift = alignment_shift;
        return quorsel::testing::BuildNeImage(spec);
    };
    // A version resource under ID 2, which the platform does not look for.
    NeImageSpec other_id = quorsel::testing::VersionedNeDll({9, 0, 0, 0});
    // Renumbers the image's first resource, the one that holds the version, and leaves its
    // contents alone, so that the ID is what hides it from the lookup.
    other_id.resources.front().id = quorsel::testing::NeIntegerId(2);
    // A version resource whose length runs past the end of the file, which still holds it.
    quorsel::testing::NeImageLayout layout;
    // The build also fills in layout, which the patch below needs to find the resource's record,
    // so it has to come first.
    quorsel::testing::Bytes long_resource =
        quorsel::testing::BuildNeImage(quorsel::testing::VersionedNeDll({3, 0, 0, 0}), &layout);
    quorsel::testing::PutU16(long_resource, layout.version_record + quorsel::testing::format::NeNameInfo::rnLength,
                             0xFFFF);
    // All the images are built in memory before the first run. Some names, such as old.dll and
    // ne.dll, recur from row to row, which is harmless because each row writes both its files
    // before comparing them.
    const struct {
        const char* name;
        Image first;
        Image second;
        int exit_status;
        bool by_version;  // else by time, the first file the later
    } cases[] = {
        {.name = "16-bit blocks",
         .first = {.name = "new.dll", .bytes = ne({2, 0, 0, 0}, BlockFormat::SixteenBit)},
         .second = {.name = "old.dll", .bytes = ne({1, 9, 9, 9}, BlockFormat::SixteenBit)},
         .exit_status = 1,
         .by_version = true},
        {.name = "a 32-bit block against a 16-bit one",
         .first = {.name = "old.drv", .bytes = ne({1, 2, 3, 4}, BlockFormat::ThirtyTwoBit)},
         .second = {.name = "new.drv", .bytes = ne({1, 2, 3, 10}, BlockFormat::SixteenBit)},
         .exit_status = 2,
         .by_version = true},
        {.name = "shifts 0 and 9",
         .first = {.name = "same.exe", .bytes = ne({4, 0, 0, 0}, BlockFormat::SixteenBit, 0)},
         .second = {.name = "also-same.exe", .bytes = ne({4, 0, 0, 0}, BlockFormat::SixteenBit, 9)},
         .exit_status = 3,
         .by_version = true},
        {.name = "NE against PE",
         .first = {.name = "ne.dll", .bytes = ne({5, 0, 0, 0}, BlockFormat::SixteenBit)},
         .second = {.name = "pe.dll", .bytes = quorsel::testing::BuildImage(VersionedDll({4, 9, 0, 0}))},
         .exit_status = 1,
         .by_version = true},
        {.name = "PE against NE",
         .first = {.name = "pe.dll", .bytes = quorsel::testing::BuildImage(VersionedDll({4, 9, 0, 0}, true))},
         .second = {.name = "ne.dll", .bytes = ne({5, 0, 0, 0}, BlockFormat::ThirtyTwoBit)},
         .exit_status = 2,
         .by_version = true},
        {.name = "a resource longer than the file",
         .first = {.name = "long.dll", .bytes = long_resource},
         .second = {.name = "old.dll", .bytes = ne({2, 0, 0, 0}, BlockFormat::SixteenBit)},
         .exit_status = 1,
         .by_version = true},
        {.name = "a version under ID 2 alone",
         .first = {.name = "other-id.dll", .bytes = quorsel::testing::BuildNeImage(other_id)},
         .second = {.name = "versioned.dll", .bytes = ne({1, 0, 0, 0}, BlockFormat::SixteenBit)},
         .exit_status = 1,
         .by_version = false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string first = dir.File(test.first.name);
        const std::string second = dir.File(test.second.name);
        ASSERT_TRUE(WriteBytes(first, test.first.bytes));
        ASSERT_TRUE(WriteBytes(second, test.second.bytes));
        // Where the versions decide, the last-write times point the other way.
        const bool first_later = !test.by_version || test.exit_status != 1;
        // The times are set after the writes, which would otherwise leave the present time on the
        // files. For a by_version row expecting 1 the first file is the earlier, so times alone
        // would answer 2; for one expecting 2 or 3 it is the later, so times alone would answer 1.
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
    // With no string table in the second file, the answer can't depend on version strings being
    // there; the numeric file version has to be enough.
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

// A version on one side alone must not count: plain.dll has none, yet its later time makes it
// newer than versioned-new.dll with 9.0.0.0. The files are written once and shared by all the
// rows, as a comparison without /copy leaves them unchanged.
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
    // With 500 ns here and 400 ns on the empty file, the two are one 100 ns step apart within the
    // same second. A build that compared whole seconds would answer 3 for that row instead of 1.
    ASSERT_TRUE(SetLastWriteTime(text, kEarlier, 500));
    ASSERT_TRUE(WriteBytes(empty, {}));
    ASSERT_TRUE(SetLastWriteTime(empty, kEarlier, 400));

    const struct {
        const char* name;
        std::string first;
        std::string second;
        int exit_status;
    } cases[] = {
        {.name = "versioned against unversioned, later", .first = plain, .second = versioned_new, .exit_status = 1},
        {.name = "versioned against unversioned, earlier", .first = versioned_new, .second = plain, .exit_status = 2},
        {.name = "two unversioned", .first = text, .second = plain, .exit_status = 2},
        {.name = "100 ns apart", .first = text, .second = empty, .exit_status = 1},
        {.name = "versioned against a text file", .first = versioned_old, .second = text, .exit_status = 2},
        {.name = "a directory compares by time",
         .first = dir.Path(),
         .second = text,
         .exit_status = 1},  // made after the files
    };
    // Creating a file in a directory updates the directory's own last-write time, so this comes
    // after the last file is made. A fixed time also keeps the row independent of the clock.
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
    // This is 1,234,567 steps of 100 ns, so a Windows program can carry it through its file times
    // without rounding. A value such as 123,456,789 would come back as 123,456,700 and fail the
    // check after the copy.
    constexpr long kNanoseconds = 123'456'700;     // a whole number of the platform's 100 ns
    TempDir dir;
    const std::string large_image = dir.File("large.dll");  // its version resource beyond 3 GiB
    ImageSpec large_spec = VersionedDll({2, 0, 0, 0});
    // The 64-bit type is needed because 3 << 30 is 3,221,225,472, past the 2,147,483,647 that a
    // 32-bit int holds. The padding lies ahead of the resources and so pushes the version beyond
    // that offset.
    large_spec.padding_before_resources = std::uint64_t{3} << 30;
    ASSERT_TRUE(WriteImageFile(large_image, large_spec, kEarlier));
    // Its version resource near the start, with 3 GiB of zeros after the image.
    const std::string long_image = dir.File("long.dll");
    ASSERT_TRUE(WriteImageFile(long_image, VersionedDll({2, 0, 0, 0}), kEarlier));
    ASSERT_EQ(::truncate(long_image.c_str(), off_t{3} << 30), 0);
    // Extending the file gave it the present time, so the earlier time is set again. It makes this
    // image older by time than small.dll, so the answer 1 in its row can only come from the
    // version.
    ASSERT_TRUE(SetLastWriteTime(long_image, kEarlier));
    const std::string small_image = dir.File("small.dll");
    ASSERT_TRUE(WriteImageFile(small_image, VersionedDll({1, 0, 0, 0}), kLater));
    const std::string large_file = dir.File("large.bin");  // 5 GiB without a version
    ASSERT_TRUE(WriteBytes(large_file, quorsel::testing::Bytes(100, std::byte{'a'})));
    // 5 GiB is more than even an unsigned 32-bit size can hold; cut to 32 bits it would look like
    // 1 GiB.
    ASSERT_EQ(::truncate(large_file.c_str(), off_t{5} << 30), 0);
    ASSERT_TRUE(SetLastWriteTime(large_file, kLater));
    const std::string small_file = dir.File("small.txt");
    ASSERT_TRUE(WriteBytes(small_file, quorsel::testing::Bytes(10, std::byte{'b'})));
    ASSERT_TRUE(SetLastWriteTime(small_file, kEarlier));
    const std::string in_2040 = dir.File("2040.txt");
    ASSERT_TRUE(WriteBytes(in_2040, quorsel::testing::Pattern(3000)));
    ASSERT_TRUE(SetLastWriteTime(in_2040, k2040, kNanoseconds));
    // The time is read back because a file system may accept it and still store it clamped or
    // rounded. Skipping here ends the test for this build before any comparison, the rows on large
    // files included.
    if (const struct stat status = quorsel::testing::StatusOf(in_2040);
        status.st_mtim.tv_sec != k2040 || status.st_mtim.tv_nsec != kNanoseconds) {
        GTEST_SKIP() << "the temporary folder's file system keeps no last-write time after 2038 to the nanosecond";
    }
    const std::string in_1960 = dir.File("1960.txt");
    ASSERT_TRUE(WriteBytes(in_1960, quorsel::testing::Bytes(10, std::byte{'c'})));
    // A time before 1970 is negative. Taken as unsigned 32 bits, this one would become
    // 3,979,348,096 and look later than 2040. In the other direction, 2040 cut to signed 32 bits
    // is -2,085,978,496, which would fall before 1960.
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
        {.name = "a 3 GiB image newer by version",
         .first = large_image,
         .second = small_image,
         .exit_status = 1,
         .exit_status_by_time = 2},
        {.name = "a 3 GiB image older by version",
         .first = small_image,
         .second = large_image,
         .exit_status = 2,
         .exit_status_by_time = 1},
        {.name = "a 3 GiB image with its resource at the start",
         .first = long_image,
         .second = small_image,
         .exit_status = 1,
         .exit_status_by_time = 1},
        {.name = "a 5 GiB file newer by time",
         .first = large_file,
         .second = small_file,
         .exit_status = 1,
         .exit_status_by_time = 1},
        {.name = "a 5 GiB file older by time",
         .first = small_file,
         .second = large_file,
         .exit_status = 2,
         .exit_status_by_time = 2},
        {.name = "2040 against 1960", .first = in_2040, .second = in_1960, .exit_status = 1, .exit_status_by_time = 1},
        {.name = "2030 against 2040", .first = in_2030, .second = in_2040, .exit_status = 2, .exit_status_by_time = 2},
        {.name = "2040 against itself",
         .first = in_2040,
         .second = in_2040,
         .exit_status = 3,
         .exit_status_by_time = 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ExpectOutcome({test.first, test.second}, maps_into_32_bits ? test.exit_status_by_time : test.exit_status, "");
    }

    // The copy of the 2040 file keeps its bytes and its last-write time to the nanosecond.
    ExpectOutcome({in_2040, in_2030, "/copy"}, 1, "");
    // From here on 2030.txt holds the 3000 bytes of the 2040 file in place of its own 10. The copy
    // therefore has to follow the table, whose row of 2030 against 2040 needs the old time.
    EXPECT_EQ(ReadBytes(in_2030), ReadBytes(in_2040));
    const struct stat copied = quorsel::testing::StatusOf(in_2030);
    EXPECT_EQ(copied.st_mtim.tv_sec, k2040);
    EXPECT_EQ(copied.st_mtim.tv_nsec, kNanoseconds);
    // The build now has to see the two times as equal itself; a copy that lost even one 100 ns
    // step would answer 1 here.
    ExpectOutcome({in_2040, in_2030}, 3, "");
}

// The two files differ in kind and size, an image without a version and three bytes, so only their
// equal times can give 3.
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
    // One path given as both files is compared like any other pair: by version for this image, and
    // by time for the unversioned image and the directory below.
    ExpectOutcome({versioned, versioned}, 3, "");
    ExpectOutcome({first, first}, 3, "");
    ExpectOutcome({dir.Path(), dir.Path()}, 3, "");
}

// These files come from the source tree and are only read. No last-write time is set on them, so
// the expected answers must hold for whatever times a checkout left, which works because both
// files carry a version.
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
    // The Cyrillic name gets the higher version and the earlier time, so a build that opened both
    // files but missed their versions would answer the other way round.
    ASSERT_TRUE(WriteImageFile(cyrillic, VersionedDll({2, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(cjk, VersionedDll({1, 9, 9, 9}), kLater));
    ExpectOutcome({cyrillic, cjk}, 1, "");
    ExpectOutcome({cjk, cyrillic}, 2, "");
    ExpectOutcome({cyrillic, cjk, "/copy"}, 1, "");
    EXPECT_EQ(ReadBytes(cjk), ReadBytes(cyrillic));
    ExpectOutcome({cjk, cyrillic}, 3, "");
}

}  // namespace
