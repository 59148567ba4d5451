// quorsel-info's lines, as text and as JSON. Every text of a file and every name is shown by the
// one rule for untrusted text (output/untrusted_text.h): escaped in a line, strict UTF-8 in JSON.
#include "info/format.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "output/untrusted_text.h"
#include "platform/quorsel_services.h"

namespace {

constexpr char kAnswerWord[] = "answer";
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
// 1601-01-01, where FILETIME begins, before 1970-01-01, where the system clock's days begin.
constexpr std::chrono::sys_days kFileTimeEpoch = std::chrono::year{1601} / 1 / 1;

std::string VersionText(DWORD most, DWORD least) {
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(most >> 16),
                                    static_cast<unsigned>(most & 0xFFFF), static_cast<unsigned>(least >> 16),
                                    static_cast<unsigned>(least & 0xFFFF)));
    return text;
}

std::string FileVersionText(const VS_FIXEDFILEINFO& record) {
    return VersionText(record.dwFileVersionMS, record.dwFileVersionLS);
}

std::string ProductVersionText(const VS_FIXEDFILEINFO& record) {
    return VersionText(record.dwProductVersionMS, record.dwProductVersionLS);
}

// A last-write time in UTC to 100 ns: "2026-12-25 19:35:17.1234567", with "T" and "Z" for JSON.
std::string TimeText(const FILETIME& time, bool json) {
    const std::uint64_t ticks = FileTimeTicks(time);
    const std::chrono::seconds since_epoch{static_cast<std::int64_t>(ticks / kFileTimeTicksPerSecond)};
    const auto fraction = static_cast<unsigned long>(ticks % kFileTimeTicksPerSecond);
    const auto day = std::chrono::floor<std::chrono::days>(since_epoch);
    const std::chrono::year_month_day date{kFileTimeEpoch + day};
    const std::chrono::hh_mm_ss of_day{since_epoch - day};
    char text[64];
    static_cast<void>(std::snprintf(
        text, sizeof text,
        json ? "%04d-%02u-%02uT%02lld:%02lld:%02lld.%07luZ" : "%04d-%02u-%02u %02lld:%02lld:%02lld.%07lu UTC",
        static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<long long>(of_day.hours().count()), static_cast<long long>(of_day.minutes().count()),
        static_cast<long long>(of_day.seconds().count()), fraction));
    return text;
}

// The kind of file, one word for the line and for JSON.
const char* KindText(const FileFacts& facts) {
    if (facts.directory) {
        return "directory";
    }
    switch (facts.kind) {
        case ImageKindPe32:
            return "PE32";
        case ImageKindPe32Plus:
            return "PE32+";
        case ImageKindNe:
            return "NE";
        default:
            return "no image";
    }
}

// Why a file has no version, in the terms of the platform's error codes.
const char* NoVersionReason(const FileFacts& facts) {
    if (facts.directory) {
        return "a directory";
    }
    switch (facts.compared.version_error) {
        case ERROR_BAD_EXE_FORMAT:
            return "neither a PE nor an NE image";
        case ERROR_RESOURCE_DATA_NOT_FOUND:
        case ERROR_RESOURCE_TYPE_NOT_FOUND:
        case ERROR_RESOURCE_NAME_NOT_FOUND:
        case ERROR_RESOURCE_LANG_NOT_FOUND:
            return "no version resource";
        case ERROR_INVALID_DATA:
            return "a damaged version resource";
        default:
            return "a version resource that cannot be read";
    }
}

// A text of the version block as a field of a JSON object: the text, or null and a field that
// says it is too long to show.
void AppendJsonVersionText(std::string& line, const char* name, const BlockText& text) {
    if (!text.found) {
        return;
    }
    line += ',';
    if (text.too_long) {
        line += std::string("\"") + name + "\":null,\"" + name + "_too_long\":true";
        return;
    }
    AppendJsonTextField(line, name, text.bytes);
}

