// The on-disk structures that the image readers and the version block read, each declared once under the names that
// the formats give their fields: the offset of each field in bytes (named as the field),
// the structure's size (kBytes) and the values the readers look for (k...).
#pragma once

#include <cstdint>

namespace quorsel::platform {

// IMAGE_DOS_HEADER, at the start of PE and NE images alike.
struct DosHeader {
    static constexpr std::uint64_t e_magic = 0, e_lfanew = 0x3C;
    static constexpr std::uint16_t kMagic = 0x5A4D;  // "MZ"
};

// The signature at e_lfanew of an NE image, "NE"; a PE image's is NtHeaders::kPeSignature.
constexpr std::uint16_t kNeSignature = 0x454E;

// The NT headers: the Signature, IMAGE_FILE_HEADER (of which NumberOfSections and
// SizeOfOptionalHeader), then the OptionalHeader.
struct NtHeaders {
    static constexpr std::uint64_t Signature = 0, NumberOfSections = 4 + 2, SizeOfOptionalHeader = 4 + 16,
                                   OptionalHeader = 4 + 20;
    static constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
};

// IMAGE_OPTIONAL_HEADER32; the data directories follow NumberOfRvaAndSizes.
struct OptionalHeader32 {
    static constexpr std::uint64_t Magic = 0, SizeOfHeaders = 60, NumberOfRvaAndSizes = 92, DataDirectory = 96;
    static constexpr std::uint16_t kMagic = 0x10B;
};

// IMAGE_OPTIONAL_HEADER64, which has Magic and SizeOfHeaders where the 32-bit one has them.
struct OptionalHeader64 {
    static constexpr std::uint64_t Magic = 0, SizeOfHeaders = 60, NumberOfRvaAndSizes = 108, DataDirectory = 112;
    static constexpr std::uint16_t kMagic = 0x20B;
};

// IMAGE_DATA_DIRECTORY, of which there are at most 16; the third is the resource table's.
struct DataDirectory {
    static constexpr std::uint64_t VirtualAddress = 0, Size = 4, kBytes = 8;
    static constexpr std::uint32_t kMaxCount = 16, kResourceIndex = 2;
};

// IMAGE_SECTION_HEADER
struct SectionHeader {
    static constexpr std::uint64_t VirtualAddress = 12, SizeOfRawData = 16, PointerToRawData = 20, kBytes = 40;
};

// IMAGE_RESOURCE_DIRECTORY, followed by its named entries, then its ID entries.
struct ResourceDirectory {
    static constexpr std::uint64_t NumberOfNamedEntries = 12, NumberOfIdEntries = 14, kBytes = 16;
};

// IMAGE_RESOURCE_DIRECTORY_ENTRY; OffsetToData has the high bit set for a subdirectory.
struct ResourceDirectoryEntry {
    static constexpr std::uint64_t Name = 0, OffsetToData = 4, kBytes = 8;
    static constexpr std::uint32_t kSubdirectoryBit = 0x80000000, kOffsetMask = 0x7FFFFFFF;
};

// IMAGE_RESOURCE_DATA_ENTRY, whose OffsetToData is an RVA.
struct ResourceDataEntry {
    static constexpr std::uint64_t OffsetToData = 0, Size = 4, kBytes = 16;
};

// IMAGE_OS2_HEADER, the NE header; its table offsets are relative to it. The resource table
// ends where the resident name table begins.
struct NeHeader {
    static constexpr std::uint64_t ne_rsrctab = 0x24, ne_restab = 0x26, kBytes = 0x40;
};

// The NE resource table: rscAlignShift, then TYPEINFO records (rscTypes) up to one whose
// rtTypeID is 0, each followed by its rtResourceCount NAMEINFO records.
struct ResourceTable {
    static constexpr std::uint64_t rscAlignShift = 0, rscTypes = 2;
};

// TYPEINFO
struct TypeInfo {
    static constexpr std::uint64_t rtTypeID = 0, rtResourceCount = 2, kBytes = 8;
};

// NAMEINFO; rnOffset and rnLength count units of 1 << rscAlignShift bytes.
struct NameInfo {
    static constexpr std::uint64_t rnOffset = 0, rnLength = 2, rnID = 6, kBytes = 12;
};

// VS_VERSIONINFO, the version block, in the 32-bit format, and each block below it: wLength,
// wValueLength and wType, szKey (the key, NUL-terminated UTF-16), Padding to 32 bits, the Value
// (wValueLength bytes for a binary Value, UTF-16 units for a text), Padding to 32 bits, then the
// Children, each a block of the same shape, up to wLength.
struct VsVersionInfo {
    static constexpr std::uint64_t wLength = 0, wValueLength = 2, wType = 4, szKey = 6, kHeaderBytes = 6;
    static constexpr std::uint64_t kPaddingAlignment = 4;   // of the Value, and of each of the Children
    static constexpr std::uint64_t kLargestBytes = 0xFFFF;  // what a 16-bit wLength can say
    static constexpr std::uint16_t kBinaryType = 0;         // wType of a binary Value
};

// The version block in the 16-bit format of NE images: wLength and wValueLength where the
// 32-bit format has them, no wType, szKey as NUL-terminated ANSI text, then Padding, the Value
// and the Children as in the 32-bit format.
struct VsVersionInfo16 {
    static constexpr std::uint64_t wLength = 0, wValueLength = 2, szKey = 4, kHeaderBytes = 4;
};

}  // namespace quorsel::platform
