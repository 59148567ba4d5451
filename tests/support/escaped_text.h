// The reverse of the plain lines' escape of untrusted text (output/untrusted_text.h), by which
// the tests and the fuzzer see that the escape loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorsel::testing {

// The value of a lowercase hex digit, or -1.
inline int HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    return digit >= 'a' && digit <= 'f' ? digit - 'a' + 10 : -1;
}

// The byte that two lowercase hex digits at the start of digits name; false when they do not.
inline bool HexByte(std::string_view digits, std::uint8_t* value) {
    if (digits.size() < 2 || HexDigitValue(digits[0]) < 0 || HexDigitValue(digits[1]) < 0) {
        return false;
    }
    *value = static_cast<std::uint8_t>(HexDigitValue(digits[0]) * 16 + HexDigitValue(digits[1]));
    return true;
}

// Undoes the escape that follows a backslash at the start of rest: appends its bytes and gives
// how many characters of rest it took, or 0 for an escape that AppendEscapedText never writes.
inline std::size_t UndoEscape(std::string_view rest, std::string* bytes) {
    constexpr std::string_view kLetters = "\\nrt";
    constexpr std::string_view kMeanings = "\\\n\r\t";
    std::uint8_t value = 0;
    if (rest.empty()) {
        return 0;
    }
    if (const std::size_t letter = kLetters.find(rest[0]); letter != std::string_view::npos) {
        *bytes += kMeanings[letter];
        return 1;
    }
    if (rest[0] == 'x' && HexByte(rest.substr(1), &value)) {
        *bytes += static_cast<char>(value);
        return 3;
    }
    // A C1 control, U+0080..U+009F, which UTF-8 writes as C2 80..C2 9F.
    if (rest.substr(0, 3) == "u00" && HexByte(rest.substr(3), &value) && value >= 0x80 && value <= 0x9F) {
        *bytes += static_cast<char>(0xC2);
        *bytes += static_cast<char>(value);
        return 5;
    }
    return 0;
}

// The bytes that AppendEscapedText made escaped from; false when escaped holds an escape that it
// never writes.
inline bool UnescapeText(std::string_view escaped, std::string* bytes) {
    bytes->clear();
    for (std::size_t at = 0; at < escaped.size();) {
        if (escaped[at] != '\\') {
            *bytes += escaped[at++];
            continue;
        }
        const std::size_t taken = UndoEscape(escaped.substr(at + 1), bytes);
        if (taken == 0) {
            return false;
        }
        at += 1 + taken;
    }
    return true;
}

}  // namespace quorsel::testing
