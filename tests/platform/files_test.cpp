// The file services on real files: attributes, last-write times and their order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "platform/file_time.h"
#include "platform/quorsel_services.h"
#include "platform/win32.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::TempDir;

// The attributes are compared as whole values, so an extra bit fails the test as much as a missing
// one: a plain file has NORMAL alone and a directory has DIRECTORY alone.
TEST(FileAttributes, NameDirectoriesReadOnlyAndPlainFiles) {
    TempDir dir;
    const std::string plain = dir.File("plain");
    const std::string read_only = dir.File("read-only");
    ASSERT_TRUE(quorsel::testing::WriteBytes(plain, {}));
    ASSERT_TRUE(quorsel::testing::WriteBytes(read_only, {}));
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);

    EXPECT_EQ(GetFileAttributesA(plain.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(read_only.c_str()), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesA(dir.Path().c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FileAttributes, FailuresCarryTheSystemReason) {
    TempDir dir;
    const std::string file = dir.File("file");
    ASSERT_TRUE(quorsel::testing::WriteBytes(file, {}));
    const std::string loop = dir.File("loop");
    // A link that points at itself leads to no file, so following it fails on Linux with ELOOP.
    std::filesystem::create_symlink(loop, loop);

    // Each path fails for its own reason: a name that is not there, a step through a plain file, a
    // name of 300 bytes where Linux file systems commonly allow 255, and a link loop.
    const struct {
        std::string path;
        DWORD code;
    } cases[] = {
        {dir.File("missing"), ERROR_FILE_NOT_FOUND},
        {file + "/below-a-file", ERROR_PATH_NOT_FOUND},
        {dir.File(std::string(300, 'n')), ERROR_FILENAME_EXCED_RANGE},
        {loop, ERROR_CANT_RESOLVE_FILENAME},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(GetFileAttributesA(test.path.c_str()), INVALID_FILE_ATTRIBUTES) << test.path;
        // Read straight after the failing call, since a later call may set the thread's last error
        // anew.
        EXPECT_EQ(GetLastError(), test.code) << test.path;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // The extended query has to fail on the same paths with the same codes as the plain one.
        EXPECT_EQ(GetFileAttributesExA(test.path.c_str(), GetFileExInfoStandard, &data), FALSE);
        EXPECT_EQ(GetLastError(), test.code) << test.path;
    }
}

TEST(FileAttributes, LastWriteTimeIsHundredsOfNanosecondsSince1601) {
    TempDir dir;
    const std::string file = dir.File("file");
    ASSERT_TRUE(quorsel::testing::WriteBytes(file, quorsel::testing::Bytes(5)));
    // 1970 is 11644473600 seconds after 1601, which makes 116444736000000000 ticks of 100 ns. In
    // the second row 123456789 ns give 1234567 whole ticks, and the 89 ns left over are dropped.
    const struct {
        std::int64_t seconds;
        long nanoseconds;
        std::uint64_t ticks;
    } cases[] = {
        {0, 0, 116444736000000000ULL},
        {1700000000, 123456789, 116444736000000000ULL + 1700000000ULL * 10000000ULL + 1234567ULL},
        {-2147483648, 0, 116444736000000000ULL - 2147483648ULL * 10000000ULL},  // 1901
        {1, 99, 116444736010000000ULL},                                         // below 100 ns is dropped
    };
    for (const auto& test : cases) {
        // The time goes through the file system and back, so this test needs one that stores times
        // before 1970 and keeps them to at least 100 ns.
        ASSERT_TRUE(quorsel::testing::SetLastWriteTime(file, test.seconds, test.nanoseconds));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_EQ(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data), TRUE);
        EXPECT_EQ(FileTimeTicks(data.ftLastWriteTime), test.ticks) << test.seconds;
        EXPECT_EQ(data.nFileSizeLow, 5u);
        EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    }
}

// Times that no file system here stores, through the conversion itself.
TEST(FileTimeFromUnix, ClampsTimesOutsideTheFileTimeRange) {
    // At ten million ticks a second this value goes far beyond 64 bits, so a plain multiplication
    // would overflow before the result could be clamped.
    constexpr std::int64_t kLatestSeconds = std::numeric_limits<std::int64_t>::max();
    // Times before 1601 give 0 and times past the range give the largest value. That value,
    // 18446744073709551615 ticks, is 1844674407370 seconds and 9551615 ticks. Less the 11644473600
    // seconds up to 1970, it falls at second 1833029933770 and 955161500 ns. Another 100 ns would
    // wrap to 0 without the clamp.
    const struct {
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        std::uint64_t ticks;
    } cases[] = {
        {-11644473600, 0, 0},                // 1601-01-01 itself
        {-11644473600, 999999999, 9999999},  // the last tick of its first second
        {-11644473601, 500, 0},              // before 1601
        {std::numeric_limits<std::int64_t>::min(), 0, 0},
        {kLatestSeconds, 0, std::numeric_limits<std::uint64_t>::max()},
        {1833029933770, 955161500, std::numeric_limits<std::uint64_t>::max()},  // the last tick there is
        {1833029933770, 955161600, std::numeric_limits<std::uint64_t>::max()},  // one past it
    };
    for (const auto& test : cases) {
        EXPECT_EQ(FileTimeTicks(quorsel::platform::FileTimeFromUnix(test.seconds, test.nanoseconds)), test.ticks)
            << test.seconds << "." << test.nanoseconds;
    }
}

TEST(FileAttributes, FollowSymbolicLinks) {
    TempDir dir;
    const std::string file = dir.File("file");
    const std::string link = dir.File("link");
    ASSERT_TRUE(quorsel::testing::WriteBytes(file, {}));
    // An old time on the target tells it apart from the link, which is made now. 1000 seconds
    // after 1970 is tick 116444746000000000, and reading it through the link shows that the target
    // was asked.
    ASSERT_TRUE(quorsel::testing::SetLastWriteTime(file, 1000, 0));
    std::filesystem::create_symlink(file, link);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_EQ(GetFileAttributesExA(link.c_str(), GetFileExInfoStandard, &data), TRUE);
    EXPECT_EQ(FileTimeTicks(data.ftLastWriteTime), 116444736000000000ULL + 1000ULL * 10000000ULL);
}

TEST(CompareFileTime, OrdersTheWhole64BitValue) {
    // Each FILETIME is written low half first. {0xFFFFFFFF, 0} is 4294967295 and {0, 1} is
    // 4294967296, so the first is earlier, although its low half is larger. In the fourth row a
    // signed comparison would take the high half 0x80000000 as negative and turn the answer round.
    const struct {
        FILETIME first;
        FILETIME second;
        LONG order;
    } cases[] = {
        {{0, 0}, {0, 0}, 0},
        {{1, 0}, {0, 0}, 1},
        {{0xFFFFFFFF, 0}, {0, 1}, -1},                   // the high half outweighs the low one
        {{0, 0x80000000}, {0xFFFFFFFF, 0x7FFFFFFF}, 1},  // unsigned
        {{5, 7}, {5, 7}, 0},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(CompareFileTime(&test.first, &test.second), test.order);
    }
}

// Bytes of count, each from its index, with the byte at change_at (if any) changed.
quorsel::testing::Bytes Block(std::size_t count, std::size_t change_at = std::numeric_limits<std::size_t>::max()) {
    quorsel::testing::Bytes bytes(count);
    for (std::size_t index = 0; index < count; ++index) {
        // 251 does not divide 65536, so the pattern is out of step from one 64 KiB block to the
        // next: index 65536 gives 25, not 0, and comparing the wrong blocks would show. The
        // largest value, 250 + 1, still fits a byte. The default change_at is an index the loop
        // does not reach, so nothing is changed.
        bytes[index] = static_cast<std::byte>(index % 251 + (index == change_at ? 1 : 0));
    }
    return bytes;
}

TEST(CompareFileBytes, TellsWhetherTheBytesDifferAcrossBlocks) {
    constexpr std::size_t kBlock = std::size_t{64} * 1024;
    // The sizes sit at and just past the 65536-byte boundary. The fourth row changes byte 131071
    // from 49 to 50, so both blocks must be read to their ends. In the fifth the files agree for
    // as long as the shorter one lasts, and length alone makes them differ.
    const struct {
        const char* about;
        quorsel::testing::Bytes first;
        quorsel::testing::Bytes second;
        bool differ;
    } rows[] = {
        {.about = "both empty", .first = {}, .second = {}, .differ = false},
        {.about = "one whole block alike", .first = Block(kBlock), .second = Block(kBlock), .differ = false},
        {.about = "a block and a byte alike", .first = Block(kBlock + 1), .second = Block(kBlock + 1), .differ = false},
        {.about = "the last byte of the second block",
         .first = Block(2 * kBlock),
         .second = Block(2 * kBlock, 2 * kBlock - 1),
         .differ = true},
        {.about = "one the other's beginning", .first = Block(kBlock), .second = Block(kBlock + 1), .differ = true},
        {.about = "one empty", .first = Block(1), .second = {}, .differ = true},
    };
    TempDir dir;
    for (const auto& row : rows) {
        ASSERT_TRUE(quorsel::testing::WriteBytes(dir.File("first"), row.first));
        ASSERT_TRUE(quorsel::testing::WriteBytes(dir.File("second"), row.second));
        // Starts as the opposite of the expected answer, so a call that reports success without
        // writing its result fails the check below.
        bool differ = !row.differ;
        EXPECT_EQ(CompareFileBytes(dir.File("first").c_str(), dir.File("second").c_str(), &differ), ERROR_SUCCESS)
            << row.about;
        EXPECT_EQ(differ, row.differ) << row.about;
    }
}

TEST(CompareFileBytes, FailuresCarryTheSystemReasonAndAPipeIsNeverWaitedOn) {
    TempDir dir;
    const std::string file = dir.File("file");
    ASSERT_TRUE(quorsel::testing::WriteBytes(file, Block(3)));
    const std::string pipe = dir.File("pipe");
    // Opening a pipe for reading in the ordinary way waits until someone opens it for writing.
    // Nobody does so here, so a comparison that waited would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // A missing file is tried on either side, so the failure of the second file must be reported
    // as well as that of the first. A directory and a pipe both exist, but each is refused with a
    // code of its own.
    const struct {
        std::string first;
        std::string second;
        DWORD error;
    } rows[] = {
        {.first = dir.File("missing"), .second = file, .error = ERROR_FILE_NOT_FOUND},
        {.first = file, .second = dir.File("missing"), .error = ERROR_FILE_NOT_FOUND},
        {.first = file, .second = dir.Path(), .error = ERROR_ACCESS_DENIED},
        {.first = pipe, .second = file, .error = ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& row : rows) {
        // Just the returned code is checked in these rows; what a failed comparison leaves in
        // differ is not laid down.
        bool differ = false;
        EXPECT_EQ(CompareFileBytes(row.first.c_str(), row.second.c_str(), &differ), row.error)
            << row.first << " " << row.second;
    }
}

}  // namespace
