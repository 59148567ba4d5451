// The PE image reader behind the version services: it finds the version resource of a PE image
// (PE32 or PE32+) read from any image source, and the root value of a copied version block.
// It takes no path and keeps nothing from one call to the next.
#pragma once

#include <cstdint>
#include <span>

#include "platform/version/image_source.h"
#include "platform/win32.h"

namespace quorsel::platform {

// A version block (VS_VERSIONINFO, and each block inside it): a header of wLength, wValueLength
// and wType, the key as NUL-terminated UTF-16, padding to 32 bits, then the value. The offsets
// of the header's fields in bytes; wValueLength counts bytes in the root's binary value.
struct VersionBlock {
    static constexpr std::uint64_t kLength = 0, kValueLength = 2, kType = 4, kKey = 6, kHeaderBytes = 6;
    static constexpr std::uint64_t kValueAlignment = 4;  // of the value, and of each child block
    static constexpr std::uint64_t kLargestBytes = 0xFFFF;  // what a 16-bit wLength can say
    static constexpr std::uint16_t kBinaryType = 0;         // wType of a binary value
};

// The size a version block needs: the version resource's data as far as the file holds it, up
// to the most that the root's wLength can say. 0, or ERROR_BAD_EXE_FORMAT (not a
// PE image), ERROR_RESOURCE_DATA_NOT_FOUND (no resources), ERROR_RESOURCE_TYPE_NOT_FOUND /
// _NAME_ / _LANG_ (no version resource), ERROR_INVALID_DATA (damaged), or the code of a failed
// read.
DWORD GetVersionBlockSize(ImageSource& image, DWORD* size);

// Fills block with as much of the version resource's data as fits and sets the copy's own
// length to what was copied, so that nothing reading the block can go past it; ERROR_INSUFFICIENT_BUFFER when
// not even the header fits, else the codes of GetVersionBlockSize.
DWORD CopyVersionBlock(ImageSource& image, std::span<std::byte> block);

// Where the root value, the fixed version record, lies in a copied block.
struct RootValue {
    std::uint64_t offset = 0;
    std::uint16_t length = 0;
};

// The root value of block, found within the block's own length after the key, whatever the
// key says, and cut at the block's end: ERROR_INVALID_DATA when the value is not binary or the
// key or the block ends before it, ERROR_RESOURCE_DATA_NOT_FOUND when the value is empty.
DWORD FindRootValue(const void* block, RootValue* value);

}  // namespace quorsel::platform
