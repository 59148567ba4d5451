// The version block: the image kind chosen by the signature at e_lfanew, the block's size and
// copy taken from the version resource that the kind's reader finds, and the root value of a
// copied block of either format.
#include "platform/version/version_block.h"

#include <algorithm>
#include <cstddef>

#include "platform/version/byte_reader.h"
#include "platform/version/image_layouts.h"
#include "platform/version/ne_image.h"
#include "platform/version/pe_image.h"

namespace quorsel::platform {
namespace {

// The version resource's data, of an image of either kind, as the block takes it: to the most
// that a wLength can say, which the copy's own length is set to.
DWORD FindVersionRoot(ImageSource& source, ByteReader* root) {
    const ByteReader image(source);
    std::uint16_t e_magic = 0;
    std::uint32_t e_lfanew = 0;
    if (const DWORD error =
            image.ReadFields(Field{DosHeader::e_magic, &e_magic}, Field{DosHeader::e_lfanew, &e_lfanew});
        error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    ByteReader headers = image;
    if (e_magic != DosHeader::kMagic || !image.From(e_lfanew, &headers)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    std::uint16_t signature = 0;
    if (const DWORD error = headers.ReadU16(0, &signature); error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    ByteReader resource = image;
    DWORD error = ERROR_BAD_EXE_FORMAT;
    if (signature == kPeSignatureStart) {
        error = FindPeVersionResource(image, headers, &resource);
    } else if (signature == kNeSignature) {
        error = FindNeVersionResource(image, headers, &resource);
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    *root = resource.First(VersionBlock::kLargestBytes);
    return ERROR_SUCCESS;
}

std::uint64_t AlignUp(std::uint64_t offset, std::uint64_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// Where the key of root ends, its terminator included: UTF-16 units from kKey in the 32-bit
// format, ANSI characters from kAnsiKey in the 16-bit one; ERROR_INVALID_DATA when the key
// runs to the end of the block without its terminator.
DWORD FindKeyEnd(const ByteReader& root, bool sixteen_bit, std::uint64_t* key_end) {
    std::uint64_t end = sixteen_bit ? VersionBlock::kAnsiKey : VersionBlock::kKey;
    for (bool terminated = false; !terminated;) {
        std::uint16_t unit = 0;
        if (sixteen_bit) {
            std::uint8_t character = 0;
            if (const DWORD error = root.ReadU8(end, &character); error != ERROR_SUCCESS) {
                return error;
            }
            unit = character;
            end += sizeof character;
        } else {
            if (const DWORD error = root.ReadU16(end, &unit); error != ERROR_SUCCESS) {
                return error;
            }
            end += sizeof unit;
        }
        terminated = unit == 0;
    }
    *key_end = end;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD GetVersionBlockSize(ImageSource& image, DWORD* size) {
    ByteReader root(image);
    if (const DWORD error = FindVersionRoot(image, &root); error != ERROR_SUCCESS) {
        return error;
    }
    *size = static_cast<DWORD>(root.Size());
    return ERROR_SUCCESS;
}

DWORD CopyVersionBlock(ImageSource& image, std::span<std::byte> block) {
    ByteReader root(image);
    if (const DWORD error = FindVersionRoot(image, &root); error != ERROR_SUCCESS) {
        return error;
    }
    // No more than the caller's block, which lies in memory, so it fits a std::size_t.
    const auto copied = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), root.Size()));
    if (copied < VersionBlock::kHeaderBytes) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (const DWORD error = root.Read(0, block.first(copied)); error != ERROR_SUCCESS) {
        return error;
    }
    const auto copied_length = static_cast<std::uint16_t>(copied);
    block[VersionBlock::kLength] = static_cast<std::byte>(copied_length & 0xFF);
    block[VersionBlock::kLength + 1] = static_cast<std::byte>(copied_length >> 8);
    return ERROR_SUCCESS;
}

DWORD FindRootValue(const void* block, RootValue* value) {
    const auto* bytes = static_cast<const std::byte*>(block);
    MemoryImageSource length_bytes(std::span(bytes + VersionBlock::kLength, sizeof(std::uint16_t)));
    std::uint16_t root_length = 0;
    if (const DWORD error = ByteReader(length_bytes).ReadU16(0, &root_length); error != ERROR_SUCCESS) {
        return error;
    }
    MemoryImageSource root_bytes(std::span(bytes, root_length));
    const ByteReader root(root_bytes);
    std::uint16_t value_length = 0;
    std::uint16_t type = 0;
    if (const DWORD error =
            root.ReadFields(Field{VersionBlock::kValueLength, &value_length}, Field{VersionBlock::kType, &type});
        error != ERROR_SUCCESS) {
        return error;
    }
    const auto marker = static_cast<std::uint8_t>(type & 0xFF);
    const bool sixteen_bit =
        marker >= VersionBlock::kFirstAnsiKeyCharacter && marker <= VersionBlock::kLastAnsiKeyCharacter;
    // A 32-bit root whose value is not binary the platform reads as text and hands back bytes
    // converted from it, no record of the file's: ours finds none.
    if (!sixteen_bit && type != VersionBlock::kBinaryType) {
        return ERROR_INVALID_DATA;
    }
    // The key is passed over as the platform passes over it, whatever its text: the value
    // follows its terminator, at the next multiple of 32 bits.
    std::uint64_t key_end = 0;
    if (const DWORD error = FindKeyEnd(root, sixteen_bit, &key_end); error != ERROR_SUCCESS) {
        return error;
    }
    const std::uint64_t value_offset = AlignUp(key_end, VersionBlock::kValueAlignment);
    if (value_length == 0) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    // A value that claims more than the block holds is the rest of the block.
    if (value_offset >= root.Size()) {
        return ERROR_INVALID_DATA;
    }
    value_length = static_cast<std::uint16_t>(std::min<std::uint64_t>(value_length, root.Size() - value_offset));
    *value = RootValue{value_offset, value_length};
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform
