// The offsets of the image formats' fields, in bytes, as the tests' writer and damaged images
// write them: the DOS header, the PE headers and resource tree, the NE header and resource
// table, and the version block of both formats. Written from the formats' published layouts
// apart from the reader's own declarations, so that the writer stays an independent check.
#pragma once

#include <cstdint>

namespace quorsel::testing::format {

// IMAGE_DOS_HEADER
struct DosHeader {
    static constexpr std::uint64_t e_magic = 0, e_lfanew = 0x3C, kBytes = 0x40;
    static constexpr std::uint16_t kMagic = 0x5A4D;  // "MZ"
};

// The NT headers: the signature, IMAGE_FILE_HEADER from kFileHeader, the optional header
// from kOptionalHeader.
struct NtHeaders {
    static constexpr std::uint64_t Signature = 0, kFileHeader = 4, kOptionalHeader = 24;
    static constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
};

// IMAGE_FILE_HEADER
struct FileHeader {
    static constexpr std::uint64_t Machine = 0, NumberOfSections = 2, SizeOfOptionalHeader = 16, Characteristics = 18;
};

// IMAGE_OPTIONAL_HEADER32 and IMAGE_OPTIONAL_HEADER64: where they differ, both offsets.
struct OptionalHeader {
    static constexpr std::uint64_t Magic = 0, SizeOfCode = 4, AddressOfEntryPoint = 16, BaseOfCode = 20,
                                   kPe32PlusImageBase = 24, kPe32ImageBase = 28, SectionAlignment = 32,
                                   FileAlignment = 36, MajorOperatingSystemVersion = 40, MajorSubsystemVersion = 48,
                                   SizeOfImage = 56, SizeOfHeaders = 60, Subsystem = 68, kPe32NumberOfRvaAndSizes = 92,
                                   kPe32PlusNumberOfRvaAndSizes = 108;
    static constexpr std::uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
};

// IMAGE_DATA_DIRECTORY, which follow NumberOfRvaAndSizes; the resource table's is the third.
struct DataDirectory {
    static constexpr std::uint64_t VirtualAddress = 0, Size = 4, kBytes = 8, kResourceIndex = 2;
};

// IMAGE_SECTION_HEADER
struct SectionHeader {
    static constexpr std::uint64_t Name = 0, VirtualSize = 8, VirtualAddress = 12, SizeOfRawData = 16,
                                   PointerToRawData = 20, Characteristics = 36, kBytes = 40;
};

// IMAGE_RESOURCE_DIRECTORY, followed by its entries.
struct ResourceDirectory {
    static constexpr std::uint64_t NumberOfNamedEntries = 12, NumberOfIdEntries = 14, kBytes = 16;
};

// IMAGE_RESOURCE_DIRECTORY_ENTRY; the high bit of Name marks a string, of OffsetToData a
// subdirectory.
struct ResourceDirectoryEntry {
    static constexpr std::uint64_t Name = 0, OffsetToData = 4, kBytes = 8;
    static constexpr std::uint32_t kHighBit = 0x80000000;
};

// IMAGE_RESOURCE_DATA_ENTRY
struct ResourceDataEntry {
    static constexpr std::uint64_t OffsetToData = 0, Size = 4, kBytes = 16;
};

// IMAGE_OS2_HEADER, the NE header; its table offsets count from its start.
struct NeHeader {
    static constexpr std::uint64_t ne_magic = 0, ne_ver = 2, ne_rev = 3, ne_enttab = 4, ne_flags = 0x0C,
                                   ne_rsrctab = 0x24, ne_restab = 0x26, ne_modtab = 0x28, ne_imptab = 0x2A,
                                   ne_nrestab = 0x2C, ne_align = 0x32, ne_exetyp = 0x36, ne_expver = 0x3E,
                                   kBytes = 0x40;
    static constexpr std::uint16_t kMagic = 0x454E;  // "NE"
};

// The NE resource table: rscAlignShift, then TYPEINFO records, each followed by its NAMEINFO
// records, up to an rtTypeID of 0. IDs with the high bit set are integers.
struct NeResourceTable {
    static constexpr std::uint64_t rscAlignShift = 0, kFirstType = 2;
    static constexpr std::uint16_t kIntegerId = 0x8000;
};

struct NeTypeInfo {
    static constexpr std::uint64_t rtTypeID = 0, rtResourceCount = 2, kBytes = 8;
};

struct NeNameInfo {
    static constexpr std::uint64_t rnOffset = 0, rnLength = 2, rnFlags = 4, rnID = 6, kBytes = 12;
};

// The version block's header, and where the fixed record lies in a root keyed VS_VERSION_INFO.
struct VersionBlock {
    static constexpr std::uint64_t wLength = 0, wValueLength = 2, wType = 4, kKey = 6, kAnsiKey = 4;
    static constexpr std::uint64_t kFixedRecord = 40, kAnsiFixedRecord = 20;
};

// VS_FIXEDFILEINFO
struct FixedFileInfo {
    static constexpr std::uint64_t dwSignature = 0, dwFileVersionMS = 8, dwFileVersionLS = 12, kBytes = 52;
    static constexpr std::uint32_t kSignature = 0xFEEF04BD;
};

}  // namespace quorsel::testing::format
