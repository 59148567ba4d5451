// The reverse of the plain lines' escape of untrusted text (output/untrusted_text.h), by which
// the tests and the fuzzer see that the escape loses nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorsel::testing {

// The bytes that AppendEscapedText made escaped from; false when escaped holds an escape that it
// never writes.
inline bool UnescapeText(std::string_view escaped, std::string* bytes) {
    const auto hex_value = [](char digit) -> int {
        if (digit >= '0' && digit <= '9') {
            return digit - '0';
        }
        return digit >= 'a' && digit <= 'f' ? digit - 'a' + 10 : -1;
    };
    const auto hex_byte = [&](std::string_view digits, std::uint8_t* value) {
        const int high = hex_value(digits[0]);
        const int low = hex_value(digits[1]);
        *value = static_cast<std::uint8_t>(high * 16 + low);
        return high >= 0 && low >= 0;
    };
    bytes->clear();
    for (std::size_t at = 0; at < escaped.size();) {
        if (escaped[at] != '\\') {
            *bytes += escaped[at++];
            continue;
        }
        const std::string_view rest = escaped.substr(at + 1);
        std::uint8_t value = 0;
        if (rest.empty()) {
            return false;
        }
        if (rest[0] == '\\' || rest[0] == 'n' || rest[0] == 'r' || rest[0] == 't') {
            *bytes += rest[0] == '\\' ? '\\' : rest[0] == 'n' ? '\n' : rest[0] == 'r' ? '\r' : '\t';
            at += 2;
        } else if (rest.size() >= 3 && rest[0] == 'x' && hex_byte(rest.substr(1, 2), &value)) {
            *bytes += static_cast<char>(value);
            at += 4;
        } else if (rest.size() >= 5 && rest.substr(0, 3) == "u00" && hex_byte(rest.substr(3, 2), &value) &&
                   value >= 0x80 && value <= 0x9F) {
            *bytes += static_cast<char>(0xC2);
            *bytes += static_cast<char>(value);
            at += 6;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace quorsel::testing
