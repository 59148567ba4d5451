// Untrusted text in plain lines and in JSON: one reading of UTF-8, and the escapes of each.
#include "output/untrusted_text.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::uint32_t kLastC1Control = 0x9F;
constexpr std::uint32_t kDelete = 0x7F;
constexpr std::uint32_t kFirstPrintable = 0x20;

// One character of the text: its code point and its bytes, or a byte that begins no valid
// sequence (valid false, code_point the byte).
struct Character {
    std::uint32_t code_point = 0;
    std::size_t bytes = 1;
    bool valid = false;
};

// The character at bytes[at], by the well-formed sequences of UTF-8: each lead byte allows its
// own range for the second byte, which leaves out overlong forms, surrogates and code points
// above U+10FFFF.
Character CharacterAt(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    Character character{lead, 1, lead < 0x80};
    if (character.valid) {
        return character;
    }
    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return character;
    }
    if (bytes.size() - at < length) {
        return character;
    }
    std::uint32_t code_point = lead & (0x7Fu >> length);
    for (std::size_t index = 1; index < length; ++index) {
        const auto next = static_cast<std::uint8_t>(bytes[at + index]);
        const std::uint8_t low = index == 1 ? second_low : 0x80;
        const std::uint8_t high = index == 1 ? second_high : 0xBF;
        if (next < low || next > high) {
            return character;
        }
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    return Character{code_point, length, true};
}

bool IsControl(std::uint32_t code_point) {
    return code_point < kFirstPrintable || (code_point >= kDelete && code_point <= kLastC1Control);
}

// An escape of a byte or a code point below 0x100: prefix, then two lowercase hex digits.
void AppendHexEscape(std::string& out, std::string_view prefix, std::uint32_t value) {
    out += prefix;
    out += kHexDigits[(value >> 4) & 0xF];
    out += kHexDigits[value & 0xF];
}

// The escapes that a plain line and JSON both write as a backslash and one letter.
char ShortEscape(std::uint32_t code_point) {
    switch (code_point) {
        case '\\':
            return '\\';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return 0;
    }
}

// How far from at the bytes are printable ASCII that needs no escape (neither backslash nor
// quote), which is most of any text: taken as they are in one piece.
std::size_t PlainRunEnd(std::string_view bytes, std::size_t at) {
    while (at < bytes.size() && bytes[at] >= ' ' && bytes[at] < static_cast<char>(kDelete) && bytes[at] != '\\' &&
           bytes[at] != '"') {
        ++at;
    }
    return at;
}

// bytes as the text of a JSON string, without its quotes; each byte that begins no valid
// sequence as U+FFFD.
void AppendJsonText(std::string& out, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (const std::size_t end = PlainRunEnd(bytes, at); end > at) {
            out += bytes.substr(at, end - at);
            at = end;
            continue;
        }
        const Character character = CharacterAt(bytes, at);
        if (!character.valid) {
            out += kReplacementCharacter;
        } else if (character.code_point == '"') {
            out += "\\\"";
        } else if (const char letter = ShortEscape(character.code_point); letter != 0) {
            out += '\\';
            out += letter;
        } else if (character.code_point == '\b') {
            out += "\\b";
        } else if (character.code_point == '\f') {
            out += "\\f";
        } else if (IsControl(character.code_point)) {
            AppendHexEscape(out, "\\u00", character.code_point);
        } else {
            out += bytes.substr(at, character.bytes);
        }
        at += character.bytes;
    }
}

}  // namespace

void AppendEscapedText(std::string& line, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (const std::size_t end = PlainRunEnd(bytes, at); end > at) {
            line += bytes.substr(at, end - at);
            at = end;
            continue;
        }
        const Character character = CharacterAt(bytes, at);
        const char letter = character.valid ? ShortEscape(character.code_point) : '\0';
        if (letter != 0) {
            line += '\\';
            line += letter;
        } else if (!character.valid || (character.code_point <= kDelete && IsControl(character.code_point))) {
            // A byte that is not UTF-8, a C0 control or DEL: the byte itself in hex.
            AppendHexEscape(line, "\\x", character.code_point);
        } else if (IsControl(character.code_point)) {
            AppendHexEscape(line, "\\u00", character.code_point);
        } else {
            line += bytes.substr(at, character.bytes);
        }
        at += character.bytes;
    }
}

void AppendJsonTextField(std::string& object, std::string_view name, std::string_view bytes) {
    object += '"';
    object += name;
    object += "\":\"";
    AppendJsonText(object, bytes);
    object += '"';
    if (IsValidUtf8(bytes)) {
        return;
    }
    object += ",\"";
    object += name;
    object += "_hex\":\"";
    for (const char byte : bytes) {
        AppendHexEscape(object, "", static_cast<std::uint8_t>(byte));
    }
    object += '"';
}

bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Character character = CharacterAt(bytes, at);
        if (!character.valid) {
            return false;
        }
        at += character.bytes;
    }
    return true;
}
