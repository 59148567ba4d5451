// What quorsel-info shows of one file: its last-write time, the kind of image it holds, and its
// version as the platform's version services read it, or why it has none.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

struct FileFacts {
    DWORD error = ERROR_SUCCESS;  // of the attribute lookup: the file could not be looked at
    bool directory = false;
    FILETIME last_write{};
    ImageKind kind = ImageKindNone;
    DWORD version_error = ERROR_SUCCESS;  // 0 when the fixed version record was read
    VS_FIXEDFILEINFO record{};
    bool translated = false;  // whether the block lists a translation, the first of which is:
    std::uint16_t language = 0;
    std::uint16_t code_page = 0;
    bool has_file_version_text = false;
    std::string file_version_text;  // FileVersion under that translation, in the ANSI code page
    bool has_product_version_text = false;
    std::string product_version_text;
};

// The facts of the file at path, read as quorsel reads its version (the size query, the fill, the
// root query) and, from the same block, the first translation and its FileVersion and
// ProductVersion texts.
FileFacts ReadFileFacts(LPCSTR path);
