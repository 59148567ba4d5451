// Messages and error reports: the bytes that reach standard output.
#include "command/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/support/standard_output_capture.h"

namespace {

using quorsel::testing::CaptureStandardOutput;

// A carriage return goes in before each line feed without a look at what precedes it, so "\n\r\n"
// comes out as "\r\n\r\r\n". The percent row shows that the text is not read as a format string.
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

// The expected output is 10002 bytes: 10000 letters, then the pair made from the one line feed. A
// cut at some buffer's end would show here.
TEST(Messages, ALongTextReachesTheFileWhole) {
    const std::string long_text(10000, 'x');
    EXPECT_EQ(CaptureStandardOutput([&] { PrintMessage((long_text + "\n").c_str()); }), long_text + "\r\n");
}

// The text of ERROR_BAD_EXE_FORMAT keeps its %1, since no insert is filled in.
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
    // The code is streamed so that a failing row can be told from the others.
    for (const auto& test : cases) {
        EXPECT_EQ(CaptureStandardOutput([&] { ReportError(test.code); }), test.output) << test.code;
    }
}

}  // namespace
