// The PE image reader behind the version-resource services.
#include "platform/pe_image.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/byte_reader.h"

namespace quorsel::platform {
namespace {

constexpr std::size_t kHeadBytes = 4096;

constexpr std::uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr std::uint64_t kDosHeaderBytes = 64;
constexpr std::uint64_t kOffsetOfElfanew = 0x3C;

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t kSignatureBytes = 4;
constexpr std::uint64_t kOffsetOfNumberOfSections = kSignatureBytes + 2;
constexpr std::uint64_t kOffsetOfSizeOfOptionalHeader = kSignatureBytes + 16;
constexpr std::uint64_t kOffsetOfOptionalHeader = kSignatureBytes + 20;

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint64_t kOffsetOfSizeOfHeaders = 60;
constexpr std::uint64_t kPe32OffsetOfNumberOfRvaAndSizes = 92;
constexpr std::uint64_t kPe32PlusOffsetOfNumberOfRvaAndSizes = 108;
constexpr std::uint64_t kDataDirectoryBytes = 8;
constexpr std::uint32_t kMaxDataDirectories = 16;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint64_t kLargestOptionalHeaderRead =
    kPe32PlusOffsetOfNumberOfRvaAndSizes + 4 + kMaxDataDirectories * kDataDirectoryBytes;

constexpr std::uint64_t kSectionHeaderBytes = 40;
constexpr std::uint64_t kSectionHeadersPerRead = 64;

constexpr std::uint64_t kResourceDirectoryBytes = 16;
constexpr std::uint64_t kResourceEntryBytes = 8;
constexpr std::uint64_t kResourceEntriesPerRead = 512;
constexpr std::uint64_t kResourceDataEntryBytes = 16;
constexpr std::uint32_t kResourceSubdirectoryBit = 0x80000000;
constexpr std::uint32_t kResourceOffsetMask = 0x7FFFFFFF;
// However the directories claim to be laid out, the walk stops after this many entries.
constexpr std::uint32_t kMaxResourceEntriesVisited = 16384;

constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kVersionResourceName = 1;
constexpr std::uint32_t kLanguageNeutral = 0;
constexpr std::uint32_t kLanguageEnglishUs = 1033;

constexpr std::uint64_t kVersionBlockHeaderBytes = 6;  // wLength, wValueLength, wType

// Reads through a copy of the image's first bytes, where the headers and the section table
// nearly always lie, so that they cost one system call between them.
struct HeadCachedReader {
    const ImageSource& image;
    std::array<std::byte, kHeadBytes> head{};
    std::size_t head_size = 0;

    DWORD LoadHead() {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(image.size, kHeadBytes));
        return image.read_at(image.context, 0, std::span(head).first(count), &head_size);
    }

    DWORD Read(std::uint64_t offset, std::span<std::byte> buffer) const {
        if (offset <= head_size && buffer.size() <= head_size - offset) {
            std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(),
                        buffer.begin());
            return ERROR_SUCCESS;
        }
        return ReadExactly(image, offset, buffer);
    }
};

struct ImageHeaders {
    std::uint64_t section_table_offset = 0;
    std::uint32_t number_of_sections = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t resource_rva = 0;
};

// A run of file bytes that an RVA maps to: from offset to the end of its section's raw data.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

