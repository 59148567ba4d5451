// Messages and error reports: the bytes that reach standard output.
#include "command/messages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace {

// A capture that cannot start stops the process, and with it the test, before the action runs.
[[noreturn]] void CannotCapture(const char* step) {
    static_cast<void>(std::fprintf(stderr, "cannot capture standard output: %s: %s\n", step, std::strerror(errno)));
    std::abort();
}

// Runs action with standard output sent to an anonymous file in memory, flushes the runtime's
// buffer, and returns the bytes written.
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

TEST(Messages, TextIsWrittenAsItStandsWithLineFeedsAsCarriageReturnLineFeed) {
    const struct {
        const char* text;
        std::string output;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"one\n", "one\r\n"},
        {"\n\r\n", "\r\n\r\r\n"},
        {"100% %1 %s %%", "100% %1 %s %%"},
        {"\xff\x80 bytes", "\xff\x80 bytes"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(CaptureStandardOutput([&] { PrintMessage(test.text); }), test.output) << test.text;
    }
}

TEST(Messages, ALongTextReachesTheFileWhole) {
    const std::string long_text(10000, 'x');
    EXPECT_EQ(CaptureStandardOutput([&] { PrintMessage((long_text + "\n").c_str()); }), long_text + "\r\n");
}

TEST(Messages, ErrorReportsAreTheSystemTextAlone) {
    const struct {
        DWORD code;
        std::string output;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_BAD_EXE_FORMAT, "%1 is not a valid executable image.\r\n"},
        {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
        {0x20001234, ""},  // no text: nothing at all
        {0xFFFFFFFF, ""},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(CaptureStandardOutput([&] { ReportError(test.code); }), test.output) << test.code;
    }
}

}  // namespace
