// The kind of image that a file's headers name, decided by one rule on every system over a
// reader of the file's little-endian fields.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace quorsel::platform {

// The fields the kind is read from: IMAGE_DOS_HEADER's e_magic and e_lfanew, the signature at
// e_lfanew ("PE\0\0" or "NE"), and the optional header's Magic after the PE signature and the
// file header.
struct ImageKindFields {
    static constexpr std::uint64_t ke_magic = 0, ke_lfanew = 0x3C, kOptionalHeaderMagic = 4 + 20;
    static constexpr std::uint16_t kDosMagic = 0x5A4D, kNeSignature = 0x454E, kPe32Magic = 0x10B,
                                   kPe32PlusMagic = 0x20B;
    static constexpr std::uint32_t kPeSignature = 0x00004550;
};

// read_u16(offset, &value) and read_u32(offset, &value) are true where the file holds the
// field at that offset; a field it does not hold makes the file no image of that kind.
template <typename ReadU16, typename ReadU32>
ImageKind ImageKindFromFields(const ReadU16& read_u16, const ReadU32& read_u32) {
    std::uint16_t e_magic = 0;
    std::uint32_t e_lfanew = 0;
    if (!read_u16(ImageKindFields::ke_magic, &e_magic) || e_magic != ImageKindFields::kDosMagic ||
        !read_u32(ImageKindFields::ke_lfanew, &e_lfanew)) {
        return ImageKindNone;
    }
    std::uint32_t signature = 0;
    if (read_u32(e_lfanew, &signature) && signature == ImageKindFields::kPeSignature) {
        std::uint16_t magic = 0;
        if (!read_u16(std::uint64_t{e_lfanew} + ImageKindFields::kOptionalHeaderMagic, &magic)) {
            return ImageKindNone;
        }
        if (magic == ImageKindFields::kPe32Magic) {
            return ImageKindPe32;
        }
        return magic == ImageKindFields::kPe32PlusMagic ? ImageKindPe32Plus : ImageKindNone;
    }
    std::uint16_t ne_signature = 0;
    return read_u16(e_lfanew, &ne_signature) && ne_signature == ImageKindFields::kNeSignature ? ImageKindNe
                                                                                              : ImageKindNone;
}

}  // namespace quorsel::platform