DWORD ReadImageHeaders(const HeadCachedReader& reader, ImageHeaders* headers) {
    std::array<std::byte, kDosHeaderBytes> dos_bytes{};
    if (reader.Read(0, dos_bytes) != ERROR_SUCCESS) {
        return ERROR_BAD_EXE_FORMAT;
    }
    const ByteReader dos(dos_bytes);
    std::uint16_t dos_signature = 0;
    std::uint32_t e_lfanew = 0;
    if (!dos.ReadU16(0, &dos_signature) || dos_signature != kDosSignature ||
        !dos.ReadU32(kOffsetOfElfanew, &e_lfanew)) {
        return ERROR_BAD_EXE_FORMAT;
    }

    // The NT headers up to the last data directory a reader can use; an image whose optional
    // header is shorter ends earlier, so take what is there and check each field.
    std::array<std::byte, kOffsetOfOptionalHeader + kLargestOptionalHeaderRead> nt_bytes{};
    const std::uint64_t nt_available =
        e_lfanew < reader.image.size ? std::min<std::uint64_t>(reader.image.size - e_lfanew, nt_bytes.size()) : 0;
    if (nt_available < kOffsetOfOptionalHeader + 2 ||
        reader.Read(e_lfanew, std::span(nt_bytes).first(static_cast<std::size_t>(nt_available))) !=
            ERROR_SUCCESS) {
        return ERROR_BAD_EXE_FORMAT;
    }
    const ByteReader nt{std::span<const std::byte>(nt_bytes).first(static_cast<std::size_t>(nt_available))};
    std::uint32_t signature = 0;
    std::uint16_t number_of_sections = 0;
    std::uint16_t size_of_optional_header = 0;
    std::uint16_t magic = 0;
    if (!nt.ReadU32(0, &signature) || signature != kPeSignature ||
        !nt.ReadU16(kOffsetOfNumberOfSections, &number_of_sections) ||
        !nt.ReadU16(kOffsetOfSizeOfOptionalHeader, &size_of_optional_header) ||
        !nt.ReadU16(kOffsetOfOptionalHeader, &magic)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    std::uint64_t offset_of_count = 0;
    if (magic == kPe32Magic) {
        offset_of_count = kPe32OffsetOfNumberOfRvaAndSizes;
    } else if (magic == kPe32PlusMagic) {
        offset_of_count = kPe32PlusOffsetOfNumberOfRvaAndSizes;
    } else {
        return ERROR_BAD_EXE_FORMAT;
    }
    ByteReader optional(nt.Bytes());
    if (!nt.Slice(kOffsetOfOptionalHeader,
                  std::min<std::uint64_t>(size_of_optional_header, nt.Size() - kOffsetOfOptionalHeader),
                  &optional)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    std::uint32_t number_of_rva_and_sizes = 0;
    if (!optional.ReadU32(kOffsetOfSizeOfHeaders, &headers->size_of_headers) ||
        !optional.ReadU32(offset_of_count, &number_of_rva_and_sizes)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    // Counts above 16 are clamped, as the loader does; below 3 there is no resource entry.
    if (std::min(number_of_rva_and_sizes, kMaxDataDirectories) <= kResourceDirectoryIndex) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    const std::uint64_t resource_entry =
        offset_of_count + 4 + kResourceDirectoryIndex * kDataDirectoryBytes;
    if (!optional.ReadU32(resource_entry, &headers->resource_rva)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    if (headers->resource_rva == 0) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    headers->section_table_offset =
        std::uint64_t{e_lfanew} + kOffsetOfOptionalHeader + size_of_optional_header;
    headers->number_of_sections = number_of_sections;
    return ERROR_SUCCESS;
}

// The file bytes from rva to the end of the raw data that holds it: the first section whose
// virtual range holds the RVA (a VirtualSize of 0 meaning SizeOfRawData), else the headers,
// which map one to one.
DWORD MapRva(const HeadCachedReader& reader, const ImageHeaders& headers, std::uint32_t rva,
             FileRange* range) {
    const std::uint64_t file_size = reader.image.size;
    std::array<std::byte, kSectionHeadersPerRead * kSectionHeaderBytes> table_bytes{};
    for (std::uint32_t first = 0; first < headers.number_of_sections;
         first += static_cast<std::uint32_t>(kSectionHeadersPerRead)) {
        const std::uint64_t count =
            std::min<std::uint64_t>(kSectionHeadersPerRead, headers.number_of_sections - first);
        const auto chunk = std::span(table_bytes).first(static_cast<std::size_t>(count * kSectionHeaderBytes));
        if (reader.Read(headers.section_table_offset + first * kSectionHeaderBytes, chunk) !=
            ERROR_SUCCESS) {
            return ERROR_BAD_EXE_FORMAT;
        }
        const ByteReader table(chunk);
        for (std::uint64_t index = 0; index < count; ++index) {
            const std::uint64_t at = index * kSectionHeaderBytes;
            std::uint32_t virtual_size = 0;
            std::uint32_t virtual_address = 0;
            std::uint32_t size_of_raw_data = 0;
            std::uint32_t pointer_to_raw_data = 0;
            if (!table.ReadU32(at + 8, &virtual_size) || !table.ReadU32(at + 12, &virtual_address) ||
                !table.ReadU32(at + 16, &size_of_raw_data) ||
                !table.ReadU32(at + 20, &pointer_to_raw_data)) {
                return ERROR_BAD_EXE_FORMAT;
            }
            const std::uint64_t extent = virtual_size != 0 ? virtual_size : size_of_raw_data;
            if (rva < virtual_address || rva - virtual_address >= extent) {
                continue;
            }
            const std::uint64_t into_section = rva - virtual_address;
            const std::uint64_t raw_end =
                std::min<std::uint64_t>(std::uint64_t{pointer_to_raw_data} + size_of_raw_data, file_size);
            const std::uint64_t offset = std::uint64_t{pointer_to_raw_data} + into_section;
            if (into_section >= size_of_raw_data || offset >= raw_end) {
                return ERROR_INVALID_DATA;  // in the section's virtual tail, or past the file
            }
            *range = FileRange{offset, raw_end - offset};
            return ERROR_SUCCESS;
        }
    }
    const std::uint64_t headers_end = std::min<std::uint64_t>(headers.size_of_headers, file_size);
    if (rva < headers_end) {
        *range = FileRange{rva, headers_end - rva};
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

// Reads the structure at offset in the tree, which must lie wholly within the tree.
DWORD ReadFromTree(const HeadCachedReader& reader, const FileRange& tree, std::uint64_t offset,
                   std::span<std::byte> structure) {
    if (offset > tree.size || structure.size() > tree.size - offset ||
        reader.Read(tree.offset + offset, structure) != ERROR_SUCCESS) {
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

// Chooses one entry of the directory at directory_offset in the tree, counting the entries it
// looks at against the walk's budget.
DWORD SelectEntry(const HeadCachedReader& reader, const FileRange& tree,
                  std::uint32_t directory_offset, const EntryPreference& preference,
                  std::uint32_t* entries_budget, ResourceEntry* chosen) {
    std::array<std::byte, kResourceEntriesPerRead * kResourceEntryBytes> entry_bytes{};
    std::array<std::byte, kResourceDirectoryBytes> directory_bytes{};
    if (const DWORD error = ReadFromTree(reader, tree, directory_offset, directory_bytes); error != ERROR_SUCCESS) {
        return error;
    }
    const ByteReader directory(directory_bytes);
    std::uint16_t named_entries = 0;
    std::uint16_t id_entries = 0;
    if (!directory.ReadU16(12, &named_entries) || !directory.ReadU16(14, &id_entries)) {
        return ERROR_INVALID_DATA;
    }
    const std::uint64_t entry_count = std::uint64_t{named_entries} + id_entries;
    const std::uint64_t entries_offset = std::uint64_t{directory_offset} + kResourceDirectoryBytes;
    if (entry_count * kResourceEntryBytes > tree.size - entries_offset) {
        return ERROR_INVALID_DATA;
    }

    std::size_t best_rank = preference.wanted_ids.size();
    bool found = false;
    for (std::uint64_t first = 0; first < entry_count && best_rank != 0; first += kResourceEntriesPerRead) {
        const std::uint64_t count = std::min(kResourceEntriesPerRead, entry_count - first);
        if (count > *entries_budget) {
            return ERROR_INVALID_DATA;
        }
        *entries_budget -= static_cast<std::uint32_t>(count);
        const auto chunk = std::span(entry_bytes).first(static_cast<std::size_t>(count * kResourceEntryBytes));
        if (const DWORD error = ReadFromTree(reader, tree, entries_offset + first * kResourceEntryBytes, chunk);
            error != ERROR_SUCCESS) {
            return error;
        }
        const ByteReader entries(chunk);
        for (std::uint64_t index = 0; index < count && best_rank != 0; ++index) {
            ResourceEntry entry;
            if (!entries.ReadU32(index * kResourceEntryBytes, &entry.name) ||
                !entries.ReadU32(index * kResourceEntryBytes + 4, &entry.offset_to_data)) {
                return ERROR_INVALID_DATA;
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
    }
    return found ? ERROR_SUCCESS : preference.error_when_missing;
}


constexpr std::uint32_t kTypePreference[] = {kVersionResourceType};
constexpr std::uint32_t kNamePreference[] = {kVersionResourceName};
constexpr std::uint32_t kLanguagePreference[] = {kLanguageNeutral, kLanguageEnglishUs};

// Type, name and language: three levels and no more, so a directory that points back at
// itself or an ancestor cannot make the walk go round.
DWORD FindVersionDataEntry(const HeadCachedReader& reader, const FileRange& tree,
                           std::uint32_t* data_entry_offset) {
    const EntryPreference levels[] = {
        {kTypePreference, false, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {kNamePreference, true, ERROR_RESOURCE_NAME_NOT_FOUND},
        {kLanguagePreference, true, ERROR_RESOURCE_LANG_NOT_FOUND},
    };
    std::uint32_t entries_budget = kMaxResourceEntriesVisited;
    std::uint32_t directory_offset = 0;
    for (std::size_t level = 0; level < std::size(levels); ++level) {
        ResourceEntry entry;
        const DWORD error =
            SelectEntry(reader, tree, directory_offset, levels[level], &entries_budget, &entry);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        const bool is_directory = (entry.offset_to_data & kResourceSubdirectoryBit) != 0;
        const bool is_last_level = level + 1 == std::size(levels);
        if (is_directory == is_last_level) {
            return ERROR_INVALID_DATA;
        }
        directory_offset = entry.offset_to_data & kResourceOffsetMask;
    }
    *data_entry_offset = directory_offset;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD FindVersionResource(const ImageSource& image, VersionResourceLocation* location) {
    HeadCachedReader reader{image};
    if (const DWORD error = reader.LoadHead(); error != ERROR_SUCCESS) {
        return error;
    }
    ImageHeaders headers;
    if (const DWORD error = ReadImageHeaders(reader, &headers); error != ERROR_SUCCESS) {
        return error;
    }
    // The tree is found through the data directory, whatever its section is called, and is
    // bounded by that section's raw data: real images understate the directory's Size.
    FileRange tree;
    if (const DWORD error = MapRva(reader, headers, headers.resource_rva, &tree); error != ERROR_SUCCESS) {
        return error;
    }
    std::uint32_t data_entry_offset = 0;
    if (const DWORD error = FindVersionDataEntry(reader, tree, &data_entry_offset); error != ERROR_SUCCESS) {
        return error;
    }
    std::array<std::byte, kResourceDataEntryBytes> data_entry_bytes{};
    if (const DWORD error = ReadFromTree(reader, tree, data_entry_offset, data_entry_bytes); error != ERROR_SUCCESS) {
        return error;
    }
    const ByteReader data_entry(data_entry_bytes);
    std::uint32_t data_rva = 0;
    std::uint32_t data_size = 0;
    if (!data_entry.ReadU32(0, &data_rva) || !data_entry.ReadU32(4, &data_size)) {
        return ERROR_INVALID_DATA;
    }
    FileRange data;
    if (const DWORD error = MapRva(reader, headers, data_rva, &data); error != ERROR_SUCCESS) {
        return error;
    }
    std::array<std::byte, 2> length_bytes{};
    std::uint16_t root_length = 0;
    if (data.size < kVersionBlockHeaderBytes || reader.Read(data.offset, length_bytes) != ERROR_SUCCESS ||
        !ByteReader(length_bytes).ReadU16(0, &root_length)) {
        return ERROR_INVALID_DATA;
    }
    // The root block must hold its own header and fit in both the resource and the file.
    if (root_length < kVersionBlockHeaderBytes || root_length > data_size || root_length > data.size) {
        return ERROR_INVALID_DATA;
    }
    *location = VersionResourceLocation{data.offset, root_length};
    return ERROR_SUCCESS;
}

DWORD GetVersionBlockSize(const ImageSource& image, DWORD* size) {
    VersionResourceLocation location;
    if (const DWORD error = FindVersionResource(image, &location); error != ERROR_SUCCESS) {
        return error;
    }
    *size = location.root_length;
    return ERROR_SUCCESS;
}

DWORD CopyVersionBlock(const ImageSource& image, std::span<std::byte> block) {
    VersionResourceLocation location;
    if (const DWORD error = FindVersionResource(image, &location); error != ERROR_SUCCESS) {
        return error;
    }
    const std::size_t copied = std::min<std::size_t>(block.size(), location.root_length);
    if (copied < kVersionBlockHeaderBytes) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (const DWORD error = ReadExactly(image, location.offset, block.first(copied)); error != ERROR_SUCCESS) {
        return error;
    }
    const auto copied_length = static_cast<std::uint16_t>(copied);
    block[0] = static_cast<std::byte>(copied_length & 0xFF);
    block[1] = static_cast<std::byte>(copied_length >> 8);
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform
