// The facts quorsel-info shows of one file, read through the same services as quorsel's.
#include "info/file_facts.h"
#include "platform/quorsel_services.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kTranslations[] = "\\VarFileInfo\\Translation";
constexpr std::size_t kTranslationBytes = 4;  // a language and a code page, 16 bits each
constexpr std::uint64_t kTextRoomSignatureBytes = 4;

// The text that sub_block names in block, as far as its length says and up to its terminator.
// The platform hands back a text whose conversion does not fit the block's room with a length
// of 0 and ERROR_INSUFFICIENT_BUFFER; an empty text has a length of 0 alone.
BlockText QueryText(LPCVOID block, const char* sub_block) {
    BlockText text;
    LPVOID value = nullptr;
    UINT length = 0;
    SetLastError(ERROR_SUCCESS);
    if (VerQueryValueA(block, sub_block, &value, &length) == FALSE || value == nullptr) {
        return text;
    }
    text.found = true;
    text.too_long = length == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    const auto* characters = static_cast<const char*>(value);
    text.bytes = std::string(characters, std::find(characters, characters + length, '\0'));
    return text;
}

void ReadTexts(LPCVOID block, FileFacts* facts) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block, kTranslations, &value, &length) == FALSE || length < kTranslationBytes) {
        return;
    }
    unsigned char pair[kTranslationBytes];
    std::memcpy(pair, value, sizeof pair);
    facts->translated = true;
    facts->language = static_cast<std::uint16_t>(pair[0] | (pair[1] << 8));
    facts->code_page = static_cast<std::uint16_t>(pair[2] | (pair[3] << 8));
    char sub_block[64];
    static_cast<void>(std::snprintf(sub_block, sizeof sub_block, "\\StringFileInfo\\%04x%04x\\FileVersion",
                                    facts->language, facts->code_page));
    facts->file_version_text = QueryText(block, sub_block);
    static_cast<void>(std::snprintf(sub_block, sizeof sub_block, "\\StringFileInfo\\%04x%04x\\ProductVersion",
                                    facts->language, facts->code_page));
    facts->product_version_text = QueryText(block, sub_block);
}

// The block that the queries below the root are given. The platform walks a block as far as
// its root's wLength, and converts each text of the 32-bit format into a room after the block
// that it places by that length, as the fill left it: a damaged root whose wLength exceeds
// the resource would have it read and write past the block it was given. So where twice the
// root's wLength and the room's signature do not fit the filled block, the queries get a copy
// that holds them, the fill's bytes followed by zeros.
DWORD BlockForQueries(FilledVersionBlock& filled, VersionBlockPointer* larger, LPCVOID* block) {
    *block = filled.bytes.get();
    if (filled.size < sizeof(std::uint16_t)) {
        return ERROR_SUCCESS;
    }
    const auto* bytes = static_cast<const unsigned char*>(filled.bytes.get());
    const std::uint64_t root_length = bytes[0] | (std::uint64_t{bytes[1]} << 8);
    const std::uint64_t needed = 2 * root_length + kTextRoomSignatureBytes;
    if (needed <= filled.size) {
        return ERROR_SUCCESS;
    }
    // At most twice 0xFFFF and the signature: it fits a std::size_t.
    larger->reset(std::calloc(static_cast<std::size_t>(needed), 1));
    if (!*larger) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(larger->get(), bytes, filled.size);
    *block = larger->get();
    return ERROR_SUCCESS;
}

}  // namespace

FileFacts ReadFileFacts(LPCSTR path) {
    FileFacts facts;
    FilledVersionBlock filled;
    ReadComparedFacts(path, &facts.compared, &filled);
    if (facts.compared.time_error != ERROR_SUCCESS) {
        return facts;
    }
    facts.directory = (facts.compared.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!facts.directory && ReadImageKind(path, &facts.kind) == FALSE) {
        facts.kind = ImageKindNone;
    }
    // A block whose root holds no record may still list translations and texts.
    if (!filled.bytes) {
        return facts;
    }
    VersionBlockPointer larger;
    LPCVOID block = nullptr;
    if (BlockForQueries(filled, &larger, &block) == ERROR_SUCCESS) {
        ReadTexts(block, &facts);
    }
    return facts;
}
