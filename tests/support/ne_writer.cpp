// The tests' NE image writer: a DOS header, the NE header and its tables laid out as the
// 16-bit linkers lay them out, then the resources, each at a multiple of the alignment unit.
#include "tests/support/ne_writer.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "tests/support/image_format.h"

namespace quorsel::testing {
namespace {

namespace fmt = format;

// Builds a 16-bit NE image in memory from a list of resources. Version data is first modelled as a
// tree of nodes and encoded into one block, which then travels as the data of an ordinary
// resource. BuildNeImage sizes the resource table before it writes anything, because the name
// offsets and the tables behind it depend on that size; then it fills in the header, the tables
// and the data. Offsets count from the NE header, the resource table or the start of the file,
// depending on the field, so the bases must be kept apart.
constexpr std::uint32_t kNeHeaderStart = 0x80;  // after a DOS header and room for a stub
constexpr std::uint8_t kLinkerVersion = 5, kLinkerRevision = 10;
constexpr std::uint16_t kLibraryFlag = 0x8000, kSharedDataFlag = 0x0001, kMultipleDataFlag = 0x0002;
constexpr std::uint16_t kWindows31 = 0x030A;
// Units of 1 << 9 = 512 bytes, for segments. Resources are placed by the spec's own shift, which
// goes into the resource table.
constexpr std::uint16_t kSegmentAlignmentShift = 9;
constexpr std::uint16_t kPreloadMovableFlags = 0x0030;  // of a resource's rnFlags
constexpr std::string_view kModuleName = "QTEST";

void AppendU8(Bytes& bytes, std::uint8_t value) { bytes.push_back(static_cast<std::byte>(value)); }

void AppendText(Bytes& bytes, std::string_view text) {
    for (const char character : text) {
        AppendU8(bytes, static_cast<std::uint8_t>(character));
    }
}

void PadTo(Bytes& bytes, std::size_t alignment) {
    bytes.resize((bytes.size() + alignment - 1) / alignment * alignment);
}

// One node of a 16-bit version block: wLength, wValueLength, the ANSI key, the value and the
// children, each aligned to 32 bits.
struct Node16 {
    std::string key;
    Bytes value;
    std::vector<Node16> children;
};

// Recursive: a child is encoded as if it began at offset 0, and its alignment carries over because
// the parent appends it at a multiple of 4. Both length fields have 16 bits, so a block must stay
// below 64 KiB.
Bytes EncodeNode16(const Node16& node) {
    Bytes bytes;
    PutU16(bytes, fmt::VersionBlock::wLength, 0);  // set below
    PutU16(bytes, fmt::VersionBlock::wValueLength, static_cast<std::uint16_t>(node.value.size()));
    AppendText(bytes, node.key);
    AppendU8(bytes, 0);
    // For the root, 4 header bytes, 15 of key and a NUL make 20, so the fixed record follows at 20
    // without padding.
    PadTo(bytes, 4);
    bytes.insert(bytes.end(), node.value.begin(), node.value.end());
    for (const Node16& child : node.children) {
        PadTo(bytes, 4);
        const Bytes encoded = EncodeNode16(child);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    // Padding between siblings belongs to the parent: it counts in the parent's length, but not in
    // that of the child before it.
    PutU16(bytes, fmt::VersionBlock::wLength, static_cast<std::uint16_t>(bytes.size()));
    return bytes;
}

Node16 TextNode16(std::string key, std::string_view text) {
    Node16 node{std::move(key), {}, {}};
    AppendText(node.value, text);
    AppendU8(node.value, 0);
    return node;
}

// The name strings of the resource table: a length byte and the text, at offsets from the
// table's start.
struct NameStrings {
    std::map<std::string, std::uint16_t> offsets;
    Bytes bytes;
};

}  // namespace

Bytes BuildVersionInfo16(const VersionSpec& spec) {
    Node16 root{"VS_VERSION_INFO", BuildFixedFileInfo(spec), {}};
    if (spec.with_string_table) {
        // The key spells language and code page in hex, 0409 and 04E4, the same pair
        // TranslationsOf falls back to below. It does not follow translations set in the spec.
        Node16 table{spec.string_table_key.empty() ? "040904E4" : spec.string_table_key, {}, {}};
        for (const auto& [name, text] : TextsOf(spec)) {
            table.children.push_back(TextNode16(name, text));
        }
        root.children.push_back(Node16{"StringFileInfo", {}, {table}});
        Node16 translation{"Translation", {}, {}};
        for (const auto& [language, code_page] : TranslationsOf(spec, 0x04E4)) {
            PutU16(translation.value, translation.value.size(), language);
            PutU16(translation.value, translation.value.size(), code_page);
        }
        root.children.push_back(Node16{"VarFileInfo", {}, {translation}});
    }
    return EncodeNode16(root);
}

NeResourceSpec NeVersionResource(const VersionSpec& version, BlockFormat format, std::uint16_t id) {
    return NeResourceSpec{kNeTypeVersion,
                          id,
                          format == BlockFormat::SixteenBit ? BuildVersionInfo16(version) : BuildVersionInfo(version),
                          {},
                          {}};
}

NeResourceSpec NeOtherResource(std::uint16_t type, std::uint16_t id, Bytes data) {
    return NeResourceSpec{type, id, std::move(data), {}, {}};
}

NeImageSpec VersionedNeDll(VersionParts file_version, BlockFormat format) {
    NeImageSpec spec;
    spec.resources.push_back(NeVersionResource(VersionSpec{file_version}, format));
    return spec;
}

Bytes BuildNeImage(const NeImageSpec& spec, NeImageLayout* layout) {
    NeImageLayout local;
    // A null layout is replaced by a local one, so that the code below can fill it in without
    // checks. A given one is cleared first, because 0 means "not found yet" further down.
    NeImageLayout& out = layout != nullptr ? *layout : local;
    out = NeImageLayout{};

    // Types in the order of their first resource; each type's resources in theirs. A named
    // type is keyed by its name, so that two of one name share their record.
    std::vector<std::vector<std::size_t>> types;
    for (std::size_t index = 0; index < spec.resources.size(); ++index) {
        const NeResourceSpec& resource = spec.resources[index];
        const auto same_type = [&](const std::vector<std::size_t>& group) {
            const NeResourceSpec& first = spec.resources[group.front()];
            return first.type == resource.type && first.type_name == resource.type_name;
        };
        if (const auto group = std::find_if(types.begin(), types.end(), same_type); group != types.end()) {
            group->push_back(index);
        } else {
            types.push_back({index});
        }
    }

    // The resource table: the shift, the records, the closing type ID, then the names.
    std::size_t table_bytes = fmt::NeResourceTable::kFirstType + 2;
    // 8 bytes per type and 12 per resource: one version resource gives 4 + 8 + 12 = 24, which is
    // where the names then start.
    for (const auto& group : types) {
        table_bytes += InMemory(fmt::NeTypeInfo::kBytes + group.size() * fmt::NeNameInfo::kBytes);
    }
    NameStrings names;
    const auto name_offset = [&](const std::string& name) {
        if (const auto found = names.offsets.find(name); found != names.offsets.end()) {
            return found->second;
        }
        // The names lie behind the records, so table_bytes must be final before the first call.
        // The length byte limits a name to 255 characters.
        const auto offset = static_cast<std::uint16_t>(table_bytes + names.bytes.size());
        names.offsets[name] = offset;
        AppendU8(names.bytes, static_cast<std::uint8_t>(name.size()));
        AppendText(names.bytes, name);
        return offset;
    };
    // Registers the names up front. The table offsets below are computed from the size of
    // names.bytes, so later calls to name_offset must find their name already there and add
    // nothing.
    for (const NeResourceSpec& resource : spec.resources) {
        if (!resource.type_name.empty()) {
            name_offset(resource.type_name);
        }
        if (!resource.name.empty()) {
            name_offset(resource.name);
        }
    }
    AppendU8(names.bytes, 0);  // the end of the names

    Bytes image;
    PutU16(image, fmt::DosHeader::e_magic, fmt::DosHeader::kMagic);
    PutU32(image, fmt::DosHeader::e_lfanew, kNeHeaderStart);
    image.resize(kNeHeaderStart + fmt::NeHeader::kBytes);
    const std::uint64_t ne = kNeHeaderStart;
    const auto resource_table = static_cast<std::uint16_t>(fmt::NeHeader::kBytes);
    const auto resident_names = static_cast<std::uint16_t>(resource_table + table_bytes + names.bytes.size());
    // Skips a length byte, the text, a 2-byte ordinal and a closing zero byte. With one unnamed
    // resource the resident names start at 64 + 24 + 1 = 89 and this offset is 98.
    const auto module_references = static_cast<std::uint16_t>(resident_names + 1 + kModuleName.size() + 2 + 1);
    const auto imported_names = module_references;  // no module references
    const auto entry_table = static_cast<std::uint16_t>(imported_names + 1);
    const auto tables_end = ne + entry_table + 2;

    image[ne + fmt::NeHeader::ne_magic] = std::byte{'N'};
    image[ne + fmt::NeHeader::ne_magic + 1] = std::byte{'E'};
    image[ne + fmt::NeHeader::ne_ver] = static_cast<std::byte>(kLinkerVersion);
    image[ne + fmt::NeHeader::ne_rev] = static_cast<std::byte>(kLinkerRevision);
    PutU16(image, ne + fmt::NeHeader::ne_enttab, entry_table);
    PutU16(image, ne + fmt::NeHeader::ne_flags,
           static_cast<std::uint16_t>(spec.dll ? (kLibraryFlag | kSharedDataFlag) : kMultipleDataFlag));
    PutU16(image, ne + fmt::NeHeader::ne_rsrctab, resource_table);
    PutU16(image, ne + fmt::NeHeader::ne_restab, resident_names);
    PutU16(image, ne + fmt::NeHeader::ne_modtab, module_references);
    PutU16(image, ne + fmt::NeHeader::ne_imptab, imported_names);
    // Unlike the table offsets set before it, this one counts from the start of the file: 128 + 99
    // + 2 = 229 in the same example.
    PutU32(image, ne + fmt::NeHeader::ne_nrestab, static_cast<std::uint32_t>(tables_end));
    PutU16(image, ne + fmt::NeHeader::ne_align, kSegmentAlignmentShift);
    image[ne + fmt::NeHeader::ne_exetyp] = static_cast<std::byte>(spec.target_os);
    PutU16(image, ne + fmt::NeHeader::ne_expver, kWindows31);

    // The tables, then the non-resident names, then the resources at their alignment.
    Bytes tables(static_cast<std::size_t>(tables_end - ne - resource_table));
    PutU16(tables, fmt::NeResourceTable::rscAlignShift, spec.alignment_shift);
    const std::uint64_t unit = std::uint64_t{1} << spec.alignment_shift;
    // Must match the size of the non-resident names appended below. In the example they end at
    // 238, so with 16-byte units the first resource starts at 240.
    const std::uint64_t non_resident_end = tables_end + 1 + kModuleName.size() + 2 + 1;
    std::uint64_t next_data = (non_resident_end + unit - 1) / unit * unit;
    std::vector<std::uint64_t> data_offsets(spec.resources.size());
    std::uint64_t record = fmt::NeResourceTable::kFirstType;
    for (const auto& group : types) {
        const NeResourceSpec& first = spec.resources[group.front()];
        // A name's offset has the high bit clear and an integer ID has it set, which is how a
        // reader tells them apart.
        const std::uint16_t type_id = first.type_name.empty() ? first.type : name_offset(first.type_name);
        if (type_id == kNeTypeVersion && out.version_type == 0) {
            out.version_type = static_cast<std::uint32_t>(ne + resource_table + record);
        }
        PutU16(tables, record + fmt::NeTypeInfo::rtTypeID, type_id);
        PutU16(tables, record + fmt::NeTypeInfo::rtResourceCount, static_cast<std::uint16_t>(group.size()));
        record += fmt::NeTypeInfo::kBytes;
        for (const std::size_t index : group) {
            const NeResourceSpec& resource = spec.resources[index];
            // Rounded up, so the length in the table can exceed the data: 100 bytes in 16-byte
            // units are 7 units, or 112 bytes.
            const std::uint64_t length_units = (resource.data.size() + unit - 1) / unit;
            data_offsets[index] = next_data;
            const std::uint16_t id = resource.name.empty() ? resource.id : name_offset(resource.name);
            // The field counts units in 16 bits: a shift of 4 reaches just under 1 MiB, and a
            // larger image needs a larger shift.
            PutU16(tables, record + fmt::NeNameInfo::rnOffset, static_cast<std::uint16_t>(next_data / unit));
            PutU16(tables, record + fmt::NeNameInfo::rnLength, static_cast<std::uint16_t>(length_units));
            PutU16(tables, record + fmt::NeNameInfo::rnFlags, kPreloadMovableFlags);
            PutU16(tables, record + fmt::NeNameInfo::rnID, id);
            // Records the first version resource with integer ID 1. One with another ID or a name
            // leaves these layout fields at 0.
            if (type_id == kNeTypeVersion && id == NeIntegerId(1) && out.version_record == 0) {
                out.version_record = static_cast<std::uint32_t>(ne + resource_table + record);
                out.version_data = next_data;
            }
            record += fmt::NeNameInfo::kBytes;
            // An empty resource still takes one unit, so the next one gets an offset of its own.
            next_data += std::max<std::uint64_t>(length_units, 1) * unit;
        }
    }
    PutU16(tables, record, 0);  // the closing type ID
    std::copy(names.bytes.begin(), names.bytes.end(), tables.begin() + static_cast<std::ptrdiff_t>(table_bytes));
    // The resident names: the module's name and ordinal 0; no imported names; no entries.
    const std::size_t at = InMemory(resident_names - resource_table);
    tables[at] = static_cast<std::byte>(kModuleName.size());
    std::copy_n(reinterpret_cast<const std::byte*>(kModuleName.data()), kModuleName.size(),
                tables.begin() + static_cast<std::ptrdiff_t>(at + 1));
    image.insert(image.end(), tables.begin(), tables.end());
    // The non-resident names: the module's description, which names it again.
    AppendU8(image, static_cast<std::uint8_t>(kModuleName.size()));
    AppendText(image, kModuleName);
    PutU16(image, image.size(), 0);
    AppendU8(image, 0);

    for (std::size_t index = 0; index < spec.resources.size(); ++index) {
        const Bytes& data = spec.resources[index].data;
        image.resize(InMemory(std::max<std::uint64_t>(image.size(), data_offsets[index])));
        image.insert(image.end(), data.begin(), data.end());
        image.resize(InMemory((image.size() + unit - 1) / unit * unit));
    }
    out.ne_header = kNeHeaderStart;
    out.resource_table = static_cast<std::uint32_t>(ne + resource_table);
    return image;
}

}  // namespace quorsel::testing
