// Small file helpers shared by the tests: last-write times, file contents, images on disk.
#pragma once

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

// Sets the file's last-write time to the given Unix seconds (and nanoseconds).
void SetLastWriteTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0);

// Writes spec's image to path with the given last-write time; false when either fails.
[[nodiscard]] bool WriteImageFile(const std::string& path, const ImageSpec& spec, std::int64_t last_write);

// What a directory holds, entry by entry below it, links not followed: each relative path with
// its type, permission bits and, for a regular file, its size, last-write time and a digest of
// its bytes. A file added, removed, rewritten or touched shows as a difference.
using DirectorySnapshot = std::map<std::string, std::string>;
DirectorySnapshot SnapshotDirectory(const std::string& root);

}  // namespace quorsel::testing
