// The rule for untrusted text: what a plain line and a JSON field make of every kind of byte, so
// that no text can end a line, drive a terminal or make a JSON line that is not strict UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "output/untrusted_text.h"
#include "tests/support/escaped_text.h"

namespace {

using namespace std::string_literals;

// count bytes that are not UTF-8, as the JSON string shows them: U+FFFD each.
std::string Replacements(std::size_t count) {
    std::string replaced;
    for (std::size_t index = 0; index < count; ++index) {
        // One U+FFFD for each byte, not for each malformed sequence: the four bytes c0 af c0 80
        // are expected as four of them.
        replaced += "\xef\xbf\xbd";
    }
    return replaced;
}

// One text with both of its expected forms, shared by the three tests that walk kCases. The json
// member also says whether the bytes are UTF-8, by having a "text_hex" field or not.
struct TextCase {
    const char* about;
    // A std::string, so that a NUL can stand inside the text. Such a row needs the s suffix on its
    // literal, as "a\0b\x7f"s has: without it the conversion from a C string would stop after the
    // a.
    std::string bytes;
    std::string line;  // as AppendEscapedText writes it
    std::string json;  // as AppendJsonTextField writes it under the name "text"
};

// In the raw strings an escape is the text that the output should show; in the ordinary ones it is
// the byte itself. A literal is split where a hex digit follows a \x escape, as in "\x9b" "2J",
// because the escape would otherwise take in the 2.
const TextCase kCases[] = {
    {.about = "printable ASCII",
     .bytes = "1.0.0.0 (release)",
     .line = "1.0.0.0 (release)",
     .json = R"j("text":"1.0.0.0 (release)")j"},
    {.about = "the empty text", .bytes = "", .line = "", .json = R"j("text":"")j"},
    {.about = "a backslash and a quote", .bytes = R"(a\b"c)", .line = R"(a\\b"c)", .json = R"j("text":"a\\b\"c")j"},
    {.about = "a line feed that would forge a line",
     .bytes = "1.0\nanswer 1: the first file is newer",
     .line = R"(1.0\nanswer 1: the first file is newer)",
     .json = R"j("text":"1.0\nanswer 1: the first file is newer")j"},
    {.about = "carriage return and tab", .bytes = "a\rb\tc", .line = R"(a\rb\tc)", .json = R"j("text":"a\rb\tc")j"},
    {.about = "ESC of a terminal's sequence, BEL, backspace and form feed",
     .bytes = "\x1b]0;title\x07\b\f",
     .line = R"(\x1b]0;title\x07\x08\x0c)",
     .json = R"j("text":"\u001b]0;title\u0007\b\f")j"},
    {.about = "NUL and DEL", .bytes = "a\0b\x7f"s, .line = R"(a\x00b\x7f)", .json = R"j("text":"a\u0000b\u007f")j"},
    {.about = "C1 controls, CSI among them",
     .bytes = "\xc2\x80\xc2\x9b"
              "2J\xc2\x9f",
     .line = R"(\u0080\u009b2J\u009f)",
     .json = R"j("text":"\u0080\u009b2J\u009f")j"},
    {.about = "letters of two, three and four bytes",
     .bytes = "\xc2\xa0\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
     .line = "\xc2\xa0\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
     .json = "\"text\":\"\xc2\xa0\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
    {.about = "the last code point",
     .bytes = "\xf4\x8f\xbf\xbf",
     .line = "\xf4\x8f\xbf\xbf",
     .json = "\"text\":\"\xf4\x8f\xbf\xbf\""},
    {.about = "an ANSI text of the 16-bit format",
     .bytes = "caf\xe9",
     .line = R"(caf\xe9)",
     .json = "\"text\":\"caf\xef\xbf\xbd\",\"text_hex\":\"636166e9\""},
    {.about = "an overlong form of a slash and of NUL",
     .bytes = "\xc0\xaf\xc0\x80",
     .line = R"(\xc0\xaf\xc0\x80)",
     .json = "\"text\":\"" + Replacements(4) + "\",\"text_hex\":\"c0afc080\""},
    {.about = "an overlong form of three bytes and of four",
     .bytes = "\xe0\x9f\xbf\xf0\x8f\xbf\xbf",
     .line = R"(\xe0\x9f\xbf\xf0\x8f\xbf\xbf)",
     .json = "\"text\":\"" + Replacements(7) + "\",\"text_hex\":\"e09fbff08fbfbf\""},
    {.about = "a surrogate",
     .bytes = "\xed\xa0\x80",
     .line = R"(\xed\xa0\x80)",
     .json = "\"text\":\"" + Replacements(3) + "\",\"text_hex\":\"eda080\""},
    {.about = "a code point above U+10FFFF and a lead byte that none has",
     .bytes = "\xf4\x90\x80\x80\xf8",
     .line = R"(\xf4\x90\x80\x80\xf8)",
     .json = "\"text\":\"" + Replacements(5) + "\",\"text_hex\":\"f4908080f8\""},
    {.about = "a sequence cut short, then ASCII; a lone continuation byte",
     .bytes = "\xe6\x97"
              "a\x80",
     .line = R"(\xe6\x97a\x80)",
     .json = "\"text\":\"\xef\xbf\xbd\xef\xbf\xbd"
             "a\xef\xbf\xbd\",\"text_hex\":\"e69761"
             "80\""},
    {.about = "a control among bytes that are not UTF-8",
     .bytes = "\xff\n",
     .line = R"(\xff\n)",
     .json = "\"text\":\"\xef\xbf\xbd\\n\",\"text_hex\":\"ff0a\""},
};

TEST(UntrustedText, EscapesEveryControlAndByteNotUtf8InAPlainLine) {
    for (const TextCase& test : kCases) {
        SCOPED_TRACE(test.about);
        // The text already there must survive, since the function appends to the line and does not
        // replace it.
        std::string line = "before: ";
        AppendEscapedText(line, test.bytes);
        EXPECT_EQ(line, "before: " + test.line);
    }
}

TEST(UntrustedText, WritesStrictUtf8JsonWithTheBytesInHexWhereTheyAreNotUtf8) {
    for (const TextCase& test : kCases) {
        SCOPED_TRACE(test.about);
        // The object is left open: only the field is compared, which gets no comma straight after
        // the brace.
        std::string object = "{";
        AppendJsonTextField(object, "text", test.bytes);
        EXPECT_EQ(object, "{" + test.json);
        EXPECT_TRUE(IsValidUtf8(object));
    }
}

TEST(UntrustedText, TellsUtf8ByTheWellFormedSequencesAlone) {
    for (const TextCase& test : kCases) {
        SCOPED_TRACE(test.about);
        // The expected JSON serves as the verdict, so a UTF-8 row whose own text held "_hex" would
        // be misjudged here.
        EXPECT_EQ(IsValidUtf8(test.bytes), test.json.find("_hex") == std::string::npos);
    }
}

// Every text of one or two bytes, and of three bytes from the lead bytes of longer sequences: its
// plain escape holds no control and no byte that is not UTF-8, and gives the text back whole.
TEST(UntrustedText, EscapesEveryShortTextReversiblyIntoPrintableUtf8) {
    std::vector<std::string> texts;
    // The counters are wider than a byte: an unsigned char would wrap from 0xFF to 0 and never end
    // the loop.
    for (unsigned first = 0; first < 0x100; ++first) {
        texts.emplace_back(1, static_cast<char>(first));
        for (unsigned second = 0; second < 0x100; ++second) {
            texts.push_back({static_cast<char>(first), static_cast<char>(second)});
            // E0 to EF lead three bytes and F0 to F4 lead four, so three bytes after an F0 are
            // always a sequence cut short.
            if (first >= 0xE0 && first <= 0xF4) {
                // NUL, an ASCII letter, both ends of the continuation range 80 to BF, and the
                // first byte past it. With them e0 a0 80 is well formed, while e0 9f bf is
                // overlong and ed a0 80 a surrogate.
                for (const unsigned third : {0x00u, 0x41u, 0x80u, 0xBFu, 0xC0u}) {
                    texts.push_back({static_cast<char>(first), static_cast<char>(second), static_cast<char>(third)});
                }
            }
        }
    }
    for (const std::string& text : texts) {
        std::string line;
        AppendEscapedText(line, text);
        std::string back;
        ASSERT_TRUE(quorsel::testing::UnescapeText(line, &back)) << line;
        // Getting each text back means that no two share an escape: a line feed becomes \n, while
        // a backslash followed by an n becomes \\n.
        ASSERT_EQ(back, text) << line;
        ASSERT_TRUE(IsValidUtf8(line)) << line;
        for (const char byte : line) {
            // Where char is signed, a byte from 0x80 up is negative and would fail this without
            // the cast.
            ASSERT_GE(static_cast<unsigned char>(byte), 0x20) << line;
            ASSERT_NE(byte, '\x7f') << line;
        }
        // In UTF-8 the byte c2 can only lead a two-byte sequence, and the check above has shown
        // the line to be UTF-8, so a byte follows it. c2 80 to c2 9f are the C1 controls; c2 a0,
        // the no-break space, is the first that may stay.
        for (std::size_t at = line.find('\xc2'); at != std::string::npos; at = line.find('\xc2', at + 1)) {
            ASSERT_GE(static_cast<unsigned char>(line[at + 1]), 0xA0) << "a C1 control left as it is: " << line;
        }
    }
}

}  // namespace
