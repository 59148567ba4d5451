// The version block: the image kind chosen by the rule of ReadImageKind, the block's size and
// copy taken from the version resource that the kind's reader finds, and the root value of a
// copied block of either format.
#include "platform/version/version_block.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/quorsel_services.h"
#include "platform/version/byte_reader.h"
#include "platform/version/image_kind.h"
#include "platform/version/image_layouts.h"
#include "platform/version/ne_image.h"
#include "platform/version/pe_image.h"

namespace quorsel::platform {
namespace {

// The version resource's data, of an image of either kind, as the block takes it: to the most
// that a wLength can say, which the copy's own length is set to.
DWORD FindVersionRoot(ImageSource& source, ByteReader* root) {
    const ByteReader image(source);
    // The kind decides the reader, by the rule ReadImageKind answers with; a read that fails for
    // another reason than the file's end is that failure.
    DWORD read_error = ERROR_SUCCESS;
    const auto read = [&image, &read_error](std::uint64_t offset, auto* value) {
        const DWORD error = image.ReadFields(Field{offset, value});
        if (error != ERROR_SUCCESS && HeaderError(error) != ERROR_BAD_EXE_FORMAT && read_error == ERROR_SUCCESS) {
            read_error = error;
        }
        return error == ERROR_SUCCESS;
    };
    std::uint32_t e_lfanew = 0;
    const ImageKind kind = ImageKindFromFields(read, read, &e_lfanew);
    if (read_error != ERROR_SUCCESS) {
        return read_error;
    }
    ByteReader headers = image;
    if (kind == ImageKindNone || !image.From(e_lfanew, &headers)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    ByteReader resource = image;
    const DWORD error = kind == ImageKindNe ? FindNeVersionResource(image, headers, &resource)
                                            : FindPeVersionResource(image, headers, &resource);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    *root = resource.First(VsVersionInfo::kLargestBytes);
    return ERROR_SUCCESS;
}

std::uint64_t AlignUp(std::uint64_t offset, std::uint64_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// A copied block as far as its own length says, which the copy has set to what it copied.
DWORD CopiedBlock(const void* block, std::span<const std::byte>* copied) {
    const auto* bytes = static_cast<const std::byte*>(block);
    MemoryImageSource length_bytes(std::span(bytes + VsVersionInfo::wLength, sizeof(std::uint16_t)));
    std::uint16_t length = 0;
    if (const DWORD error = ByteReader(length_bytes).ReadU16(0, &length); error != ERROR_SUCCESS) {
        return error;
    }
    *copied = std::span(bytes, length);
    return ERROR_SUCCESS;
}

// Where the walk below the root ends: at the root's own wLength as the file gives it, as the
// platform bounds it, but never past the copy. The copy of a 32-bit block keeps that length in
// the first bytes of its room, where no text is ever converted to (a text lies after its key);
// the 16-bit format has no room, and is walked as far as the copy goes.
std::uint64_t RootWalkEnd(const void* block, std::uint64_t copied, bool sixteen_bit) {
    if (sixteen_bit) {
        return copied;
    }
    const auto* bytes = static_cast<const std::byte*>(block);
    MemoryImageSource after_copy(
        std::span(bytes + copied, VersionBlock::kTextRoomSignatureBytes + sizeof(std::uint16_t)));
    const ByteReader reader(after_copy);
    std::uint32_t signature = 0;
    std::uint16_t root_length = 0;
    if (reader.ReadFields(Field{0, &signature}, Field{VersionBlock::kTextRoomSignatureBytes, &root_length}) !=
            ERROR_SUCCESS ||
        signature != VersionBlock::kTextRoomSignature) {
        return copied;
    }
    return std::min<std::uint64_t>(root_length, copied);
}

// The block's marker, the byte at wType that tells its format; a root too short to hold it is
// damaged.
DWORD ReadMarker(const ByteReader& root, std::uint8_t* marker) {
    const DWORD error = root.ReadU8(VsVersionInfo::wType, marker);
    return error == ERROR_SUCCESS ? error : ERROR_INVALID_DATA;
}

// The version resource's data and its marker, which the size and the copy both start from.
DWORD FindVersionRootAndMarker(ImageSource& image, ByteReader* root, std::uint8_t* marker) {
    if (const DWORD error = FindVersionRoot(image, root); error != ERROR_SUCCESS) {
        return error;
    }
    return ReadMarker(*root, marker);
}

// Little-endian writes into a caller's block, at offsets that the caller has checked.
void PutU16(std::span<std::byte> block, std::size_t offset, std::uint16_t value) {
    block[offset] = static_cast<std::byte>(value & 0xFF);
    block[offset + 1] = static_cast<std::byte>(value >> 8);
}

void PutU32(std::span<std::byte> block, std::size_t offset, std::uint32_t value) {
    PutU16(block, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    PutU16(block, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Reads the key's unit at *offset of node and passes it: a UTF-16 unit in the 32-bit format, an
// ANSI character in the 16-bit one.
DWORD ReadKeyUnit(const ByteReader& node, bool sixteen_bit, std::uint64_t* offset, std::uint32_t* unit) {
    if (sixteen_bit) {
        std::uint8_t character = 0;
        const DWORD error = node.ReadU8(*offset, &character);
        *unit = character;
        *offset += sizeof character;
        return error;
    }
    std::uint16_t character = 0;
    const DWORD error = node.ReadU16(*offset, &character);
    *unit = character;
    *offset += sizeof character;
    return error;
}

// Where a node's key begins in either format.
constexpr std::uint64_t KeyStart(bool sixteen_bit) {
    return sixteen_bit ? VsVersionInfo16::szKey : VsVersionInfo::szKey;
}

// Where the key of root ends, its terminator included: UTF-16 units from szKey in the 32-bit
// format, ANSI characters from the 16-bit format's szKey; ERROR_INVALID_DATA when the key
// runs to the end of the block without its terminator.
DWORD FindKeyEnd(const ByteReader& root, bool sixteen_bit, std::uint64_t* key_end) {
    std::uint64_t end = KeyStart(sixteen_bit);
    for (std::uint32_t unit = 1; unit != 0;) {
        if (const DWORD error = ReadKeyUnit(root, sixteen_bit, &end, &unit); error != ERROR_SUCCESS) {
            return error;
        }
    }
    *key_end = end;
    return ERROR_SUCCESS;
}

// A key's character folded to lower case as the platform compares keys: ASCII letters alone.
constexpr std::uint32_t FoldCase(std::uint32_t character) {
    return character >= 'A' && character <= 'Z' ? character - 'A' + 'a' : character;
}

// The next code point of UTF-8 text from *at, which it passes; a byte that starts no whole
// sequence stands for itself, so that every name compares as something.
std::uint32_t NextCodePoint(std::string_view text, std::size_t* at) {
    const auto lead = static_cast<std::uint8_t>(text[*at]);
    std::size_t count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (count == 0 || *at + count >= text.size()) {
        ++*at;
        return lead;
    }
    std::uint32_t code_point = lead & (0x3F >> count);
    for (std::size_t index = 1; index <= count; ++index) {
        const auto next = static_cast<std::uint8_t>(text[*at + index]);
        if ((next & 0xC0) != 0x80) {
            ++*at;
            return lead;
        }
        code_point = (code_point << 6) | (next & 0x3F);
    }
    *at += count + 1;
    return code_point;
}

// Whether the key at key_offset of node (NUL-terminated, UTF-16 in the 32-bit format and ANSI
// in the 16-bit one) is name; the key's end is found within node, as FindKeyEnd finds it.
bool KeyIs(const ByteReader& node, bool sixteen_bit, std::string_view name) {
    std::uint64_t offset = KeyStart(sixteen_bit);
    std::size_t at = 0;
    for (;;) {
        std::uint32_t unit = 0;
        if (ReadKeyUnit(node, sixteen_bit, &offset, &unit) != ERROR_SUCCESS) {
            return false;
        }
        if (at == name.size() || unit == 0) {
            return at == name.size() && unit == 0;
        }
        // The name is ANSI text, UTF-8; a key of the 16-bit format is compared byte by byte.
        const std::uint32_t wanted = sixteen_bit ? static_cast<std::uint8_t>(name[at++]) : NextCodePoint(name, &at);
        if (FoldCase(unit) != FoldCase(wanted)) {
            return false;
        }
    }
}

// The children of a node begin after its value: wValueLength bytes, or UTF-16 units for a
// text of the 32-bit format, at the next multiple of 32 bits after the key.
struct NodeValue {
    std::uint64_t offset = 0;
    std::uint16_t length = 0;
    std::uint64_t bytes = 0;
    bool unicode_text = false;
    bool past_block = false;  // the value runs past the end of the copied block
};

// The value of the node that node begins at (a view to the end of the copied block). As the
// platform reads it, the value is wValueLength long whatever the node's own wLength says; only
// the end of the copied block cuts it.
DWORD ReadNodeValue(const ByteReader& node, bool sixteen_bit, NodeValue* value) {
    std::uint16_t value_length = 0;
    std::uint16_t type = VsVersionInfo::kBinaryType;
    if (const DWORD error = node.ReadU16(VsVersionInfo::wValueLength, &value_length); error != ERROR_SUCCESS) {
        return error;
    }
    if (!sixteen_bit) {
        if (const DWORD error = node.ReadU16(VsVersionInfo::wType, &type); error != ERROR_SUCCESS) {
            return error;
        }
    }
    std::uint64_t key_end = 0;
    if (const DWORD error = FindKeyEnd(node, sixteen_bit, &key_end); error != ERROR_SUCCESS) {
        return error;
    }
    // A key that ends within the block's last 32 bits leaves the value at the block's end, not
    // past it.
    value->offset = std::min(AlignUp(key_end, VsVersionInfo::kPaddingAlignment), node.Size());
    value->unicode_text = !sixteen_bit && type != VsVersionInfo::kBinaryType;
    const std::uint64_t unit_bytes = value->unicode_text ? sizeof(std::uint16_t) : 1;
    value->bytes = std::uint64_t{value_length} * unit_bytes;
    const std::uint64_t held = (node.Size() - value->offset) / unit_bytes;
    value->past_block = value_length > held;
    value->length = static_cast<std::uint16_t>(std::min<std::uint64_t>(value_length, held));
    return ERROR_SUCCESS;
}

// The child whose key is name among the children of the node at node_offset of block, which end
// at node_end; its offset in *child_offset and its own end in *child_end. As the platform walks
// them: each child that begins before node_end is a candidate, whatever its wLength, and its key
// is read as far as the block goes; the next begins after its wLength, at the next multiple of
// 32 bits; a child of wLength 0 ends the walk. Each step passes at least 32 bits, so that the
// walk ends within the block's at most 0xFFFF bytes.
DWORD FindChild(const ByteReader& block, bool sixteen_bit, std::uint64_t node_offset, std::uint64_t node_end,
                std::string_view name, std::uint64_t* child_offset, std::uint64_t* child_end) {
    ByteReader node = block;
    static_cast<void>(block.From(node_offset, &node));
    NodeValue value;
    if (const DWORD error = ReadNodeValue(node, sixteen_bit, &value); error != ERROR_SUCCESS) {
        return error;
    }
    for (std::uint64_t offset = AlignUp(node_offset + value.offset + value.bytes, VsVersionInfo::kPaddingAlignment);
         offset < node_end;) {
        ByteReader candidate = block;
        std::uint16_t length = 0;
        if (!block.From(offset, &candidate) || candidate.ReadU16(VsVersionInfo::wLength, &length) != ERROR_SUCCESS) {
            break;
        }
        if (KeyIs(candidate, sixteen_bit, name)) {
            *child_offset = offset;
            *child_end = std::min(offset + length, block.Size());
            return ERROR_SUCCESS;
        }
        if (length == 0) {
            break;
        }
        offset = AlignUp(offset + length, VsVersionInfo::kPaddingAlignment);
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}
}  // namespace

DWORD GetVersionBlockSize(ImageSource& image, DWORD* size) {
    ByteReader root(image);
    std::uint8_t marker = 0;
    if (const DWORD error = FindVersionRootAndMarker(image, &root, &marker); error != ERROR_SUCCESS) {
        return error;
    }
    // At most twice 0xFFFF and the signature: it fits a DWORD.
    *size = static_cast<DWORD>(BlockBytesWithRoom(root.Size(), marker));
    return ERROR_SUCCESS;
}

DWORD CopyVersionBlock(ImageSource& image, std::span<std::byte> block, std::size_t* written) {
    ByteReader root(image);
    std::uint8_t marker = 0;
    if (const DWORD error = FindVersionRootAndMarker(image, &root, &marker); error != ERROR_SUCCESS) {
        return error;
    }
    // No more than the caller's block, which lies in memory, so it fits a std::size_t; a block
    // of the 32-bit format leaves its signature and its room within the caller's.
    std::uint64_t fits = block.size();
    if (!IsSixteenBitBlock(marker)) {
        fits = fits < VersionBlock::kTextRoomSignatureBytes ? 0 : (fits - VersionBlock::kTextRoomSignatureBytes) / 2;
    }
    const auto copied = static_cast<std::size_t>(std::min<std::uint64_t>(fits, root.Size()));
    if (copied < VsVersionInfo::kHeaderBytes) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::uint16_t root_length = 0;
    if (const DWORD error = root.ReadU16(VsVersionInfo::wLength, &root_length); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = root.Read(0, block.first(copied)); error != ERROR_SUCCESS) {
        return error;
    }
    const auto copied_length = static_cast<std::uint16_t>(copied);
    PutU16(block, VsVersionInfo::wLength, copied_length);
    std::size_t end = copied;
    if (!IsSixteenBitBlock(marker)) {
        // The room holds copied bytes after the signature, so at least the two of the root's length.
        PutU32(block, copied, VersionBlock::kTextRoomSignature);
        PutU16(block, copied + VersionBlock::kTextRoomSignatureBytes, root_length);
        end = copied + VersionBlock::kTextRoomSignatureBytes + sizeof(root_length);
    }
    if (written != nullptr) {
        *written = end;
    }
    return ERROR_SUCCESS;
}

DWORD FindRootValue(const void* block, RootValue* value) {
    std::span<const std::byte> copied;
    if (const DWORD error = CopiedBlock(block, &copied); error != ERROR_SUCCESS) {
        return error;
    }
    MemoryImageSource root_bytes(copied);
    const ByteReader root(root_bytes);
    std::uint16_t value_length = 0;
    std::uint16_t type = 0;
    if (const DWORD error =
            root.ReadFields(Field{VsVersionInfo::wValueLength, &value_length}, Field{VsVersionInfo::wType, &type});
        error != ERROR_SUCCESS) {
        return error;
    }
    const bool sixteen_bit = IsSixteenBitBlock(static_cast<std::uint8_t>(type & 0xFF));
    // A 32-bit root whose value is not binary the platform reads as text and hands back bytes
    // converted from it, no record of the file's: ours finds none.
    if (!sixteen_bit && type != VsVersionInfo::kBinaryType) {
        return ERROR_INVALID_DATA;
    }
    // The key is passed over as the platform passes over it, whatever its text: the value
    // follows its terminator, at the next multiple of 32 bits.
    std::uint64_t key_end = 0;
    if (const DWORD error = FindKeyEnd(root, sixteen_bit, &key_end); error != ERROR_SUCCESS) {
        return error;
    }
    const std::uint64_t value_offset = AlignUp(key_end, VsVersionInfo::kPaddingAlignment);
    // An empty value the platform hands back as found, of length 0: no record, which the caller
    // takes for a damaged block.
    if (value_length == 0) {
        *value = RootValue{std::min(value_offset, root.Size()), 0};
        return ERROR_SUCCESS;
    }
    // A value that claims more than the block holds is the rest of the block.
    if (value_offset >= root.Size()) {
        return ERROR_INVALID_DATA;
    }
    value_length = static_cast<std::uint16_t>(std::min<std::uint64_t>(value_length, root.Size() - value_offset));
    *value = RootValue{value_offset, value_length};
    return ERROR_SUCCESS;
}

DWORD FindValue(const void* block, std::string_view sub_block, BlockValue* value) {
    std::span<const std::byte> copied;
    if (const DWORD error = CopiedBlock(block, &copied); error != ERROR_SUCCESS) {
        return error;
    }
    MemoryImageSource root_bytes(copied);
    ByteReader node(root_bytes);
    std::uint8_t marker = 0;
    if (const DWORD error = ReadMarker(node, &marker); error != ERROR_SUCCESS) {
        return error;
    }
    const bool sixteen_bit = IsSixteenBitBlock(marker);
    const ByteReader block_reader = node;
    std::uint64_t node_offset = 0;
    std::uint64_t node_end = RootWalkEnd(block, copied.size(), sixteen_bit);
    bool below_root = false;
    for (std::size_t start = 0; start < sub_block.size();) {
        const std::size_t end = std::min(sub_block.find('\\', start), sub_block.size());
        if (end > start) {
            if (const DWORD error = FindChild(block_reader, sixteen_bit, node_offset, node_end,
                                              sub_block.substr(start, end - start), &node_offset, &node_end);
                error != ERROR_SUCCESS) {
                return error;
            }
            below_root = true;
        }
        start = end + 1;
    }
    if (!below_root) {
        return ERROR_INVALID_DATA;
    }
    ByteReader found_node = block_reader;
    static_cast<void>(block_reader.From(node_offset, &found_node));
    NodeValue found;
    if (const DWORD error = ReadNodeValue(found_node, sixteen_bit, &found); error != ERROR_SUCCESS) {
        return error;
    }
    *value = BlockValue{node_offset + found.offset, found.length, found.unicode_text, found.past_block};
    return ERROR_SUCCESS;
}

std::uint64_t ConvertToUtf8(std::span<const std::byte> text, std::span<std::byte> out) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    const auto unit_at = [text](std::size_t index) {
        return static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(text[2 * index]) |
                                          (std::to_integer<std::uint8_t>(text[2 * index + 1]) << 8));
    };
    const std::size_t units = text.size() / 2;
    // Two passes: the bytes needed, then, where they fit, the bytes.
    std::uint64_t needed = 0;
    for (const bool writing : {false, true}) {
        if (writing && needed > out.size()) {
            break;
        }
        std::uint64_t written = 0;
        for (std::size_t index = 0; index < units; ++index) {
            std::uint32_t code_point = unit_at(index);
            if (code_point >= 0xD800 && code_point <= 0xDBFF && index + 1 < units && unit_at(index + 1) >= 0xDC00 &&
                unit_at(index + 1) <= 0xDFFF) {
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (unit_at(index + 1) - 0xDC00);
                ++index;
            } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
                code_point = kReplacement;
            }
            std::byte encoded[4]{};
            std::size_t count = 0;
            if (code_point < 0x80) {
                encoded[count++] = static_cast<std::byte>(code_point);
            } else if (code_point < 0x800) {
                encoded[count++] = static_cast<std::byte>(0xC0 | (code_point >> 6));
                encoded[count++] = static_cast<std::byte>(0x80 | (code_point & 0x3F));
            } else if (code_point < 0x10000) {
                encoded[count++] = static_cast<std::byte>(0xE0 | (code_point >> 12));
                encoded[count++] = static_cast<std::byte>(0x80 | ((code_point >> 6) & 0x3F));
                encoded[count++] = static_cast<std::byte>(0x80 | (code_point & 0x3F));
            } else {
                encoded[count++] = static_cast<std::byte>(0xF0 | (code_point >> 18));
                encoded[count++] = static_cast<std::byte>(0x80 | ((code_point >> 12) & 0x3F));
                encoded[count++] = static_cast<std::byte>(0x80 | ((code_point >> 6) & 0x3F));
                encoded[count++] = static_cast<std::byte>(0x80 | (code_point & 0x3F));
            }
            if (writing) {
                // Within out: needed, which is at least written + count, fits it.
                std::copy(encoded, encoded + count, out.begin() + static_cast<std::ptrdiff_t>(written));
            }
            written += count;
        }
        needed = written;
    }
    return needed;
}

}  // namespace quorsel::platform
