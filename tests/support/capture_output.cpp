// Standard output captured through a temporary file in place of descriptor 1.
#include "tests/support/capture_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/win32.h"

namespace quorsel::testing {

// Points descriptor 1 at an unlinked temporary file while action runs, then restores it and reads
// the file back.
std::string CaptureStandardOutput(const std::function<void()>& action) {
    // Text buffered earlier must leave now, or it would land in the capture.
    std::fflush(stdout);
    std::string name = (std::filesystem::temp_directory_path() / "quorsel-output-XXXXXX").string();
    const int file = ::mkstemp(name.data());
    EXPECT_GE(file, 0);
    ::unlink(name.c_str());
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    action();
    FlushStandardOutput();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string bytes;
    char buffer[512];
    // Both descriptors share one offset, left after the last write, so reading needs the seek to
    // 0.
    ssize_t got = 0;
    ::lseek(file, 0, SEEK_SET);
    while ((got = ::read(file, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file);
    return bytes;
}

}  // namespace quorsel::testing
