// What quorsel-info shows of one file, read once: the facts the comparison reads (its
// attributes and last-write time, its version as the platform's version services read it, or
// why it has none), the kind of image it holds, and from the same block its first translation
// and texts.
#pragma once

#include <cstdint>
#include <string>

#include "command/compare.h"
#include "platform/quorsel_services.h"
#include "platform/win32.h"

// A text under the first translation, as the narrow query hands it back.
struct BlockText {
    bool found = false;
    bool too_long = false;  // found, but its conversion does not fit the block's room
    std::string bytes;      // in the ANSI code page, up to its terminator
};

struct FileFacts {
    // The facts that decide the answer; compared.time_error is that of the attribute lookup, the
    // file could not be looked at.
    ComparedFacts compared;
    bool directory = false;
    ImageKind kind = ImageKindNone;
    bool translated = false;  // whether the block lists a translation, the first of which is:
    std::uint16_t language = 0;
    std::uint16_t code_page = 0;
    BlockText file_version_text;  // FileVersion under that translation
    BlockText product_version_text;
};

// The facts of the file at path, read as quorsel reads them (the attribute lookup, the size
// query, the fill, the root query) and, from the same block, the first translation and its
// FileVersion and ProductVersion texts.
FileFacts ReadFileFacts(LPCSTR path);
