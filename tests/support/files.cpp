// File helpers for the tests.
#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace quorsel::testing {

void SetLastWriteTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace quorsel::testing
