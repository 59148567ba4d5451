// The capture of what this process writes to standard output.
#include "tests/support/standard_output_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/quorsel_services.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace quorsel::testing {
namespace {

// A capture that cannot start stops the process, and with it the test, before the action runs.
[[noreturn]] void CannotCapture(const char* step) {
    static_cast<void>(std::fprintf(stderr, "cannot capture standard output: %s: %s\n", step, std::strerror(errno)));
    std::abort();
}

}  // namespace

std::string CaptureStandardOutput(const std::function<void()>& action) {
    static_cast<void>(std::fflush(stdout));
    const quorsel::platform::UniqueFd file(::memfd_create("quorsel-output", MFD_CLOEXEC));
    if (!file.IsOpen()) {
        CannotCapture("memfd_create");
    }
    const quorsel::platform::UniqueFd saved(::dup(STDOUT_FILENO));
    if (!saved.IsOpen()) {
        CannotCapture("dup");
    }
    if (::dup2(file.Get(), STDOUT_FILENO) < 0) {
        CannotCapture("dup2");
    }
    action();
    FlushStandardOutput();
    if (::dup2(saved.Get(), STDOUT_FILENO) < 0) {
        CannotCapture("dup2 back");
    }
    std::string bytes;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::pread(file.Get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace quorsel::testing
