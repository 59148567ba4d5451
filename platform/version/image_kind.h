// The kind of image that a file's headers name, decided by one rule on every system over a
// reader of the file's little-endian fields: ReadImageKind's answer, and the choice of the
// reader that finds an image's version resource.
#pragma once

#include <cstdint>

#include "platform/quorsel_services.h"
#include "platform/version/image_layouts.h"
#include "platform/win32.h"

namespace quorsel::platform {

// read_u16(offset, &value) and read_u32(offset, &value) are true where the file holds the
// field at that offset; a field it does not hold makes the file no image of that kind. The
// fields: IMAGE_DOS_HEADER's e_magic and e_lfanew, the signature at e_lfanew ("PE\0\0" or
// "NE"), and the optional header's Magic after a PE signature. e_lfanew, where given, is set
// to where the NT or NE header begins in an image of any kind.
template <typename ReadU16, typename ReadU32>
ImageKind ImageKindFromFields(const ReadU16& read_u16, const ReadU32& read_u32, std::uint32_t* e_lfanew = nullptr) {
    std::uint16_t e_magic = 0;
    std::uint32_t header = 0;
    if (!read_u16(DosHeader::e_magic, &e_magic) || e_magic != DosHeader::kMagic ||
        !read_u32(DosHeader::e_lfanew, &header)) {
        return ImageKindNone;
    }
    if (e_lfanew != nullptr) {
        *e_lfanew = header;
    }
    std::uint32_t signature = 0;
    if (read_u32(std::uint64_t{header} + NtHeaders::Signature, &signature) && signature == NtHeaders::kPeSignature) {
        static_assert(OptionalHeader32::Magic == OptionalHeader64::Magic);
        std::uint16_t magic = 0;
        if (!read_u16(std::uint64_t{header} + NtHeaders::OptionalHeader + OptionalHeader32::Magic, &magic)) {
            return ImageKindNone;
        }
        if (magic == OptionalHeader32::kMagic) {
            return ImageKindPe32;
        }
        return magic == OptionalHeader64::kMagic ? ImageKindPe32Plus : ImageKindNone;
    }
    std::uint16_t ne_signature = 0;
    return read_u16(header, &ne_signature) && ne_signature == kNeSignature ? ImageKindNe : ImageKindNone;
}

}  // namespace quorsel::platform
