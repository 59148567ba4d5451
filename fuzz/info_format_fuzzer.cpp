// Feeds arbitrary texts and names to quorsel-info's lines: the input is split into a file name, a
// FileVersion and a ProductVersion text (at its first two NUL bytes), shown as a plain line and as
// JSON. It stops on a plain line that a text could end, that carries a control character or a
// byte that is not UTF-8, or that begins as the answer line does; on an escape that does not
// give the text back; and on a JSON line that is not one strict JSON object of UTF-8 whose
// fields, with their `_hex` twins, give back every byte of the name and the texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "info/format.h"
#include "output/untrusted_text.h"
#include "platform/quorsel_services.h"
#include "tests/support/escaped_text.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// A strict reading of the JSON that quorsel-info writes: one object of string keys whose values
// are strings, numbers, true or null. The strings' values are kept, their escapes undone.
class JsonObject {
public:
    explicit JsonObject(std::string_view text) : text_(text) {}

    bool Parse(std::map<std::string, std::string>* fields) {
        if (!Take('{')) {
            return false;
        }
        for (bool first = true; !Take('}'); first = false) {
            std::string key;
            std::string value;
            if ((!first && !Take(',')) || !String(&key) || !Take(':') || !Value(&value)) {
                return false;
            }
            (*fields)[key] = value;
        }
        return at_ == text_.size();
    }

private:
    bool Take(char wanted) {
        if (at_ < text_.size() && text_[at_] == wanted) {
            ++at_;
            return true;
        }
        return false;
    }

    bool Value(std::string* value) {
        if (at_ < text_.size() && text_[at_] == '"') {
            return String(value);
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}') {
            ++at_;
        }
        *value = std::string(text_.substr(start, at_ - start));
        return *value == "null" || *value == "true" ||
               (!value->empty() && value->find_first_not_of("0123456789") == std::string::npos);
    }

    bool String(std::string* value) {
        if (!Take('"')) {
            return false;
        }
        for (;;) {
            if (at_ >= text_.size()) {
                return false;
            }
            const auto byte = static_cast<unsigned char>(text_[at_++]);
            if (byte == '"') {
                return true;
            }
            if (byte < 0x20) {
                return false;  // a control character raw in a string
            }
            if (byte != '\\') {
                *value += static_cast<char>(byte);
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char escape = text_[at_++];
            static constexpr std::string_view kShort = "\"\\/bfnrt";
            static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
            if (const std::size_t index = kShort.find(escape); index != std::string_view::npos) {
                *value += kMeaning[index];
            } else if (escape == 'u' && at_ + 4 <= text_.size()) {
                const unsigned long code_point = std::strtoul(std::string(text_.substr(at_, 4)).c_str(), nullptr, 16);
                at_ += 4;
                // quorsel-info escapes only controls this way, all below U+0100.
                if (code_point >= 0x80) {
                    *value += static_cast<char>(0xC0 | (code_point >> 6));
                    *value += static_cast<char>(0x80 | (code_point & 0x3F));
                } else {
                    *value += static_cast<char>(code_point);
                }
            } else {
                return false;
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// What a field of the JSON line holds: its `_hex` twin's bytes where it has one, else its text.
std::string FieldBytes(const std::map<std::string, std::string>& fields, const std::string& name) {
    const auto hex = fields.find(name + "_hex");
    if (hex == fields.end()) {
        Require(fields.count(name) == 1);
        Require(IsValidUtf8(fields.at(name)));
        return fields.at(name);
    }
    Require(hex->second.size() % 2 == 0);
    std::string bytes;
    for (std::size_t at = 0; at < hex->second.size(); at += 2) {
        bytes += static_cast<char>(std::strtoul(hex->second.substr(at, 2).c_str(), nullptr, 16));
    }
    Require(!IsValidUtf8(bytes));
    return bytes;
}

void CheckPlainLine(const std::string& line) {
    Require(IsValidUtf8(line));
    for (std::size_t at = 0; at < line.size(); ++at) {
        const auto byte = static_cast<unsigned char>(line[at]);
        Require(byte >= 0x20 && byte != 0x7F);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
        Require(!(byte == 0xC2 && at + 1 < line.size() && static_cast<unsigned char>(line[at + 1]) < 0xA0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = std::min(input.find('\0'), input.size());
    const std::size_t second = std::min(input.find('\0', first + 1), input.size());
    const std::string path(input.substr(0, first));
    FileFacts facts;
    facts.compared.version_error = ERROR_SUCCESS;
    facts.kind = ImageKindPe32;
    facts.translated = true;
    facts.file_version_text = {
        .found = true,
        .too_long = false,
        .bytes = std::string(input.substr(std::min(first + 1, size), second - std::min(first + 1, size)))};
    facts.product_version_text = {
        .found = true, .too_long = false, .bytes = std::string(input.substr(std::min(second + 1, size)))};

    std::string escaped;
    AppendEscapedText(escaped, input);
    std::string back;
    Require(quorsel::testing::UnescapeText(escaped, &back) && back == input);
    CheckPlainLine(escaped);
    const std::string line = DescribeFile(path.c_str(), facts, false);
    CheckPlainLine(line);
    Require(line.rfind("answer", 0) != 0);

    std::map<std::string, std::string> fields;
    const std::string json = DescribeFile(path.c_str(), facts, true);
    Require(IsValidUtf8(json));
    Require(JsonObject(json).Parse(&fields));
    Require(FieldBytes(fields, "path") == path);
    Require(FieldBytes(fields, "FileVersion") == facts.file_version_text.bytes);
    Require(FieldBytes(fields, "ProductVersion") == facts.product_version_text.bytes);
    return 0;
}
