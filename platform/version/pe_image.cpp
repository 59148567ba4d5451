// The PE image reader: the headers, the section table, the resource directories walked and the
// version data, each field read through the one bounds-checked reader.
#include "platform/version/pe_image.h"

#include <algorithm>
#include <cstddef>

#include "platform/version/image_layouts.h"

namespace quorsel::platform {
namespace {

// The section table is taken this many headers at a time, each run of them whole within the
// image, as far as the walk goes.
constexpr std::uint32_t kSectionHeadersPerRun = 64;

constexpr std::uint32_t kResourceIdMask = 0xFFFF;   // of an ID entry's Name
constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION
constexpr std::uint32_t kVersionResourceName = 1;
constexpr std::uint32_t kLanguageNeutral = 0;
constexpr std::uint32_t kLanguageEnglishUs = 1033;

struct ImageHeaders {
    ByteReader section_table;  // from the first section header to the end of the image
    std::uint32_t number_of_sections = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t resource_rva = 0;
};

DWORD ReadImageHeaders(const ByteReader& nt, ImageHeaders* headers) {
    std::uint32_t signature = 0;
    std::uint16_t number_of_sections = 0;
    std::uint16_t size_of_optional_header = 0;
    std::uint16_t magic = 0;
    if (const DWORD error = nt.ReadFields(Field{NtHeaders::Signature, &signature},
                                          Field{NtHeaders::NumberOfSections, &number_of_sections},
                                          Field{NtHeaders::SizeOfOptionalHeader, &size_of_optional_header},
                                          Field{NtHeaders::OptionalHeader + OptionalHeader32::Magic, &magic});
        error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    if (signature != NtHeaders::kPeSignature) {
        return ERROR_BAD_EXE_FORMAT;
    }
    // The two optional headers differ in where NumberOfRvaAndSizes and the data directories lie.
    static_assert(OptionalHeader32::Magic == OptionalHeader64::Magic &&
                  OptionalHeader32::SizeOfHeaders == OptionalHeader64::SizeOfHeaders);
    std::uint64_t number_of_rva_and_sizes_at = 0;
    std::uint64_t data_directory_at = 0;
    if (magic == OptionalHeader32::kMagic) {
        number_of_rva_and_sizes_at = OptionalHeader32::NumberOfRvaAndSizes;
        data_directory_at = OptionalHeader32::DataDirectory;
    } else if (magic == OptionalHeader64::kMagic) {
        number_of_rva_and_sizes_at = OptionalHeader64::NumberOfRvaAndSizes;
        data_directory_at = OptionalHeader64::DataDirectory;
    } else {
        return ERROR_BAD_EXE_FORMAT;
    }
    // The optional header is what SizeOfOptionalHeader says, as far as the image holds it.
    ByteReader optional = nt;
    if (!nt.From(NtHeaders::OptionalHeader, &optional)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    optional = optional.First(size_of_optional_header);
    std::uint32_t number_of_rva_and_sizes = 0;
    if (const DWORD error = optional.ReadFields(Field{OptionalHeader32::SizeOfHeaders, &headers->size_of_headers},
                                                Field{number_of_rva_and_sizes_at, &number_of_rva_and_sizes});
        error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    // Counts above 16 are clamped, as the loader does; below 3 there is no resource entry.
    if (std::min(number_of_rva_and_sizes, DataDirectory::kMaxCount) <= DataDirectory::kResourceIndex) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    const std::uint64_t resource_directory = data_directory_at + DataDirectory::kResourceIndex * DataDirectory::kBytes;
    if (const DWORD error =
            optional.ReadU32(resource_directory + DataDirectory::VirtualAddress, &headers->resource_rva);
        error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    if (headers->resource_rva == 0) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    headers->number_of_sections = number_of_sections;
    if (number_of_sections > 0 &&
        !nt.From(NtHeaders::OptionalHeader + size_of_optional_header, &headers->section_table)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    return ERROR_SUCCESS;
}

struct Section {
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
    return HeaderError(
        headers.section_table.ReadStructure(std::uint64_t{index} * SectionHeader::kBytes, SectionHeader::kBytes,
                                            Field{SectionHeader::VirtualAddress, &section->virtual_address},
                                            Field{SectionHeader::SizeOfRawData, &section->size_of_raw_data},
                                            Field{SectionHeader::PointerToRawData, &section->pointer_to_raw_data}));
}

// The image bytes from rva to the end of the raw data that holds it: the first section whose
// raw data, laid at its VirtualAddress, holds the RVA, else the headers, which map one to one.
// So the platform looks an RVA up in a file loaded as data: VirtualSize plays no part.
DWORD MapRva(const ByteReader& image, const ImageHeaders& headers, std::uint32_t rva, ByteReader* mapped) {
    for (std::uint32_t index = 0; index < headers.number_of_sections; ++index) {
        Section section;
        if (const DWORD error = ReadSectionHeader(headers, index, &section); error != ERROR_SUCCESS) {
            return error;
        }
        if (rva < section.virtual_address || !RangeHolds(section.size_of_raw_data, rva - section.virtual_address, 1)) {
            continue;
        }
        // Past the end of the image there are no bytes.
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

DWORD ReadEntry(const ByteReader& entries, std::uint64_t index, ResourceEntry* entry) {
    return entries.ReadStructure(index * ResourceDirectoryEntry::kBytes, ResourceDirectoryEntry::kBytes,
                                 Field{ResourceDirectoryEntry::Name, &entry->name},
                                 Field{ResourceDirectoryEntry::OffsetToData, &entry->offset_to_data});
}

// Looks for id among the ID entries, which follow the named ones in ascending order, by a
// binary search, as the platform's loader finds resources: in a directory out of order it
// misses what a scan would find, and so must we. An ID is 16 bits; like the platform, the
// search looks at no more of an ID entry's Name.
DWORD FindIdEntry(const ByteReader& entries, std::uint64_t first_id_entry, std::uint64_t id_entries, std::uint32_t id,
                  ResourceEntry* found, bool* present) {
    // Inclusive bounds and the middle rounded down, so that a directory out of order is probed
    // where the platform probes it.
    auto low = static_cast<std::int64_t>(first_id_entry);
    auto high = static_cast<std::int64_t>(first_id_entry + id_entries) - 1;
    while (low <= high) {
        const std::int64_t middle = low + (high - low) / 2;
        ResourceEntry entry;
        if (const DWORD error = ReadEntry(entries, static_cast<std::uint64_t>(middle), &entry);
            error != ERROR_SUCCESS) {
            return error;
        }
        const std::uint32_t entry_id = entry.name & kResourceIdMask;
        if (entry_id == id) {
            *found = entry;
            *present = true;
            return ERROR_SUCCESS;
        }
        if (entry_id < id) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    *present = false;
    return ERROR_SUCCESS;
}

// Chooses one entry of the directory at directory_offset in the tree: the first of the wanted
// IDs that it holds, else, where that will do, its first entry. However many entries the
// directory claims, the search reads a few of them, each checked against the tree.
DWORD SelectEntry(const ByteReader& tree, std::uint32_t directory_offset, const EntryPreference& preference,
                  ResourceEntry* chosen) {
    std::uint16_t named_entries = 0;
    std::uint16_t id_entries = 0;
    if (const DWORD error = tree.ReadStructure(directory_offset, ResourceDirectory::kBytes,
                                               Field{ResourceDirectory::NumberOfNamedEntries, &named_entries},
                                               Field{ResourceDirectory::NumberOfIdEntries, &id_entries});
        error != ERROR_SUCCESS) {
        return error;
    }
    ByteReader entries = tree;
    if (!tree.From(std::uint64_t{directory_offset} + ResourceDirectory::kBytes, &entries)) {
        return ERROR_INVALID_DATA;
    }
    for (const std::uint32_t id : preference.wanted_ids) {
        bool present = false;
        if (const DWORD error = FindIdEntry(entries, named_entries, id_entries, id, chosen, &present);
            error != ERROR_SUCCESS || present) {
            return error;
        }
    }
    if (preference.first_will_do && std::uint32_t{named_entries} + id_entries > 0) {
        return ReadEntry(entries, 0, chosen);
    }
    return preference.error_when_missing;
}

constexpr std::uint32_t kTypePreference[] = {kVersionResourceType};
constexpr std::uint32_t kNamePreference[] = {kVersionResourceName};
constexpr std::uint32_t kLanguagePreference[] = {kLanguageNeutral, kLanguageEnglishUs};

// Type, name and language: three levels and no more, so a directory that points back at
// itself or an ancestor cannot make the walk go round.
DWORD FindVersionDataEntry(const ByteReader& tree, std::uint32_t* data_entry_offset) {
    const EntryPreference levels[] = {
        {kTypePreference, false, ERROR_RESOURCE_TYPE_NOT_FOUND},
        // The platform looks for name 1 alone: a version resource of another name is none.
        {kNamePreference, false, ERROR_RESOURCE_NAME_NOT_FOUND},
        {kLanguagePreference, true, ERROR_RESOURCE_LANG_NOT_FOUND},
    };
    std::uint32_t directory_offset = 0;
    for (std::size_t level = 0; level < std::size(levels); ++level) {
        ResourceEntry entry;
        if (const DWORD error = SelectEntry(tree, directory_offset, levels[level], &entry); error != ERROR_SUCCESS) {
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

}  // namespace

DWORD FindPeVersionResource(const ByteReader& image, const ByteReader& nt_headers, ByteReader* resource) {
    ImageHeaders headers{image};
    if (const DWORD error = ReadImageHeaders(nt_headers, &headers); error != ERROR_SUCCESS) {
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
    std::uint32_t data_rva = 0;
    std::uint32_t data_size = 0;
    if (const DWORD error = tree.ReadStructure(data_entry_offset, ResourceDataEntry::kBytes,
                                               Field{ResourceDataEntry::OffsetToData, &data_rva},
                                               Field{ResourceDataEntry::Size, &data_size});
        error != ERROR_SUCCESS) {
        return error;
    }
    ByteReader data = image;
    if (const DWORD error = MapRva(image, headers, data_rva, &data); error != ERROR_SUCCESS) {
        return error;
    }
    // The platform takes the resource's Size bytes for the block, whatever the root's own
    // wLength says, and finds none in an image that the end of the file cuts short.
    if (data_size < VsVersionInfo::kHeaderBytes || !data.Slice(0, data_size, resource)) {
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform
