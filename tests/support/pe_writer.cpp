// The tests' PE image writer: headers, a code section and a resource section laid out as
// linkers lay them out, with the resource tree sorted as the format asks.
#include "tests/support/pe_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>

#include "platform/unique_fd.h"
#include "tests/support/image_format.h"

namespace quorsel::testing {
namespace {

namespace fmt = format;

// Builds PE images from a spec, either as bytes in memory or straight into a file. A version spec
// becomes a tree of nodes, then one encoded block, then the data of a resource. BuildResourceTree
// lays out the resources in two passes, fixing offsets before it writes bytes, and BuildSegments
// puts the headers and the code around the result. BuildImage and WriteImageFile share those
// segments and differ in how they treat the gap between them. The little-endian put helpers at the
// end also serve the NE writer, and they grow the buffer when a write lies past its end.
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kNtHeadersStart = 0x80;  // e_lfanew
// The header data ends at 128 + 24 + 240 + 2 * 40 = 472 at most, which fits in these two
// file-alignment units; the code starts right behind them.
constexpr std::uint32_t kSizeOfHeaders = 0x400;
constexpr std::uint32_t kCodeRva = 0x1000;
constexpr std::uint32_t kCodeRaw = 0x400;
constexpr std::uint32_t kResourceRawAfterCode = 0x600;
// The fields up to and including the directory count, then 16 directories of 8 bytes: 96 + 128 =
// 224 here, and 112 + 128 = 240 for PE32+.
constexpr std::uint16_t kPe32OptionalHeaderBytes = 224;
constexpr std::uint16_t kPe32PlusOptionalHeaderBytes = 240;
constexpr std::uint32_t kDataDirectories = 16;

// Works for any alignment but 0, not just powers of two, and leaves an aligned value alone. 0x201
// aligned to 0x200 gives 0x400.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void PadTo(Bytes& bytes, std::size_t alignment) { bytes.resize(InMemory(AlignUp(bytes.size(), alignment))); }

void AppendU16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::byte>(value & 0xFF));
    bytes.push_back(static_cast<std::byte>(value >> 8));
}

