// Small file helpers shared by the tests: last-write times, file contents, images on disk.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/pe_writer.h"

namespace quorsel::testing {

// Two last-write times, in Unix seconds, for files that are older and newer by their times.
constexpr std::int64_t kEarlier = 1'600'000'000;
constexpr std::int64_t kLater = 1'700'000'000;

// Sets the file's last-write time to the given Unix seconds (and nanoseconds); checked by the
// caller (ASSERT_TRUE), so that a failure stops the row.
[[nodiscard]] ::testing::AssertionResult SetLastWriteTime(const std::string& path, std::int64_t seconds,
                                                          long nanoseconds = 0);

// Writes spec's image to path with the given last-write time; false when either fails.
[[nodiscard]] bool WriteImageFile(const std::string& path, const ImageSpec& spec, std::int64_t last_write);

// What a directory holds, entry by entry below it, links not followed: each relative path with
// its type, permission bits and, for a regular file, its size, last-write time and a digest of
// its bytes. A file added, removed, rewritten or touched shows as a difference.
using DirectorySnapshot = std::map<std::string, std::string>;
DirectorySnapshot SnapshotDirectory(const std::string& root);

// What an entry is, links not followed: its type, permission bits and, for a regular file, its
// size, last-write time and a digest of its bytes; with its identity, also its inode and owner,
// so that a file replaced by an exact copy shows as well.
enum class Identity { kLeftOut, kIncluded };
std::string DescribeEntry(const std::string& path, Identity identity = Identity::kLeftOut);

// The entry's status, links not followed (a failure is reported, and all of it zero).
struct stat StatusOf(const std::string& path);

}  // namespace quorsel::testing
