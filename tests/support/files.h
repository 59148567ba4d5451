// Small file helpers shared by the tests: last-write times and file contents.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quorsel::testing {

// Sets the file's last-write time to the given Unix seconds (and nanoseconds).
void SetLastWriteTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0);

// What a directory holds, entry by entry below it, links not followed: each relative path with
// its type, permission bits and, for a regular file, its size, last-write time and a digest of
// its bytes. A file added, removed, rewritten or touched shows as a difference.
using DirectorySnapshot = std::map<std::string, std::string>;
DirectorySnapshot SnapshotDirectory(const std::string& root);

}  // namespace quorsel::testing
