// CopyFileA on real files: what the target holds afterwards, what it refuses to replace, and
// that a copy cut short leaves everything as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/unique_fd.h"
#include "platform/win32.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Bytes;
using quorsel::testing::Pattern;
using quorsel::testing::ReadBytes;
using quorsel::testing::SnapshotDirectory;
using quorsel::testing::StatusOf;
using quorsel::testing::TempDir;
using quorsel::testing::WriteBytes;

// Both parts are set so that precision shows: a copy that kept only microseconds would give
// 987,654,000 nanoseconds and fail the check. The second lies far in the past, so a target stamped
// with the time of the copy can't match by chance.
constexpr std::int64_t kSourceSeconds = 1'234'567'890;
constexpr long kSourceNanoseconds = 987'654'321;

// Writes the file with the given permission bits; checked by the caller, so that a failure stops
// the row.
::testing::AssertionResult WriteFile(const std::string& path, const Bytes& bytes, mode_t mode) {
    // The mode is set by chmod once the bytes are written, because the umask does not touch chmod,
    // and because a mode such as 0444 set first would stop an ordinary user from opening the file
    // to write it.
    if (WriteBytes(path, bytes) && ::chmod(path.c_str(), mode) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "cannot write " << path;
}

TEST(CopyFile, GivesTheTargetTheSourceBytesPermissionBitsAndLastWriteTime) {
    // The first row's size is 3,145,745 bytes, 768 pages of 4096 and 17 bytes more, so the tail of
    // a partly filled block is covered too. The two modes differ only in the last row, where 07755
    // must arrive as 0755.
    const struct {
        const char* name;
        std::size_t size;
        mode_t source_mode;
        mode_t copy_mode;
        bool target_exists;
        BOOL fail_if_exists;
    } cases[] = {
        {"over an existing file", (3 << 20) + 17, 0640, 0640, true, FALSE},
        {"to a new name", 1000, 0751, 0751, false, FALSE},
        {"to a new name with fail-if-exists", 1000, 0604, 0604, false, TRUE},
        {"an empty file", 0, 0600, 0600, true, FALSE},
        {"a read-only source makes a read-only copy", 10, 0444, 0444, true, FALSE},
        {"set-user-ID, set-group-ID and sticky bits stay behind", 10, 07755, 0755, true, FALSE},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const std::string source = dir.File("source.dll");
        const std::string target = dir.File("target.dll");
        const Bytes bytes = Pattern(test.size, 1);
        ASSERT_TRUE(WriteFile(source, bytes, test.source_mode));
        // The time is set after the write and the chmod, since writing the source would move its
        // last write time again.
        ASSERT_TRUE(quorsel::testing::SetLastWriteTime(source, kSourceSeconds, kSourceNanoseconds));
        if (test.target_exists) {
            // The old target differs from the copy in every respect checked later. Its 5000 bytes
            // are longer than the sources of 0 and 10 bytes, so a target not cut would show, and
            // 0666 is no row's expected mode, so a mode kept from the old file would show.
            ASSERT_TRUE(WriteFile(target, Pattern(5000, 2), 0666));
        }

        ASSERT_EQ(CopyFileA(source.c_str(), target.c_str(), test.fail_if_exists), TRUE) << GetLastError();
        EXPECT_EQ(ReadBytes(target), bytes);
        const struct stat status = StatusOf(target);
        // The mask drops the file type but keeps the three special bits, so a set-user-ID bit
        // carried over would read as 04755 and fail.
        EXPECT_EQ(status.st_mode & 07777, test.copy_mode);
        EXPECT_EQ(status.st_mtim.tv_sec, kSourceSeconds);
        EXPECT_EQ(status.st_mtim.tv_nsec, kSourceNanoseconds);
        EXPECT_EQ(SnapshotDirectory(dir.Path()).size(), 2U) << "a file was left beside the target";
    }
}

TEST(CopyFile, PutsANewFileInTheTargetsPlaceAndLeavesTheOldOneWhole) {
    TempDir dir;
    const std::string source = dir.File("source");
    const std::string target = dir.File("target");
    const std::string other_name = dir.File("hard-link");
    const Bytes old_bytes = Pattern(70000, 3);
    ASSERT_TRUE(WriteBytes(source, Pattern(90000, 4)));
    ASSERT_TRUE(WriteBytes(target, old_bytes));
    // The second name is made before the copy, so both names share one inode. A copy that wrote
    // into the old file would change what this name shows.
    ASSERT_EQ(::link(target.c_str(), other_name.c_str()), 0);
    const quorsel::platform::UniqueFd reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.IsOpen());

    ASSERT_EQ(CopyFileA(source.c_str(), target.c_str(), FALSE), TRUE) << GetLastError();
    EXPECT_EQ(ReadBytes(target), ReadBytes(source));
    // A reader that had the old file open, and any other name of it, still see it whole.
    Bytes seen(old_bytes.size() + 1);
    // The buffer is one byte longer than the old file: 70,001 bytes are asked for and 70,000 must
    // come. Had the file grown to the source's 90,000, the call would return 70,001.
    EXPECT_EQ(::pread(reader.Get(), seen.data(), seen.size(), 0), static_cast<ssize_t>(old_bytes.size()));
    seen.resize(old_bytes.size());
    EXPECT_EQ(seen, old_bytes);
    EXPECT_EQ(ReadBytes(other_name), old_bytes);
}

