// The PE image reader behind the version services: the headers, the section table, the
// resource directories walked and the version data, each field read through the one
// bounds-checked reader.
#include "platform/pe_image.h"

#include <algorithm>
#include <cstddef>

#include "platform/byte_reader.h"

namespace quorsel::platform {
namespace {

// The on-disk structures the reader reads, with the platform's names: the offsets of their
// fields in bytes, and their sizes.

// IMAGE_DOS_HEADER
struct DosHeader {
    static constexpr std::uint64_t ke_magic = 0, ke_lfanew = 0x3C;
    static constexpr std::uint16_t kMagic = 0x5A4D;  // "MZ"
};

// The NT headers: the signature, IMAGE_FILE_HEADER, then the optional header.
struct NtHeaders {
    static constexpr std::uint64_t kSignature = 0, kNumberOfSections = 4 + 2, kSizeOfOptionalHeader = 4 + 16,
                                   kOptionalHeader = 4 + 20;
    static constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
};

// IMAGE_OPTIONAL_HEADER32 and IMAGE_OPTIONAL_HEADER64, which differ in where NumberOfRvaAndSizes
// lies; the data directories follow it.
struct OptionalHeader {
    static constexpr std::uint64_t kMagic = 0, kSizeOfHeaders = 60, kPe32NumberOfRvaAndSizes = 92,
                                   kPe32PlusNumberOfRvaAndSizes = 108, kNumberOfRvaAndSizesBytes = 4;
    static constexpr std::uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
};

// IMAGE_DATA_DIRECTORY, and which of them is the resource table's.
struct DataDirectory {
    static constexpr std::uint64_t kVirtualAddress = 0, kBytes = 8;
    static constexpr std::uint32_t kMaxCount = 16, kResourceIndex = 2;
};

// IMAGE_SECTION_HEADER
struct SectionHeader {
    static constexpr std::uint64_t kVirtualSize = 8, kVirtualAddress = 12, kSizeOfRawData = 16, kPointerToRawData = 20,
                                   kBytes = 40;
};

// IMAGE_RESOURCE_DIRECTORY, followed by its named entries, then its ID entries.
struct ResourceDirectory {
    static constexpr std::uint64_t kNumberOfNamedEntries = 12, kNumberOfIdEntries = 14, kBytes = 16;
};

// IMAGE_RESOURCE_DIRECTORY_ENTRY; OffsetToData has the high bit set for a subdirectory.
struct ResourceDirectoryEntry {
    static constexpr std::uint64_t kName = 0, kOffsetToData = 4, kBytes = 8;
    static constexpr std::uint32_t kSubdirectoryBit = 0x80000000, kOffsetMask = 0x7FFFFFFF;
};

// IMAGE_RESOURCE_DATA_ENTRY, whose OffsetToData is an RVA.
struct ResourceDataEntry {
    static constexpr std::uint64_t kOffsetToData = 0, kSize = 4, kBytes = 16;
};

// The section table is taken this many headers at a time, each run of them whole within the
// image, as far as the walk goes.
constexpr std::uint32_t kSectionHeadersPerRun = 64;

// However the directories claim to be laid out, the walk stops after this many entries, which
// it counts in runs of kResourceEntriesPerRun: a run that the budget cannot pay for fails.
constexpr std::uint32_t kMaxResourceEntriesVisited = 16384;
constexpr std::uint32_t kResourceEntriesPerRun = 512;

constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION
constexpr std::uint32_t kVersionResourceName = 1;
constexpr std::uint32_t kLanguageNeutral = 0;
constexpr std::uint32_t kLanguageEnglishUs = 1033;

// A header that the image does not hold whole makes it no PE image; a read that failed keeps
// its own code.
DWORD HeaderError(DWORD read_error) {
    return read_error == ERROR_INVALID_DATA ? ERROR_BAD_EXE_FORMAT : read_error;
}

struct ImageHeaders {
    ByteReader section_table;  // from the first section header to the end of the image
    std::uint32_t number_of_sections = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t resource_rva = 0;
};

DWORD ReadImageHeaders(const ByteReader& image, ImageHeaders* headers) {
    std::uint16_t e_magic = 0;
    std::uint32_t e_lfanew = 0;
    if (const DWORD error = image.ReadU16(DosHeader::ke_magic, &e_magic); error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    if (e_magic != DosHeader::kMagic) {
        return ERROR_BAD_EXE_FORMAT;
    }
    if (const DWORD error = image.ReadU32(DosHeader::ke_lfanew, &e_lfanew); error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    ByteReader nt = image;
    if (!image.From(e_lfanew, &nt)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    std::uint32_t signature = 0;
    std::uint16_t number_of_sections = 0;
    std::uint16_t size_of_optional_header = 0;
    std::uint16_t magic = 0;
    for (const DWORD error : {nt.ReadU32(NtHeaders::kSignature, &signature),
                              nt.ReadU16(NtHeaders::kNumberOfSections, &number_of_sections),
                              nt.ReadU16(NtHeaders::kSizeOfOptionalHeader, &size_of_optional_header),
                              nt.ReadU16(NtHeaders::kOptionalHeader + OptionalHeader::kMagic, &magic)}) {
        if (error != ERROR_SUCCESS) {
            return HeaderError(error);
        }
    }
    if (signature != NtHeaders::kPeSignature) {
        return ERROR_BAD_EXE_FORMAT;
    }
    std::uint64_t number_of_rva_and_sizes_at = 0;
    if (magic == OptionalHeader::kPe32Magic) {
        number_of_rva_and_sizes_at = OptionalHeader::kPe32NumberOfRvaAndSizes;
    } else if (magic == OptionalHeader::kPe32PlusMagic) {
        number_of_rva_and_sizes_at = OptionalHeader::kPe32PlusNumberOfRvaAndSizes;
    } else {
        return ERROR_BAD_EXE_FORMAT;
    }
    // The optional header is what SizeOfOptionalHeader says, as far as the image holds it.
    ByteReader optional = nt;
    if (!nt.From(NtHeaders::kOptionalHeader, &optional)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    optional = optional.First(size_of_optional_header);
    std::uint32_t number_of_rva_and_sizes = 0;
    for (const DWORD error : {optional.ReadU32(OptionalHeader::kSizeOfHeaders, &headers->size_of_headers),
                              optional.ReadU32(number_of_rva_and_sizes_at, &number_of_rva_and_sizes)}) {
        if (error != ERROR_SUCCESS) {
            return HeaderError(error);
        }
    }
    // Counts above 16 are clamped, as the loader does; below 3 there is no resource entry.
    if (std::min(number_of_rva_and_sizes, DataDirectory::kMaxCount) <= DataDirectory::kResourceIndex) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    const std::uint64_t resource_directory = number_of_rva_and_sizes_at + OptionalHeader::kNumberOfRvaAndSizesBytes +
                                             DataDirectory::kResourceIndex * DataDirectory::kBytes;
    if (const DWORD error =
            optional.ReadU32(resource_directory + DataDirectory::kVirtualAddress, &headers->resource_rva);
        error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    if (headers->resource_rva == 0) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    headers->number_of_sections = number_of_sections;
    if (number_of_sections > 0 &&
        !nt.From(NtHeaders::kOptionalHeader + size_of_optional_header, &headers->section_table)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    return ERROR_SUCCESS;
}

struct Section {
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t size_of_raw_data = 0;
    std::uint32_t pointer_to_raw_data = 0;
};

DWORD ReadSectionHeader(const ImageHeaders& headers, std::uint32_t index, Section* section) {
    const std::uint64_t run = std::min(kSectionHeadersPerRun, headers.number_of_sections - index);
    if (index % kSectionHeadersPerRun == 0 &&
        !headers.section_table.Holds(std::uint64_t{index} * SectionHeader::kBytes, run * SectionHeader::kBytes)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    ByteReader header = headers.section_table;
    if (!headers.section_table.Slice(std::uint64_t{index} * SectionHeader::kBytes, SectionHeader::kBytes, &header)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    for (const DWORD error : {header.ReadU32(SectionHeader::kVirtualSize, &section->virtual_size),
                              header.ReadU32(SectionHeader::kVirtualAddress, &section->virtual_address),
                              header.ReadU32(SectionHeader::kSizeOfRawData, &section->size_of_raw_data),
                              header.ReadU32(SectionHeader::kPointerToRawData, &section->pointer_to_raw_data)}) {
        if (error != ERROR_SUCCESS) {
            return HeaderError(error);
        }
    }
    return ERROR_SUCCESS;
}

// The image bytes from rva to the end of the raw data that holds it: the first section whose
// virtual range holds the RVA (a VirtualSize of 0 meaning SizeOfRawData), else the headers,
// which map one to one.
DWORD MapRva(const ByteReader& image, const ImageHeaders& headers, std::uint32_t rva, ByteReader* mapped) {
    for (std::uint32_t index = 0; index < headers.number_of_sections; ++index) {
        Section section;
        if (const DWORD error = ReadSectionHeader(headers, index, &section); error != ERROR_SUCCESS) {
            return error;
        }
        const std::uint32_t extent = section.virtual_size != 0 ? section.virtual_size : section.size_of_raw_data;
        if (rva < section.virtual_address || !RangeHolds(extent, rva - section.virtual_address, 1)) {
            continue;
        }
        // In the section's virtual tail, or past the end of the image, there are no bytes.
        const std::uint32_t into_section = rva - section.virtual_address;
        ByteReader raw = image;
        if (!image.From(section.pointer_to_raw_data, &raw) ||
            !raw.First(section.size_of_raw_data).From(into_section, mapped) || mapped->Size() == 0) {
            return ERROR_INVALID_DATA;
        }
        return ERROR_SUCCESS;
    }
    if (image.First(headers.size_of_headers).From(rva, mapped) && mapped->Size() > 0) {
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_DATA;
}

// The preference at one level of the resource tree: the wanted IDs, best first, and whether
// the first entry will do when none of them is there.
struct EntryPreference {
    std::span<const std::uint32_t> wanted_ids;
    bool first_will_do = false;
    DWORD error_when_missing = ERROR_SUCCESS;
};

struct ResourceEntry {
    std::uint32_t name = 0;
    std::uint32_t offset_to_data = 0;
};

// Chooses one entry of the directory at directory_offset in the tree, counting the entries it
// looks at against the walk's budget.
DWORD SelectEntry(const ByteReader& tree, std::uint32_t directory_offset, const EntryPreference& preference,
                  std::uint32_t* entries_budget, ResourceEntry* chosen) {
    ByteReader directory = tree;
    if (!tree.Slice(directory_offset, ResourceDirectory::kBytes, &directory)) {
        return ERROR_INVALID_DATA;
    }
    std::uint16_t named_entries = 0;
    std::uint16_t id_entries = 0;
    for (const DWORD error : {directory.ReadU16(ResourceDirectory::kNumberOfNamedEntries, &named_entries),
                              directory.ReadU16(ResourceDirectory::kNumberOfIdEntries, &id_entries)}) {
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    const std::uint64_t entry_count = std::uint64_t{named_entries} + id_entries;
    ByteReader entries = tree;
    if (!tree.Slice(std::uint64_t{directory_offset} + ResourceDirectory::kBytes,
                    entry_count * ResourceDirectoryEntry::kBytes, &entries)) {
        return ERROR_INVALID_DATA;
    }

    std::size_t best_rank = preference.wanted_ids.size();
    bool found = false;
    for (std::uint64_t index = 0; index < entry_count && best_rank != 0; ++index) {
        if (index % kResourceEntriesPerRun == 0) {
            const std::uint64_t run = std::min<std::uint64_t>(kResourceEntriesPerRun, entry_count - index);
            if (run > *entries_budget) {
                return ERROR_INVALID_DATA;
            }
            *entries_budget -= static_cast<std::uint32_t>(run);
        }
        const std::uint64_t at = index * ResourceDirectoryEntry::kBytes;
        ResourceEntry entry;
        for (const DWORD error : {entries.ReadU32(at + ResourceDirectoryEntry::kName, &entry.name),
                                  entries.ReadU32(at + ResourceDirectoryEntry::kOffsetToData, &entry.offset_to_data)}) {
            if (error != ERROR_SUCCESS) {
                return error;
            }
        }
        const auto wanted = std::find(preference.wanted_ids.begin(), preference.wanted_ids.end(), entry.name);
        const auto rank = static_cast<std::size_t>(wanted - preference.wanted_ids.begin());
        if (rank < best_rank) {
            best_rank = rank;
            *chosen = entry;
            found = true;
        } else if (!found && preference.first_will_do) {
            *chosen = entry;
            found = true;
        }
    }
    return found ? ERROR_SUCCESS : preference.error_when_missing;
}

constexpr std::uint32_t kTypePreference[] = {kVersionResourceType};
constexpr std::uint32_t kNamePreference[] = {kVersionResourceName};
constexpr std::uint32_t kLanguagePreference[] = {kLanguageNeutral, kLanguageEnglishUs};

// Type, name and language: three levels and no more, so a directory that points back at
// itself or an ancestor cannot make the walk go round.
DWORD FindVersionDataEntry(const ByteReader& tree, std::uint32_t* data_entry_offset) {
    const EntryPreference levels[] = {
        {kTypePreference, false, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {kNamePreference, true, ERROR_RESOURCE_NAME_NOT_FOUND},
        {kLanguagePreference, true, ERROR_RESOURCE_LANG_NOT_FOUND},
    };
    std::uint32_t entries_budget = kMaxResourceEntriesVisited;
    std::uint32_t directory_offset = 0;
    for (std::size_t level = 0; level < std::size(levels); ++level) {
        ResourceEntry entry;
        if (const DWORD error = SelectEntry(tree, directory_offset, levels[level], &entries_budget, &entry);
            error != ERROR_SUCCESS) {
            return error;
        }
        const bool is_directory = (entry.offset_to_data & ResourceDirectoryEntry::kSubdirectoryBit) != 0;
        const bool is_last_level = level + 1 == std::size(levels);
        if (is_directory == is_last_level) {
            return ERROR_INVALID_DATA;
        }
        directory_offset = entry.offset_to_data & ResourceDirectoryEntry::kOffsetMask;
    }
    *data_entry_offset = directory_offset;
    return ERROR_SUCCESS;
}

// The root block of the version resource: its wLength bytes, which must hold its own header
// and lie within both the resource's data and the image.
DWORD FindVersionRoot(ImageSource& source, ByteReader* root) {
    const ByteReader image(source);
    ImageHeaders headers{image};
    if (const DWORD error = ReadImageHeaders(image, &headers); error != ERROR_SUCCESS) {
        return error;
    }
    // The tree is found through the data directory, whatever its section is called, and is
    // bounded by that section's raw data: real images understate the directory's Size.
    ByteReader tree = image;
    if (const DWORD error = MapRva(image, headers, headers.resource_rva, &tree); error != ERROR_SUCCESS) {
        return error;
    }
    std::uint32_t data_entry_offset = 0;
    if (const DWORD error = FindVersionDataEntry(tree, &data_entry_offset); error != ERROR_SUCCESS) {
        return error;
    }
    ByteReader data_entry = tree;
    if (!tree.Slice(data_entry_offset, ResourceDataEntry::kBytes, &data_entry)) {
        return ERROR_INVALID_DATA;
    }
    std::uint32_t data_rva = 0;
    std::uint32_t data_size = 0;
    for (const DWORD error : {data_entry.ReadU32(ResourceDataEntry::kOffsetToData, &data_rva),
                              data_entry.ReadU32(ResourceDataEntry::kSize, &data_size)}) {
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    ByteReader data = image;
    if (const DWORD error = MapRva(image, headers, data_rva, &data); error != ERROR_SUCCESS) {
        return error;
    }
    std::uint16_t root_length = 0;
    if (!data.Holds(0, VersionBlock::kHeaderBytes)) {
        return ERROR_INVALID_DATA;
    }
    if (const DWORD error = data.ReadU16(VersionBlock::kLength, &root_length); error != ERROR_SUCCESS) {
        return error;
    }
    if (root_length < VersionBlock::kHeaderBytes || root_length > data_size || !data.Slice(0, root_length, root)) {
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

std::uint64_t AlignUp(std::uint64_t offset, std::uint64_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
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
    const std::size_t copied = std::min<std::size_t>(block.size(), root.Size());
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
    if (const DWORD error = root.ReadU16(VersionBlock::kValueLength, &value_length); error != ERROR_SUCCESS) {
        return error;
    }
    std::uint64_t key_end = VersionBlock::kKey;
    for (std::size_t key_units = 0;; key_end += sizeof(char16_t), ++key_units) {
        std::uint16_t unit = 0;
        if (const DWORD error = root.ReadU16(key_end, &unit); error != ERROR_SUCCESS) {
            return error;  // the key runs to the end without its terminator
        }
        if (unit == 0) {
            if (key_units != kVersionInfoKey.size()) {
                return ERROR_INVALID_DATA;
            }
            break;
        }
        if (key_units >= kVersionInfoKey.size() || unit != kVersionInfoKey[key_units]) {
            return ERROR_INVALID_DATA;
        }
    }
    const std::uint64_t value_offset = AlignUp(key_end + sizeof(char16_t), VersionBlock::kValueAlignment);
    if (value_length == 0) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    if (!root.Holds(value_offset, value_length)) {
        return ERROR_INVALID_DATA;
    }
    *value = RootValue{value_offset, value_length};
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform
