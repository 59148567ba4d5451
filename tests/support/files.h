// Small file helpers shared by the tests: last-write times, file contents, images on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/pe_writer.h"

namespace quorsel::testing {

// Sets the file's last-write time to the given Unix seconds (and nanoseconds).
void SetLastWriteTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0);

// Bytes that differ from one offset to the next, so that a misplaced block shows; each seed
// gives other bytes.
std::vector<std::byte> Pattern(std::size_t size, unsigned seed = 0);

// Writes spec's image to path with the given last-write time.
void WriteImageFile(const std::string& path, const ImageSpec& spec, std::int64_t last_write);

// What a directory holds, entry by entry below it, links not followed: each relative path with
// its type, permission bits and, for a regular file, its size, last-write time and a digest of
// its bytes. A file added, removed, rewritten or touched shows as a difference.
using DirectorySnapshot = std::map<std::string, std::string>;
DirectorySnapshot SnapshotDirectory(const std::string& root);

}  // namespace quorsel::testing
