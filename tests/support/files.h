// Small file helpers shared by the tests: last-write times and file contents.
#pragma once

#include <cstdint>
#include <string>

namespace quorsel::testing {

// Sets the file's last-write time to the given Unix seconds (and nanoseconds).
void SetLastWriteTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0);

}  // namespace quorsel::testing
