// The version block behind the version services: the version resource of an image, PE (PE32,
// PE32+) or 16-bit NE, chosen by the signature at e_lfanew, its size and copy, and the root
// value of a copied block of either format. It takes no path and keeps nothing from one call
// to the next.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/version/image_source.h"
#include "platform/win32.h"

namespace quorsel::platform {

// What the platform makes of a version block (VsVersionInfo, VsVersionInfo16 in
// image_layouts.h) beyond its layout.
struct VersionBlock {
    // The byte where the 32-bit format has wType's low byte and the 16-bit one the key's first
    // character: the platform takes a block whose byte there is printable ASCII for the
    // 16-bit format, whatever kind of image it came from.
    static constexpr std::uint8_t kFirstAnsiKeyCharacter = 0x20, kLastAnsiKeyCharacter = 0x7F;
    // The narrow query hands the texts of a 32-bit block back in the ANSI code page, converted
    // into a room that follows the block: the copy's length, this signature ("FE2X"), then as
    // many bytes again, each text at the offset of its value in the block plus the copy's
    // length and the signature, as the platform lays it out.
    static constexpr std::uint32_t kTextRoomSignature = 0x58324546;
    static constexpr std::uint64_t kTextRoomSignatureBytes = 4;
};

// Whether a block is of the 16-bit format, by its byte at wType (its marker).
constexpr bool IsSixteenBitBlock(std::uint8_t marker) {
    return marker >= VersionBlock::kFirstAnsiKeyCharacter && marker <= VersionBlock::kLastAnsiKeyCharacter;
}

// The bytes a caller's block needs for a version resource of resource_bytes whose marker is
// given: the resource, and for the 32-bit format the signature and the room for its texts.
constexpr std::uint64_t BlockBytesWithRoom(std::uint64_t resource_bytes, std::uint8_t marker) {
    return IsSixteenBitBlock(marker) ? resource_bytes : 2 * resource_bytes + VersionBlock::kTextRoomSignatureBytes;
}

// The size a version block needs: the version resource's data as far as the file holds it, up
// to the most that the root's wLength can say, and for a block of the 32-bit format the room
// for its texts (BlockBytesWithRoom). 0, or ERROR_BAD_EXE_FORMAT (neither a PE nor
// an NE image), ERROR_RESOURCE_DATA_NOT_FOUND (no resources), ERROR_RESOURCE_TYPE_NOT_FOUND /
// _NAME_ / _LANG_ (no version resource), ERROR_INVALID_DATA (damaged), or the code of a failed
// read.
DWORD GetVersionBlockSize(ImageSource& image, DWORD* size);

// Fills block with as much of the version resource's data as fits and sets the copy's own
// length to what was copied, so that nothing reading the block can go past it; a block of the
// 32-bit format is cut so that its signature and its room fit after it, and the signature is
// written, followed by the root's own wLength, which bounds the walk below the root;
// ERROR_INSUFFICIENT_BUFFER when not even the header fits, else the codes of
// GetVersionBlockSize. Where written is given, it is set to the bytes of block that the copy
// wrote, from its start.
DWORD CopyVersionBlock(ImageSource& image, std::span<std::byte> block, std::size_t* written = nullptr);

// Where the root value, the fixed version record, lies in a copied block.
struct RootValue {
    std::uint64_t offset = 0;
    std::uint16_t length = 0;
};

// The root value of block, of either format, found within the block's own length after the
// key, whatever the key says, and cut at the block's end (an empty value is found, of length
// 0): ERROR_INVALID_DATA when the value is not binary or the key or the block ends before it.
DWORD FindRootValue(const void* block, RootValue* value);

// Where the value that a sub-block name leads to lies in a copied block.
struct BlockValue {
    std::uint64_t offset = 0;  // from the block's start
    // wValueLength, whatever the value's own node says, cut at the end of the copied block:
    // bytes, but UTF-16 units for text.
    std::uint16_t length = 0;
    bool unicode_text = false;  // a text of the 32-bit format, which the narrow query converts
    bool past_block = false;    // wValueLength runs past the copied block, and length is cut
};

// The value of the block that sub_block names below the root, key by key, as the platform walks
// a block: each key of the name, between backslashes (empty ones passed over), is the first
// child whose key is the same text in any case of ASCII letters, among the children that begin
// after its parent's value and before its parent's end (the root's own wLength for the root,
// each child's wLength for it, never past the copy); a child's key and value are read as far as
// the copy goes, whatever its wLength, a child of wLength 0 ends the walk among its siblings,
// and any other is stepped over by its wLength. ERROR_RESOURCE_TYPE_NOT_FOUND when no child has
// the key; ERROR_INVALID_DATA when the name is the root's (which FindRootValue reads) or the
// block's header is not whole.
DWORD FindValue(const void* block, std::string_view sub_block, BlockValue* value);

// Converts the UTF-16 text of units at text into UTF-8, as the narrow services do with the
// ANSI code page of UTF-8: a surrogate without its pair becomes U+FFFD. Returns the bytes
// the text needs; they are written to out only when they all fit it, and nothing otherwise.
std::uint64_t ConvertToUtf8(std::span<const std::byte> text, std::span<std::byte> out);

}  // namespace quorsel::platform
