// quorsel-info's lines, as text and as JSON.
#include "info/format.h"

#include <cstdint>
#include <cstdio>

namespace {

// Turns facts already gathered into single lines and opens no file itself. DescribeFile hands over
// to DescribeFileAsJson or builds the text form, and both take versions, times, kinds and reasons
// from the same helpers, so the two forms agree. DescribeAnswer words the result for a pair of
// files from the rule that decided it and the facts of both. The lines come back without a line
// end, which the caller adds.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;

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
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    const auto seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond);
    const auto fraction = static_cast<unsigned long>(ticks % kTicksPerSecond);
    // For 2026-12-25 19:35:17 this gives 155586 days since 1601 and 70517 seconds of the day; z
    // becomes 740280.
    const std::int64_t days = seconds / kSecondsPerDay;
    const std::int64_t of_day = seconds % kSecondsPerDay;
    // The civil date of a day count from 1970-01-01, in the proleptic Gregorian calendar
    // (eras of 400 years, each beginning on 1 March).
    const std::int64_t z = days - kDaysFrom1601To1970 + 719'468;
    // An era of 400 years has 146097 days. In the example the era is 5 and day_of_era 9795.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t day_of_era = z - era * 146'097;
    // Takes the leap days out before dividing by 365: one for every 1460 days, one put back per
    // 36524, and one for the era's last day, which would otherwise start a year 400. The example
    // gives (9795 - 6) / 365 = 26.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0, which puts the leap day at the end of the year; every five
    // months from March on hold 153 days. Day 299 of the example gives index 9 and, on the next
    // line, day 299 - 275 + 1 = 25.
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    // Indexes 0 to 9 are March to December, 10 and 11 January and February, so 9 becomes 12 here.
    const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    // January and February close a year that began the March before, so they belong to the next
    // calendar year.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    // The fraction is padded to seven digits, without which 5 ticks would read as half a second
    // instead of .0000005.
    static_cast<void>(std::snprintf(text, sizeof text,
                                    json ? "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%07luZ"
                                         : "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%07lu UTC",
                                    static_cast<long long>(year), static_cast<long long>(month),
                                    static_cast<long long>(day), static_cast<long long>(of_day / 3600),
                                    static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60),
                                    fraction));
    return text;
}

const char* KindText(ImageKind kind) {
    switch (kind) {
        case ImageKindPe32:
            return "PE32";
        case ImageKindPe32Plus:
            return "PE32+";
        case ImageKindNe:
            return "NE";
        // JSON has null for ImageKindNone, so this wording serves the text form.
        default:
            return "no image";
    }
}

// Why a file has no version, in the terms of the platform's error codes.
const char* NoVersionReason(const FileFacts& facts) {
    // Comes before the error code, because a directory goes through the version read too and would
    // otherwise be given that read's reason.
    if (facts.directory) {
        return "a directory";
    }
    switch (facts.version_error) {
        case ERROR_BAD_EXE_FORMAT:
            return "neither a PE nor an NE image";
        // Whichever level of the resource lookup came up empty, the reason reads the same; the
        // JSON form still tells them apart by its error number.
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

// text as a JSON string: quotes, backslashes and control characters escaped, other bytes as
// they are (the ANSI code page's, UTF-8).
std::string Json(const std::string& text) {
    std::string quoted = "\"";
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '"' || character == '\\') {
            quoted += '\\';
            quoted += character;
        } else if (byte < 0x20) {
            char escaped[8];
            static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\u%04x", byte));
            quoted += escaped;
        } else {
            quoted += character;
        }
    }
    return quoted + "\"";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string DescribeFileAsJson(LPCSTR path, const FileFacts& facts) {
    std::string line = "{\"path\":" + Json(path);
    line += ",\"kind\":" + (facts.kind == ImageKindNone ? std::string("null") : Json(KindText(facts.kind)));
    if (facts.version_error == ERROR_SUCCESS) {
        line += ",\"file_version\":" + Json(FileVersionText(facts.record));
        line += ",\"product_version\":" + Json(ProductVersionText(facts.record));
    } else {
        // The version keys stay in the object as null, so a reader finds them in every line;
        // no_version and error appear just in this case.
        line += ",\"file_version\":null,\"product_version\":null,\"no_version\":" + Json(NoVersionReason(facts));
        line += ",\"error\":" + std::to_string(facts.version_error);
    }
    // Tested apart from version_error, since a block can list a translation although its fixed
    // record failed. The text form shows these parts only beside a version.
    if (facts.translated) {
        line += ",\"language\":" + std::to_string(facts.language) + ",\"code_page\":" + std::to_string(facts.code_page);
    }
    if (facts.has_file_version_text) {
        line += ",\"FileVersion\":" + Json(facts.file_version_text);
    }
    if (facts.has_product_version_text) {
        line += ",\"ProductVersion\":" + Json(facts.product_version_text);
    }
    return line + ",\"last_write_time\":" + Json(TimeText(facts.last_write, true)) + "}";
}

}  // namespace

std::string DescribeFile(LPCSTR path, const FileFacts& facts, bool json) {
    if (json) {
        return DescribeFileAsJson(path, facts);
    }
    std::string line = std::string(path) + ": " + (facts.directory ? "directory" : KindText(facts.kind));
    if (facts.version_error == ERROR_SUCCESS) {
        const std::string file_version = FileVersionText(facts.record);
        const std::string product_version = ProductVersionText(facts.record);
        line += ", file version " + file_version + ", product version " + product_version;
        if (facts.translated) {
            char translation[48];
            // Hexadecimal here but decimal in the JSON form: language 0409 is 1033 there.
            static_cast<void>(std::snprintf(translation, sizeof translation, ", language %04X code page %04X",
                                            facts.language, facts.code_page));
            line += translation;
        }
        // The texts only where they say something else than the record.
        if (facts.has_file_version_text && facts.file_version_text != file_version) {
            line += ", FileVersion " + Quoted(facts.file_version_text);
        }
        if (facts.has_product_version_text && facts.product_version_text != product_version) {
            line += ", ProductVersion " + Quoted(facts.product_version_text);
        }
    } else {
        // The reason alone: the codes behind it are the system's, and differ between systems.
        line += std::string(", no version: ") + NoVersionReason(facts);
    }
    return line + ", last written " + TimeText(facts.last_write, false);
}

std::string DescribeAnswer(CompareResult result, CompareRule rule, const FileFacts& file1, const FileFacts& file2,
                           bool json) {
    const bool by_version = rule == ByFileVersion;
    if (json) {
        return "{\"answer\":" + std::to_string(static_cast<int>(result)) +
               ",\"rule\":" + Json(by_version ? "file version" : "last-write time") + "}";
    }
    // Indexed by the answer's number. SameVersion is handled before the lookup and RunInfo returns
    // early on Error, so the entries used are 1 and 2. A new result value needs its own entry or
    // check.
    static constexpr const char* kNewer[] = {"", "the first file is newer", "the second file is newer", ""};
    std::string line = "answer " + std::to_string(static_cast<int>(result)) + ": ";
    if (by_version) {
        line += result == SameVersion ? std::string("the same file version") : kNewer[result];
        return line + ", by file version: " + FileVersionText(file1.record) + " against " +
               FileVersionText(file2.record);
    }
    line += result == SameVersion ? std::string("the same last-write time") : kNewer[result];
    // Names the file whose missing version made the times decide; when both lack one, the first is
    // named.
    const bool first_has_none = file1.version_error != ERROR_SUCCESS;
    return line + ", by last-write time: the " + (first_has_none ? "first" : "second") + " file has no version";
}
