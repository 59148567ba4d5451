// File helpers for the tests.
#include "tests/support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace quorsel::testing {
namespace {

// Sets the times of files and turns what lies on disk into text that tests can compare. Both
// functions that change a last-write time go through one utimensat call, and an image gets its
// time after its bytes, since writing would move it again. A snapshot walks the tree below a root
// and stores one DescribeEntry text per path, so two snapshots compare as plain maps.
bool SetModificationTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    // The first slot is the access time, which UTIME_OMIT leaves as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

bool WriteImageFile(const std::string& path, const ImageSpec& spec, std::int64_t last_write) {
    return WriteImageFile(path, spec) && SetModificationTime(path, last_write, 0);
}

::testing::AssertionResult SetLastWriteTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    if (SetModificationTime(path, seconds, nanoseconds)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "cannot set the last-write time of " << path;
}

std::string DescribeEntry(const std::string& path, Identity identity) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return "gone";
    }
    const std::string identity_text = identity == Identity::kIncluded ? "inode " + std::to_string(status.st_ino) +
                                                                            ", owner " + std::to_string(status.st_uid) +
                                                                            ":" + std::to_string(status.st_gid) + ", "
                                                                      : "";
    // Decimal, not octal: 0644 shows as 420. The mask also keeps the set-ID and sticky bits.
    const std::string mode = std::to_string(status.st_mode & 07777);
    if (S_ISDIR(status.st_mode)) {
        return identity_text + "directory " + mode;
    }
    if (S_ISLNK(status.st_mode)) {
        return identity_text + "link to " + std::filesystem::read_symlink(path).string();
    }
    // Special files are not opened, since reading a FIFO could block the test.
    if (!S_ISREG(status.st_mode)) {
        return identity_text + "special " + mode;
    }
    std::string bytes(InMemory(static_cast<std::uint64_t>(status.st_size)), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // std::hash need only repeat its result within one run of a program, so a digest must not be
    // stored as an expected value.
    return identity_text + "file " + mode + ", " + std::to_string(bytes.size()) + " bytes, written " +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + ", digest " +
           std::to_string(std::hash<std::string>{}(bytes));
}

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

DirectorySnapshot SnapshotDirectory(const std::string& root) {
    DirectorySnapshot snapshot;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        snapshot[entry->path().lexically_relative(root).string()] = DescribeEntry(entry->path().string());
    }
    // Entries found before the failure stay, and the added key makes a walk cut short differ from
    // a full one.
    if (error) {
        snapshot["(unreadable)"] = error.message();
    }
    return snapshot;
}

}  // namespace quorsel::testing