// A text of the version block in a line, where it says something else than the record.
void AppendVersionText(std::string& line, const char* name, const BlockText& text, const std::string& record) {
    if (!text.found || (!text.too_long && text.bytes == record)) {
        return;
    }
    if (text.too_long) {
        line += std::string(", a ") + name + " text too long to show";
        return;
    }
    line += std::string(", ") + name + " \"";
    AppendEscapedText(line, text.bytes);
    line += '"';
}

std::string DescribeFileAsJson(LPCSTR path, const FileFacts& facts) {
    std::string line = "{";
    AppendJsonTextField(line, "path", path);
    const bool no_kind = !facts.directory && facts.kind == ImageKindNone;
    line += ",\"kind\":";
    if (no_kind) {
        line += "null";
    } else {
        line += '"';
        line += KindText(facts);
        line += '"';
    }
    if (facts.compared.version_error == ERROR_SUCCESS) {
        line += ",\"file_version\":\"" + FileVersionText(facts.compared.record) + "\"";
        line += ",\"product_version\":\"" + ProductVersionText(facts.compared.record) + "\"";
    } else {
        line += ",\"file_version\":null,\"product_version\":null,\"no_version\":\"" +
                std::string(NoVersionReason(facts)) + "\"";
        line += ",\"error\":" + std::to_string(facts.compared.version_error);
    }
    if (facts.translated) {
        line += ",\"language\":" + std::to_string(facts.language) + ",\"code_page\":" + std::to_string(facts.code_page);
    }
    AppendJsonVersionText(line, "FileVersion", facts.file_version_text);
    AppendJsonVersionText(line, "ProductVersion", facts.product_version_text);
    return line + ",\"last_write_time\":\"" + TimeText(facts.compared.last_write, true) + "\"}";
}

}  // namespace

std::string DescribeFile(LPCSTR path, const FileFacts& facts, bool json) {
    if (json) {
        return DescribeFileAsJson(path, facts);
    }
    // A name of the current directory that begins as the answer line does is shown as the same
    // file in it, "./", so that the answer line stays the only one that begins with "answer".
    std::string line = std::string_view(path).rfind(kAnswerWord, 0) == 0 ? "./" : "";
    AppendEscapedText(line, path);
    line += std::string(": ") + KindText(facts);
    if (facts.compared.version_error == ERROR_SUCCESS) {
        const std::string file_version = FileVersionText(facts.compared.record);
        const std::string product_version = ProductVersionText(facts.compared.record);
        line += ", file version " + file_version + ", product version " + product_version;
        if (facts.translated) {
            char translation[48];
            static_cast<void>(std::snprintf(translation, sizeof translation, ", language %04X code page %04X",
                                            facts.language, facts.code_page));
            line += translation;
        }
        // The texts only where they say something else than the record.
        AppendVersionText(line, "FileVersion", facts.file_version_text, file_version);
        AppendVersionText(line, "ProductVersion", facts.product_version_text, product_version);
    } else {
        // The reason alone: the codes behind it are the system's, and differ between systems.
        line += std::string(", no version: ") + NoVersionReason(facts);
    }
    return line + ", last written " + TimeText(facts.compared.last_write, false);
}

std::string DescribeAnswer(CompareResult result, CompareRule rule, const FileFacts& file1, const FileFacts& file2,
                           bool json) {
    const bool by_version = rule == ByFileVersion;
    if (json) {
        return "{\"answer\":" + std::to_string(static_cast<int>(result)) +
               ",\"rule\":" + (by_version ? "\"file version\"" : "\"last-write time\"") + "}";
    }
    static constexpr const char* kNewer[] = {"", "the first file is newer", "the second file is newer", ""};
    std::string line = std::string(kAnswerWord) + " " + std::to_string(static_cast<int>(result)) + ": ";
    if (by_version) {
        line += result == SameVersion ? std::string("the same file version") : kNewer[result];
        return line + ", by file version: " + FileVersionText(file1.compared.record) + " against " +
               FileVersionText(file2.compared.record);
    }
    line += result == SameVersion ? std::string("the same last-write time") : kNewer[result];
    const bool first_has_none = file1.compared.version_error != ERROR_SUCCESS;
    return line + ", by last-write time: the " + (first_has_none ? "first" : "second") + " file has no version";
}