void AppendU32(Bytes& bytes, std::uint32_t value) {
    AppendU16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
    AppendU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// text, UTF-8, as NUL-terminated UTF-16; a byte that starts no whole sequence stands for itself.
void AppendUtf16(Bytes& bytes, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[at]);
        const std::size_t count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        std::uint32_t code_point = lead;
        if (count != 0 && at + count < text.size()) {
            // Keeps the payload bits of the lead byte: 5, 4 or 3 of them. For the bytes C3 A9 that
            // leaves 3, and (3 << 6) | 0x29 = 0xE9.
            code_point = lead & (0x3Fu >> count);
            for (std::size_t index = 1; index <= count; ++index) {
                code_point = (code_point << 6) | (static_cast<std::uint8_t>(text[at + index]) & 0x3Fu);
            }
            at += count + 1;
        } else {
            ++at;
        }
        // A code point beyond 16 bits takes two units: U+1F600 less 0x10000 is 0xF600, which
        // splits into D83D and DE00.
        if (code_point >= 0x10000) {
            AppendU16(bytes, static_cast<std::uint16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
            AppendU16(bytes, static_cast<std::uint16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
        } else {
            AppendU16(bytes, static_cast<std::uint16_t>(code_point));
        }
    }
    AppendU16(bytes, 0);
}

// The UTF-16 units of text, its terminator included.
std::uint16_t Utf16Units(std::string_view text) {
    Bytes units;
    AppendUtf16(units, text);
    return static_cast<std::uint16_t>(units.size() / 2);
}

// One node of a version block: header, key, value and children, each aligned to 32 bits.
struct VersionNode {
    std::string key;
    Bytes value;
    std::uint16_t type = 0;          // 1 for text values
    // The encoder writes this as it stands and does not derive it from value, so whoever builds a
    // node must keep the two in step.
    std::uint16_t value_length = 0;  // bytes for binary values, words for text
    std::vector<VersionNode> children;
};

// Recursive: each child is encoded on its own from offset 0 and stays aligned because it is
// appended at a multiple of 4. The length fields have 16 bits, so the whole block must stay below
// 64 KiB.
Bytes EncodeVersionNode(const VersionNode& node) {
    Bytes bytes;
    AppendU16(bytes, 0);  // wLength, set below
    AppendU16(bytes, node.value_length);
    AppendU16(bytes, node.type);
    AppendUtf16(bytes, node.key);
    // For the root, 6 header bytes and 16 units of key make 38, padded to 40, which is where the
    // fixed record starts.
    PadTo(bytes, 4);
    bytes.insert(bytes.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) {
        PadTo(bytes, 4);
        const Bytes encoded = EncodeVersionNode(child);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    // Set last, when the children are in. Padding that the parent adds before the next sibling is
    // not counted here.
    PutU16(bytes, 0, static_cast<std::uint16_t>(bytes.size()));
    return bytes;
}

VersionNode TextNode(std::string key, std::string_view text) {
    VersionNode node{std::move(key), {}, 1, Utf16Units(text), {}};
    AppendUtf16(node.value, text);
    return node;
}

std::uint32_t HighLow(std::uint16_t high, std::uint16_t low) { return (std::uint32_t{high} << 16) | low; }

// A run of image bytes with its place in the file. The gap between two segments is stored nowhere,
// so a large padding costs no memory until the segments are joined.
struct Segment {
    std::uint64_t offset = 0;
    Bytes bytes;
};

using ResourceStrings = std::map<std::uint32_t, std::string>;

// The IDs of a directory's entries in the order the format asks: named entries first, by their
// strings, then the IDs in ascending order.
template <typename Children>
std::vector<std::uint32_t> EntryOrder(const Children& children, const ResourceStrings& strings) {
    std::vector<std::uint32_t> ids;
    ids.reserve(children.size());
    for (const auto& child : children) {
        ids.push_back(child.first);
    }
    // The IDs come from an ordered map, so they are ascending already, and the comparison treats
    // two unnamed ones as equal. The stable sort is what keeps those in ascending order.
    std::stable_sort(ids.begin(), ids.end(), [&strings](std::uint32_t left, std::uint32_t right) {
        const auto left_string = strings.find(left);
        const auto right_string = strings.find(right);
        if ((left_string != strings.end()) != (right_string != strings.end())) {
            return left_string != strings.end();
        }
        return left_string != strings.end() && left_string->second < right_string->second;
    });
    return ids;
}

// The resource tree with its data, for a section at section_rva.
Bytes BuildResourceTree(const std::vector<ResourceSpec>& resources, const ResourceStrings& strings,
                        std::uint32_t section_rva, ImageLayout* layout) {
    // type -> name -> language -> index of the resource
    std::map<std::uint32_t, std::map<std::uint32_t, std::map<std::uint32_t, std::size_t>>> tree;
    for (std::size_t index = 0; index < resources.size(); ++index) {
        const ResourceSpec& resource = resources[index];
        // Of two resources with the same type, name and language the later one wins. The earlier
        // one still has space reserved for its data, which stays zero with no entry pointing at
        // it.
        tree[resource.type][resource.name][resource.language] = index;
    }
    auto directory_bytes = [](std::size_t entries) {
        return fmt::ResourceDirectory::kBytes + fmt::ResourceDirectoryEntry::kBytes * entries;
    };

    // Directories first, breadth by breadth, then the data entries, then the data.
    std::uint32_t next = static_cast<std::uint32_t>(directory_bytes(tree.size()));
    std::map<std::uint32_t, std::uint32_t> type_offsets;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> name_offsets;
    for (const auto& [type, names] : tree) {
        type_offsets[type] = next;
        next += static_cast<std::uint32_t>(directory_bytes(names.size()));
    }
    for (const auto& [type, names] : tree) {
        for (const auto& [name, languages] : names) {
            name_offsets[{type, name}] = next;
            next += static_cast<std::uint32_t>(directory_bytes(languages.size()));
        }
    }
    // The strings of named entries: a 16-bit length, then UTF-16 without a terminator.
    std::map<std::uint32_t, std::uint32_t> string_offsets;
    // Strings are keyed by number alone, so an ID listed here is written as a name wherever a type
    // or a resource uses it.
    for (const auto& [id, text] : strings) {
        string_offsets[id] = next;
        next += static_cast<std::uint32_t>(2 + 2 * text.size());
    }
    // A string can end at any even offset, while the data entries are to start at a multiple of 8.
    next = static_cast<std::uint32_t>(AlignUp(next, 8));
    std::vector<std::uint32_t> data_entry_offsets(resources.size());
    for (const auto& [type, names] : tree) {
        for (const auto& [name, languages] : names) {
            for (const auto& [language, index] : languages) {
                data_entry_offsets[index] = next;
                next += static_cast<std::uint32_t>(fmt::ResourceDataEntry::kBytes);
            }
        }
    }
    // These offsets count from the start of the section. With one unnamed resource the root
    // directory takes 0 to 24, the type directory starts at 24, the name directory at 48, the data
    // entry at 72 and the data at 88.
    std::vector<std::uint32_t> data_offsets(resources.size());
    for (std::size_t index = 0; index < resources.size(); ++index) {
        next = static_cast<std::uint32_t>(AlignUp(next, 8));
        data_offsets[index] = next;
        next += static_cast<std::uint32_t>(resources[index].data.size());
    }

    // The offsets are now fixed and the vector has its full size, so the code below can write the
    // parts in any order without growing it.
    Bytes bytes(next);
    for (const auto& [id, text] : strings) {
        PutU16(bytes, string_offsets[id], static_cast<std::uint16_t>(text.size()));
        for (std::size_t index = 0; index < text.size(); ++index) {
            // One unit per char with no UTF-8 decoding, which matches the 2 + 2 * size bytes
            // reserved above. The names are therefore to be ASCII.
            PutU16(bytes, string_offsets[id] + 2 + 2 * index, static_cast<std::uint16_t>(text[index]));
        }
    }
    auto put_directory = [&bytes, &strings](std::uint32_t offset, const std::vector<std::uint32_t>& ids) {
        const auto named =
            std::count_if(ids.begin(), ids.end(), [&strings](std::uint32_t id) { return strings.contains(id); });
        // The directory holds just the two counts, which split its entries by position, so the IDs
        // must come with the named ones first, as EntryOrder returns them.
        PutU16(bytes, offset + fmt::ResourceDirectory::NumberOfNamedEntries, static_cast<std::uint16_t>(named));
        PutU16(bytes, offset + fmt::ResourceDirectory::NumberOfIdEntries,
               static_cast<std::uint16_t>(ids.size() - static_cast<std::size_t>(named)));
    };
    auto entry_name = [&string_offsets](std::uint32_t id) {
        const auto string = string_offsets.find(id);
        // With the high bit set, the number is read as a string's offset from the start of the
        // section, so a plain ID must leave that bit clear.
        return string != string_offsets.end() ? (string->second | fmt::ResourceDirectoryEntry::kHighBit) : id;
    };
    auto put_entry = [&bytes](std::uint32_t directory, std::size_t position, std::uint32_t name, std::uint32_t target,
                              bool subdirectory) {
        const std::uint64_t at =
            directory + fmt::ResourceDirectory::kBytes + fmt::ResourceDirectoryEntry::kBytes * position;
        PutU32(bytes, at + fmt::ResourceDirectoryEntry::Name, name);
        PutU32(bytes, at + fmt::ResourceDirectoryEntry::OffsetToData,
               subdirectory ? (target | fmt::ResourceDirectoryEntry::kHighBit) : target);
    };
    const std::vector<std::uint32_t> types = EntryOrder(tree, strings);
    put_directory(0, types);
    for (std::size_t type_position = 0; type_position < types.size(); ++type_position) {
        const std::uint32_t type = types[type_position];
        const auto& names = tree[type];
        const std::uint32_t type_offset = type_offsets[type];
        put_entry(0, type_position, entry_name(type), type_offset, true);
        const std::vector<std::uint32_t> name_ids = EntryOrder(names, strings);
        put_directory(type_offset, name_ids);
        for (std::size_t name_position = 0; name_position < name_ids.size(); ++name_position) {
            const std::uint32_t name = name_ids[name_position];
            const auto& languages = names.at(name);
            const std::uint32_t name_offset = name_offsets[{type, name}];
            put_entry(type_offset, name_position, entry_name(name), name_offset, true);
            put_directory(name_offset, EntryOrder(languages, {}));
            std::size_t language_position = 0;
            for (const auto& [language, index] : languages) {
                put_entry(name_offset, language_position++, language, data_entry_offsets[index], false);
                // The directories' offsets count from the section, but this field is an RVA, hence
                // section_rva: data at 88 in a section at 0x2000 gives 0x2058.
                PutU32(bytes, data_entry_offsets[index] + fmt::ResourceDataEntry::OffsetToData,
                       section_rva + data_offsets[index]);
                PutU32(bytes, data_entry_offsets[index] + fmt::ResourceDataEntry::Size,
                       static_cast<std::uint32_t>(resources[index].data.size()));
                std::copy(resources[index].data.begin(), resources[index].data.end(),
                          bytes.begin() + data_offsets[index]);
                // Records the first version resource in directory order, which need not be the
                // first in the spec. 0 can stand for "unset" because the root directory occupies
                // offset 0.
                if (layout != nullptr && type == kResourceTypeVersion && layout->version_data_entry == 0) {
                    layout->version_type_directory = type_offset;
                    layout->version_name_directory = name_offset;
                    layout->version_data_entry = data_entry_offsets[index];
                    layout->version_data = data_offsets[index];  // made absolute by the caller
                }
            }
        }
    }
    return bytes;
}

std::vector<Segment> BuildSegments(const ImageSpec& spec, ImageLayout* layout) {
    ImageLayout local;
    ImageLayout& out = layout != nullptr ? *layout : local;
    out = ImageLayout{};

    // Rounded to whole section-alignment units because the same amount is added to the file offset
    // and to the RVA, and both must stay aligned. A request for 5 bytes becomes 0x1000, so the
    // section lies at 0x1600 in the file and at RVA 0x3000.
    const std::uint64_t padding = AlignUp(spec.padding_before_resources, kSectionAlignment);
    const auto resource_raw = static_cast<std::uint32_t>(kResourceRawAfterCode + padding);
    const auto resource_rva = static_cast<std::uint32_t>(std::uint64_t{2} * kSectionAlignment + padding);
    Bytes tree =
        spec.resources.empty() ? Bytes{} : BuildResourceTree(spec.resources, spec.resource_strings, resource_rva, &out);
    // Taken before the padding: the data directory and the virtual size give the real length, the
    // section's raw size the padded one.
    const auto tree_size = static_cast<std::uint32_t>(tree.size());
    tree.resize(InMemory(AlignUp(tree.size(), kFileAlignment)));

    // Long enough for the headers and the code section, and zero-filled, so fields not set below
    // read as 0. The memcpy and the index write further down rely on this size.
    Bytes head(kResourceRawAfterCode);
    PutU16(head, fmt::DosHeader::e_magic, fmt::DosHeader::kMagic);
    PutU32(head, fmt::DosHeader::e_lfanew, kNtHeadersStart);
    PutU32(head, kNtHeadersStart + fmt::NtHeaders::Signature, fmt::NtHeaders::kPeSignature);
    const std::uint32_t coff = kNtHeadersStart + fmt::NtHeaders::kFileHeader;
    const std::uint16_t optional_bytes = spec.pe32_plus ? kPe32PlusOptionalHeaderBytes : kPe32OptionalHeaderBytes;
    const std::uint16_t section_count = spec.resources.empty() ? 1 : 2;
    PutU16(head, coff + fmt::FileHeader::Machine, spec.machine);
    PutU16(head, coff + fmt::FileHeader::NumberOfSections, section_count);
    PutU16(head, coff + fmt::FileHeader::SizeOfOptionalHeader, optional_bytes);
    std::uint16_t characteristics = spec.pe32_plus ? 0x0022 : 0x0102;
    if (spec.dll) {
        characteristics = static_cast<std::uint16_t>(characteristics | 0x2000);
    }
    PutU16(head, coff + fmt::FileHeader::Characteristics, characteristics);

    const std::uint32_t optional = kNtHeadersStart + fmt::NtHeaders::kOptionalHeader;
    // The end of the last section, rounded up to the section alignment: 0x2000 with code alone,
    // and 0x3000 for a tree of 1000 bytes at RVA 0x2000.
    const std::uint32_t size_of_image = static_cast<std::uint32_t>(
        AlignUp(spec.resources.empty() ? 2 * kSectionAlignment : resource_rva + std::max<std::uint32_t>(tree_size, 1),
                kSectionAlignment));
    PutU16(head, optional + fmt::OptionalHeader::Magic,
           spec.pe32_plus ? fmt::OptionalHeader::kPe32PlusMagic : fmt::OptionalHeader::kPe32Magic);
    PutU32(head, optional + fmt::OptionalHeader::SizeOfCode, kFileAlignment);
    PutU32(head, optional + fmt::OptionalHeader::AddressOfEntryPoint, kCodeRva);
    PutU32(head, optional + fmt::OptionalHeader::BaseOfCode, kCodeRva);
    PutU32(head, optional + fmt::OptionalHeader::SectionAlignment, kSectionAlignment);
    PutU32(head, optional + fmt::OptionalHeader::FileAlignment, kFileAlignment);
    PutU16(head, optional + fmt::OptionalHeader::MajorOperatingSystemVersion, 6);
    PutU16(head, optional + fmt::OptionalHeader::MajorSubsystemVersion, 6);
    PutU32(head, optional + fmt::OptionalHeader::SizeOfImage, size_of_image);
    PutU32(head, optional + fmt::OptionalHeader::SizeOfHeaders, kSizeOfHeaders);
    PutU16(head, optional + fmt::OptionalHeader::Subsystem, 3);  // console
    // PE32+ has wider fields before this count, so the count and the directories behind it sit 16
    // bytes further on than in PE32.
    const std::uint32_t count_offset =
        optional + static_cast<std::uint32_t>(spec.pe32_plus ? fmt::OptionalHeader::kPe32PlusNumberOfRvaAndSizes
                                                             : fmt::OptionalHeader::kPe32NumberOfRvaAndSizes);
    if (spec.pe32_plus) {
        PutU32(head, optional + fmt::OptionalHeader::kPe32PlusImageBase, 0x80000000);  // low half
        PutU32(head, optional + fmt::OptionalHeader::kPe32PlusImageBase + 4, 0x00000001);
    } else {
        PutU32(head, optional + fmt::OptionalHeader::kPe32ImageBase, 0x10000000);
    }
    PutU32(head, count_offset, kDataDirectories);
    // Skips the 4-byte count and two directories of 8 bytes, so the entry lies 20 bytes after
    // count_offset.
    const std::uint32_t resource_entry =
        count_offset + 4 + static_cast<std::uint32_t>(fmt::DataDirectory::kResourceIndex * fmt::DataDirectory::kBytes);
    if (!spec.resources.empty()) {
        PutU32(head, resource_entry + fmt::DataDirectory::VirtualAddress, resource_rva);
        PutU32(head, resource_entry + fmt::DataDirectory::Size, tree_size);
    }

    // A reader finds this table through SizeOfOptionalHeader, so that field and this sum must use
    // the same size. For PE32+ it is 152 + 240 = 392.
    const std::uint32_t section_table = optional + optional_bytes;
    auto put_section = [&head](std::uint32_t at, std::string_view name, std::uint32_t virtual_size, std::uint32_t rva,
                               std::uint32_t raw_size, std::uint32_t raw, std::uint32_t flags) {
        // The field has 8 bytes: a longer name is cut, a shorter one is padded with zeros, and one
        // of exactly 8 has no terminator.
        std::memcpy(head.data() + at + fmt::SectionHeader::Name, name.data(), std::min<std::size_t>(name.size(), 8));
        PutU32(head, at + fmt::SectionHeader::VirtualSize, virtual_size);
        PutU32(head, at + fmt::SectionHeader::VirtualAddress, rva);
        PutU32(head, at + fmt::SectionHeader::SizeOfRawData, raw_size);
        PutU32(head, at + fmt::SectionHeader::PointerToRawData, raw);
        PutU32(head, at + fmt::SectionHeader::Characteristics, flags);
    };
    put_section(section_table, ".text", 1, kCodeRva, kFileAlignment, kCodeRaw, 0x60000020);
    head[kCodeRaw] = std::byte{0xC3};  // ret
    if (!spec.resources.empty()) {
        put_section(section_table + fmt::SectionHeader::kBytes, spec.resource_section_name, tree_size, resource_rva,
                    static_cast<std::uint32_t>(tree.size()), resource_raw, 0x40000040);
    }

    out.e_lfanew = kNtHeadersStart;
    out.optional_header = optional;
    out.number_of_rva_and_sizes = count_offset;
    out.resource_directory_entry = resource_entry;
    out.section_table = section_table;
    out.resource_section_header = section_table + fmt::SectionHeader::kBytes;
    out.resource_section_raw = resource_raw;
    out.resource_section_rva = resource_rva;
    // BuildResourceTree leaves this relative to the section; the other version offsets stay that
    // way. Without a version resource it ends up equal to resource_raw, so absence shows in
    // version_data_entry being 0.
    out.version_data += resource_raw;

    std::vector<Segment> segments;
    segments.push_back(Segment{0, std::move(head)});
    if (!spec.resources.empty()) {
        segments.push_back(Segment{resource_raw, std::move(tree)});
    }
    return segments;
}

}  // namespace

std::string VersionText(const VersionParts& parts) {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

Bytes BuildFixedFileInfo(const VersionSpec& spec) {
    const VersionParts& file = spec.file_version;
    const VersionParts product = spec.product_version.value_or(spec.file_version);
    Bytes record;
    for (const std::uint32_t field :
         {fmt::FixedFileInfo::kSignature, 0x00010000u, HighLow(file[0], file[1]), HighLow(file[2], file[3]),
          HighLow(product[0], product[1]), HighLow(product[2], product[3]), 0x3Fu, 0u, 0x00040004u, 2u, 0u,
          spec.file_date_ms, spec.file_date_ls}) {
        AppendU32(record, field);
    }
    return record;
}

std::vector<std::pair<std::string, std::string>> TextsOf(const VersionSpec& spec) {
    // The loop relies on these two holding slots 0 and 1. A spec string of the same name replaces
    // the text in place, so a text can be made to differ from the fixed record, while other names
    // are appended in their order.
    std::vector<std::pair<std::string, std::string>> texts{
        {"FileVersion", VersionText(spec.file_version)},
        {"ProductVersion", VersionText(spec.product_version.value_or(spec.file_version))}};
    for (const auto& [name, text] : spec.strings) {
        if (name == texts[0].first || name == texts[1].first) {
            texts[name == texts[0].first ? 0 : 1].second = text;
        } else {
            texts.emplace_back(name, text);
        }
    }
    return texts;
}

std::vector<std::array<std::uint16_t, 2>> TranslationsOf(const VersionSpec& spec, std::uint16_t default_code_page) {
    if (!spec.translations.empty()) {
        return spec.translations;
    }
    return {{0x0409, default_code_page}};
}

Bytes BuildVersionInfo(const VersionSpec& spec) {
    VersionNode root{"VS_VERSION_INFO", BuildFixedFileInfo(spec), 0, 52, {}};
    if (spec.with_string_table) {
        // The default key is language 0409 and code page 04B0 in hex, the same pair as the default
        // translation below, so the two defaults must change together.
        VersionNode table{spec.string_table_key.empty() ? "040904B0" : spec.string_table_key, {}, 1, 0, {}};
        for (const auto& [name, text] : TextsOf(spec)) {
            table.children.push_back(TextNode(name, text));
        }
        root.children.push_back(VersionNode{"StringFileInfo", {}, 1, 0, {table}});
        VersionNode translation{"Translation", {}, 0, 0, {}};
        for (const auto& [language, code_page] : TranslationsOf(spec, 0x04B0)) {
            AppendU16(translation.value, language);
            AppendU16(translation.value, code_page);
        }
        translation.value_length = static_cast<std::uint16_t>(translation.value.size());
        root.children.push_back(VersionNode{"VarFileInfo", {}, 1, 0, {translation}});
    }
    return EncodeVersionNode(root);
}

Bytes BuildImage(const ImageSpec& spec, ImageLayout* layout) {
    Bytes image;
    for (Segment& segment : BuildSegments(spec, layout)) {
        // Fills the gap with zeros. The segments come in ascending order without overlap, so this
        // does not cut off bytes already written.
        image.resize(InMemory(segment.offset));
        image.insert(image.end(), segment.bytes.begin(), segment.bytes.end());
    }
    return image;
}

bool WriteImageFile(const std::string& path, const ImageSpec& spec, ImageLayout* layout) {
    // O_TRUNC keeps the tail of a longer old file from surviving behind the new image. When the
    // open fails, the layout is left untouched.
    const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.IsOpen()) {
        return false;
    }
    const std::vector<Segment> segments = BuildSegments(spec, layout);
    // Writes each segment at its own offset and skips the gap, which reads back as zeros, so the
    // file matches BuildImage's bytes without the padding being held in memory. A short write
    // counts as a failure and leaves the file partly written.
    return std::all_of(segments.begin(), segments.end(), [&fd](const Segment& segment) {
        return ::pwrite(fd.Get(), segment.bytes.data(), segment.bytes.size(), static_cast<off_t>(segment.offset)) ==
               static_cast<ssize_t>(segment.bytes.size());
    });
}

// Takes the language before the name, while ResourceSpec is filled with the name first. Both are
// plain numbers, so a swapped pair would still compile.
ResourceSpec VersionResource(const VersionSpec& version, std::uint32_t language, std::uint32_t name) {
    return ResourceSpec{kResourceTypeVersion, name, language, BuildVersionInfo(version)};
}

ResourceSpec OtherResource(std::uint32_t type, std::uint32_t name, Bytes data, std::uint32_t language) {
    return ResourceSpec{type, name, language, std::move(data)};
}

Bytes Pattern(std::size_t size, unsigned seed) {
    // Byte i is (i * 131 + i / 251 + seed) mod 256; the quotient is counted rather than divided
    // for, which an unoptimised build under an emulator feels on a file of many megabytes.
    constexpr std::size_t kDivisor = 251;
    Bytes bytes(size);
    std::size_t quotient = 0;
    std::size_t remainder = 0;
    for (std::size_t index = 0; index < size; ++index) {
        // Without the quotient the bytes would repeat every 256; with it, byte 256 is one more
        // than byte 0.
        bytes[index] = static_cast<std::byte>((index * 131 + quotient + seed) & 0xFF);
        if (++remainder == kDivisor) {
            remainder = 0;
            ++quotient;
        }
    }
    return bytes;
}

ImageSpec VersionedDll(VersionParts file_version, bool pe32_plus) {
    ImageSpec spec;
    spec.pe32_plus = pe32_plus;
    spec.machine = pe32_plus ? kMachineAmd64 : kMachineI386;
    spec.resources.push_back(VersionResource(file_version));
    return spec;
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, and a failed flush shows in the stream's state, so the check
    // must come after it. A failed open shows there as well.
    file.close();
    return file.good();
}

Bytes ReadBytes(const std::string& path) {
    // In blocks, not a character at a time, which under an emulator costs seconds for a large
    // file; the size is not asked first, since a pseudo file reports none.
    constexpr std::size_t kBlockBytes = 1 << 16;
    std::ifstream file(path, std::ios::binary);
    Bytes bytes;
    std::vector<char> block(kBlockBytes);
    while (file) {
        // A short last read puts the stream in a failed state, but gcount still tells what
        // arrived: 70000 bytes come as 65536 and then 4464. A file that cannot be opened gives an
        // empty result, just as an empty file does.
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(file.gcount());
        if (got == 0) {
            break;
        }
        const std::size_t at = bytes.size();
        bytes.resize(at + got);
        std::memcpy(bytes.data() + at, block.data(), got);
    }
    return bytes;
}

// Overwrites in place, or first grows the vector with zeros when the two bytes reach past its end.
// Writing at offset size() therefore appends, which callers use to build up values.
void PutU16(Bytes& bytes, std::uint64_t offset, std::uint16_t value) {
    const std::size_t at = InMemory(offset);
    if (bytes.size() < InMemory(offset + 2)) {
        bytes.resize(InMemory(offset + 2));
    }
    bytes[at] = static_cast<std::byte>(value & 0xFF);
    bytes[at + 1] = static_cast<std::byte>(value >> 8);
}

// The low half goes first, so 0x01020304 is stored as 04 03 02 01.
void PutU32(Bytes& bytes, std::uint64_t offset, std::uint32_t value) {
    PutU16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Unlike the put helpers, reading does not grow the vector: at() throws std::out_of_range past the
// end.
std::uint16_t U16At(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes.at(InMemory(offset))) |
                                      (std::to_integer<unsigned>(bytes.at(InMemory(offset + 1))) << 8));
}

std::uint32_t U32At(const Bytes& bytes, std::uint64_t offset) {
    return U16At(bytes, offset) | (std::uint32_t{U16At(bytes, offset + 2)} << 16);
}

}  // namespace quorsel::testing
