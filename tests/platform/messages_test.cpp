// The message services: a text for every code this layer can give, and none for the rest.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/last_error.h"
#include "platform/win32.h"

namespace {

// Asks FormatMessageA for system texts in both of its ways: into a buffer it allocates, through
// SystemText, and into one the caller brings. With these flags the function stores the address of
// a new buffer in the pointer it is given, and the caller must release it with LocalFree.
constexpr DWORD kCommandFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;

// The text for code as the command asks for it, or null.
LPSTR SystemText(DWORD code, DWORD language = LANG_USER_DEFAULT) {
    // Starts as null so that a failed call can be told from a text. The cast below is needed
    // because the parameter is typed as a buffer, though the allocating form writes a pointer
    // there.
    LPSTR text = nullptr;
    const DWORD length =
        FormatMessageA(kCommandFlags, nullptr, code, language, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (text != nullptr) {
        EXPECT_EQ(length, std::string_view(text).size());
    }
    return text;
}

TEST(SystemMessages, EveryCodeTheLayerGivesHasALineOfText) {
    std::vector<DWORD> codes = {
        ERROR_SUCCESS,
        ERROR_CALL_NOT_IMPLEMENTED,
        ERROR_INSUFFICIENT_BUFFER,
        ERROR_BAD_EXE_FORMAT,
        ERROR_INVALID_DATA,
        ERROR_RESOURCE_DATA_NOT_FOUND,
        ERROR_RESOURCE_TYPE_NOT_FOUND,
        ERROR_RESOURCE_NAME_NOT_FOUND,
        ERROR_RESOURCE_LANG_NOT_FOUND,
        ERROR_MR_MID_NOT_FOUND,
    };
    // The range also takes in numbers that no errno uses, so the code given for an unknown errno
    // must have a text as well. Repeated codes do no harm.
    for (int errno_value = 0; errno_value < 150; ++errno_value) {
        codes.push_back(quorsel::platform::ErrorCodeFromErrno(errno_value));
    }
    for (const DWORD code : codes) {
        SCOPED_TRACE(code);
        LPSTR text = SystemText(code);
        ASSERT_NE(text, nullptr);
        const std::string_view view(text);
        EXPECT_GT(view.size(), 1u);
        EXPECT_EQ(view.back(), '\n');
        // The first newline is also the last character, so the text is a single line.
        EXPECT_EQ(view.find('\n'), view.size() - 1);
        EXPECT_EQ(LocalFree(text), nullptr);
    }
}

TEST(SystemMessages, InsertMarkersStandAsTheyAre) {
    LPSTR text = SystemText(ERROR_BAD_EXE_FORMAT);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string_view(text), "%1 is not a valid executable image.\n");
    LocalFree(text);
}

TEST(SystemMessages, LeaveThePointerNullWithoutAText) {
    const struct {
        DWORD code;
        DWORD language;
        DWORD error;
    } cases[] = {
        {0x20000000, LANG_USER_DEFAULT, ERROR_MR_MID_NOT_FOUND},  // an application's own code
        {1999, LANG_USER_DEFAULT, ERROR_MR_MID_NOT_FOUND},
        {ERROR_FILE_NOT_FOUND, 0x0407, ERROR_RESOURCE_LANG_NOT_FOUND},  // German
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.code);
        EXPECT_EQ(SystemText(test.code, test.language), nullptr);
        // Read right after the failed call, before another service can replace the code.
        EXPECT_EQ(GetLastError(), test.error);
    }
}

TEST(SystemMessages, FillACallersBufferWhenItIsLargeEnough) {
    char buffer[64];
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The text has 18 characters without its terminator, so it needs 19 bytes, and the size of 18
    // passed below is one too few.
    EXPECT_EQ(FormatMessageA(kFlags, nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, nullptr), 18u);
    EXPECT_STREQ(buffer, "Access is denied.\n");
    EXPECT_EQ(FormatMessageA(kFlags, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 18, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