TEST(CopyFile, ReplacesTheFileASymbolicLinkNamesAndKeepsTheLink) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("installed"));
    std::filesystem::create_directory(dir.File("links"));
    const std::string source = dir.File("source.dll");
    const std::string real = dir.File("installed/app.dll");
    const std::string link = dir.File("links/app.dll");
    const std::string link_to_link = dir.File("links/current.dll");
    ASSERT_TRUE(WriteBytes(source, Pattern(4096, 5)));
    ASSERT_TRUE(WriteBytes(real, Pattern(100, 6)));
    // A relative link is resolved from the directory that holds it, not from the working
    // directory: links/current.dll leads to links/app.dll, and that to installed/app.dll.
    std::filesystem::create_symlink("../installed/app.dll", link);
    std::filesystem::create_symlink("app.dll", link_to_link);
    auto expected = SnapshotDirectory(dir.Path());

    ASSERT_EQ(CopyFileA(source.c_str(), link_to_link.c_str(), FALSE), TRUE) << GetLastError();
    EXPECT_EQ(ReadBytes(real), ReadBytes(source));
    // Only the file at the end of the links changed: both links stand, nothing was added.
    const auto after = SnapshotDirectory(dir.Path());
    EXPECT_NE(after.at("installed/app.dll"), expected.at("installed/app.dll"));
    // The one entry that had to change is taken over into the expected snapshot, so that the
    // comparison below covers all the other entries at once.
    expected["installed/app.dll"] = after.at("installed/app.dll");
    EXPECT_EQ(after, expected);
}

