// The facts quorsel-info shows of one file, read through the same services as quorsel's.
#include "info/describe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command/compare.h"

namespace {

// Collects what can be learned of one file into a FileFacts and leaves all wording to its callers.
// ReadFileFacts looks up the attributes first and stops there on failure; it then asks for the
// image kind and loads the version block once. The fixed record and, through ReadTexts, the
// translation and texts all come from that block.
constexpr char kTranslations[] = "\\VarFileInfo\\Translation";
constexpr std::size_t kTranslationBytes = 4;  // a language and a code page, 16 bits each

// The text that sub_block names in block, as far as its length says and up to its terminator.
bool QueryText(LPCVOID block, const char* sub_block, std::string* text) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block, sub_block, &value, &length) == FALSE || value == nullptr || length == 0) {
        return false;
    }
    // The value lies inside the block, so the text is copied to outlive it.
    const auto* characters = static_cast<const char*>(value);
    *text = std::string(characters, std::find(characters, characters + length, '\0'));
    return true;
}

void ReadTexts(LPCVOID block, FileFacts* facts) {
    LPVOID value = nullptr;
    UINT length = 0;
    // A list too short for one pair leaves translated false and both texts unset.
    if (VerQueryValueA(block, kTranslations, &value, &length) == FALSE || length < kTranslationBytes) {
        return;
    }
    unsigned char pair[kTranslationBytes];
    std::memcpy(pair, value, sizeof pair);
    facts->translated = true;
    // The low byte comes first: bytes 09 04 E4 04 give language 0x0409 and code page 0x04E4, and
    // the path \StringFileInfo\040904e4\FileVersion. The longer ProductVersion path takes 39
    // characters, well within sub_block.
    facts->language = static_cast<std::uint16_t>(pair[0] | (pair[1] << 8));
    facts->code_page = static_cast<std::uint16_t>(pair[2] | (pair[3] << 8));
    char sub_block[64];
    static_cast<void>(std::snprintf(sub_block, sizeof sub_block, "\\StringFileInfo\\%04x%04x\\FileVersion",
                                    facts->language, facts->code_page));
    facts->has_file_version_text = QueryText(block, sub_block, &facts->file_version_text);
    static_cast<void>(std::snprintf(sub_block, sizeof sub_block, "\\StringFileInfo\\%04x%04x\\ProductVersion",
                                    facts->language, facts->code_page));
    facts->has_product_version_text = QueryText(block, sub_block, &facts->product_version_text);
}

}  // namespace

FileFacts ReadFileFacts(LPCSTR path) {
    FileFacts facts;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(path, GetFileExInfoStandard, &data) == FALSE) {
        facts.error = GetLastError();
        return facts;
    }
    facts.last_write = data.ftLastWriteTime;
    facts.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A failed query counts as no image and does not end the read.
    if (!facts.directory && GetImageKindA(path, &facts.kind) == FALSE) {
        facts.kind = ImageKindNone;
    }
    VersionBlockPointer block;
    facts.version_error = ReadVersionBlock(path, &block);
    if (facts.version_error == ERROR_SUCCESS) {
        facts.version_error = QueryFixedRecord(block.get(), &facts.record);
        // Runs even when the record could not be read, so translated and the texts may be set
        // while version_error is not 0.
        ReadTexts(block.get(), &facts);
    }
    return facts;
}