TEST(CopyFile, RefusesWithTheCodeOfTheFailingStepAndChangesNothing) {
    TempDir dir;
    const std::string source = dir.File("source");
    const std::string writable = dir.File("writable");
    const std::string read_only = dir.File("read-only");
    const std::string folder = dir.File("folder");
    const std::string pipe = dir.File("pipe");
    ASSERT_TRUE(WriteBytes(source, Pattern(5000, 7)));
    ASSERT_TRUE(WriteBytes(writable, Pattern(300, 8)));
    ASSERT_TRUE(WriteFile(read_only, Pattern(300, 9), 0444));
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(WriteBytes(folder + "/inside", Pattern(10, 10)));
    // A plain open of a pipe for reading waits for a writer, and none comes here, so a copy that
    // opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::filesystem::create_symlink("read-only", dir.File("link-to-read-only"));
    std::filesystem::create_symlink("folder", dir.File("link-to-folder"));
    std::filesystem::create_symlink("nowhere", dir.File("dangling"));
    std::filesystem::create_symlink("loop", dir.File("loop"));
    // One snapshot serves all the rows, since none may change anything. A row that does will make
    // the rows after it fail as well, so the first failure is the one to look at.
    const auto before = SnapshotDirectory(dir.Path());

    const struct {
        const char* name;
        // The paths are held as strings because many are built inside the table; a pointer into
        // such a temporary would dangle once the table is made.
        std::string source;
        std::string target;
        BOOL fail_if_exists;
        DWORD code;
    } cases[] = {
        // The read-only attribute holds for root as well.
        {"read-only target", source, read_only, FALSE, ERROR_ACCESS_DENIED},
        {"read-only target behind a link", source, dir.File("link-to-read-only"), FALSE, ERROR_ACCESS_DENIED},
        {"directory target", source, folder, FALSE, ERROR_ACCESS_DENIED},
        {"directory behind a link", source, dir.File("link-to-folder"), FALSE, ERROR_ACCESS_DENIED},
        {"path ending in a slash", source, folder + "/", FALSE, ERROR_ACCESS_DENIED},
        {"pipe target", source, pipe, FALSE, ERROR_ACCESS_DENIED},
        {"directory source", folder, writable, FALSE, ERROR_ACCESS_DENIED},
        {"pipe source", pipe, writable, FALSE, ERROR_ACCESS_DENIED},
        {"device source", "/dev/null", writable, FALSE, ERROR_ACCESS_DENIED},
        {"missing source", dir.File("missing"), writable, FALSE, ERROR_FILE_NOT_FOUND},
        {"empty source", "", writable, FALSE, ERROR_FILE_NOT_FOUND},
        {"fail-if-exists on an existing target", source, writable, TRUE, ERROR_FILE_EXISTS},
        {"fail-if-exists on a dangling link", source, dir.File("dangling"), TRUE, ERROR_FILE_EXISTS},
        // Not written through: the file it names is not created.
        {"dangling link", source, dir.File("dangling"), FALSE, ERROR_FILE_NOT_FOUND},
        {"link loop", source, dir.File("loop"), FALSE, ERROR_CANT_RESOLVE_FILENAME},
        {"missing directory", source, dir.File("no-such-folder/target"), FALSE, ERROR_PATH_NOT_FOUND},
        {"path below a file", source, writable + "/target", FALSE, ERROR_PATH_NOT_FOUND},
        {"name too long", source, dir.File(std::string(256, 'n')), FALSE, ERROR_FILENAME_EXCED_RANGE},
        {"empty target", source, "", FALSE, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(CopyFileA(test.source.c_str(), test.target.c_str(), test.fail_if_exists), FALSE);
        // The code is read before the snapshot is taken, whose own calls might replace it.
        EXPECT_EQ(GetLastError(), test.code);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    }
    // The null paths stand outside the table, as a std::string can't be made from a null pointer.
    EXPECT_EQ(CopyFileA(nullptr, writable.c_str(), FALSE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CopyFileA(source.c_str(), nullptr, FALSE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CopyFile, AFileSizeLimitFailsTheCopyWithoutKillingTheProcess) {
    TempDir dir;
    const std::string source = dir.File("source");
    const std::string target = dir.File("target");
    // The 1 MiB source is sixteen times the 64 KiB limit set below, so the copy can't finish. It
    // has to be written before the limit holds.
    ASSERT_TRUE(WriteBytes(source, Pattern(std::size_t{1} << 20, 11)));
    ASSERT_TRUE(WriteBytes(target, Pattern(1000, 12)));
    const auto before = SnapshotDirectory(dir.Path());
    // Declared outside the block so that the code outlives the limit, and is compared only when
    // the limit is gone.
    DWORD code = ERROR_SUCCESS;
    {
        const quorsel::testing::DeadlyFileSizeLimit limit(rlim_t{64} * 1024);
        // Were the signal let through, it would end this test's process here.
        EXPECT_EQ(CopyFileA(source.c_str(), target.c_str(), FALSE), FALSE);
        code = GetLastError();
        // A signal merely held back would still strike once unblocked, so the copy must leave it
        // neither blocked nor pending.
        EXPECT_FALSE(quorsel::testing::FileSizeSignalBlockedOrPending());
    }
    EXPECT_EQ(code, ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
}

// A pseudo file states a size that says nothing of its contents (none, or a page): the copy holds
// exactly what reading it to its end gives, never padded or cut at the stated size.
class CopyFileOfAPseudoFile : public ::testing::TestWithParam<const char*> {};

TEST_P(CopyFileOfAPseudoFile, HoldsWhatReadingItGives) {
    const std::string pseudo = GetParam();
    std::ifstream reader(pseudo, std::ios::binary);
    // Reads to the end of the stream without asking for the size. A file that could not be opened
    // gives an empty string, which skips the test below.
    const std::string contents{std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()};
    if (contents.empty()) {
        GTEST_SKIP() << pseudo << " cannot be read here";
    }
    TempDir dir;
    const std::string target = dir.File("target");
    // The old target is longer than a page of 4096 bytes, so old bytes left behind the new ones
    // would show.
    ASSERT_TRUE(WriteBytes(target, Pattern(8192, 13)));

    ASSERT_EQ(CopyFileA(pseudo.c_str(), target.c_str(), FALSE), TRUE) << GetLastError();
    const Bytes copied = ReadBytes(target);
    // The string is built with its length, so zero bytes used as padding count in the comparison.
    // The contents were read before the copy, so the file must not change in between.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied.data()), copied.size()), contents);
}

INSTANTIATE_TEST_SUITE_P(StatedSizes, CopyFileOfAPseudoFile,
                         ::testing::Values("/proc/version", "/sys/devices/system/cpu/online"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The paths can't serve as test names, which allow no slashes. Every
                             // index but 0 gives the same name, so a third path needs a name of
                             // its own here, as names must be unique.
                             return std::string(info.index == 0 ? "NoSize" : "APage");
                         });

}  // namespace
