// The tables of damaged and crafted images, PE and NE.
#include "tests/support/damaged_images.h"

#include "tests/support/image_format.h"

namespace quorsel::testing {
namespace {

namespace fmt = format;

// Offsets of the fields that the damages change: in the NT headers, the optional header, a
// section header, a resource directory and its entries, a data entry and a version block.
constexpr std::uint64_t kNumberOfSections = fmt::NtHeaders::kFileHeader + fmt::FileHeader::NumberOfSections,
                        kSizeOfOptionalHeader = fmt::NtHeaders::kFileHeader + fmt::FileHeader::SizeOfOptionalHeader;
// Counted from the start of the optional header, so a row adds layout.optional_header to it; the
// two offsets above already include the step from e_lfanew to the file header.
constexpr std::uint64_t kSizeOfHeaders = fmt::OptionalHeader::SizeOfHeaders;
// These four count from the start of a section header. Image::Rsrc and Image::Text add the place
// of the header meant, so one constant serves both sections.
constexpr std::uint64_t kVirtualSize = fmt::SectionHeader::VirtualSize,
                        kVirtualAddress = fmt::SectionHeader::VirtualAddress,
                        kSizeOfRawData = fmt::SectionHeader::SizeOfRawData,
                        kPointerToRawData = fmt::SectionHeader::PointerToRawData;
// The counts and kFirstEntry are relative to a directory, kOffsetToData to an entry. The entries
// follow the directory's header directly, which is why the header's size is also the first entry's
// offset.
constexpr std::uint64_t kNumberOfNamedEntries = fmt::ResourceDirectory::NumberOfNamedEntries,
                        kNumberOfIdEntries = fmt::ResourceDirectory::NumberOfIdEntries,
                        kFirstEntry = fmt::ResourceDirectory::kBytes,
                        kOffsetToData = fmt::ResourceDirectoryEntry::OffsetToData;
// Relative to the data entry. The data's RVA is the entry's first field, so rows that change it
// write at DataEntry() itself.
constexpr std::uint64_t kDataSize = fmt::ResourceDataEntry::Size;
// Relative to the start of the version block, like the two offsets below.
constexpr std::uint64_t kValueLength = fmt::VersionBlock::wValueLength;
// The key starts after three 16-bit words, at 6, and its 15 units take 30 bytes, so the terminator
// is at 36. Two more bytes of padding after it bring the fixed record to 40, a multiple of 4.
constexpr std::uint16_t kKeyTerminator =
    fmt::VersionBlock::kKey + sizeof(char16_t) * 15;  // after the 15 units of VS_VERSION_INFO
// The record starts at 40 and takes 52 bytes, so it ends at 92. The type is 16 bits wide because a
// row writes this value as the root's wLength.
constexpr std::uint16_t kFixedRecordEnd = fmt::VersionBlock::kFixedRecord + fmt::FixedFileInfo::kBytes;
// The high bits of OffsetToData and of Name.
constexpr std::uint32_t kSubdirectory = fmt::ResourceDirectoryEntry::kHighBit,
                        kNameIsString = fmt::ResourceDirectoryEntry::kHighBit;

// Filler that makes the image longer. Its size matters: the row with 65535 sections expects
// ERROR_BAD_EXE_FORMAT without it and ERROR_SUCCESS with 4096 bytes of it.
ResourceSpec Manifest(std::size_t size) { return OtherResource(kResourceTypeManifest, 1, Bytes(size, std::byte{'m'})); }

// Despite its name, this gives the resource a numeric type. The type becomes a string when the row
// also pairs that number with a text in spec.resource_strings, as {100, "MUI"} does.
ResourceSpec NamedOther(std::uint32_t type) { return OtherResource(type, 1, Bytes(16, std::byte{'n'})); }

}  // namespace

// The structures of one written image, as absolute file offsets.
struct Image {
    // A reference, so that a change given an Image by value still edits the caller's image, and
    // can cut it with resize. The view must not outlive the bytes and layout it was made from.
    Bytes& bytes;
    // The places as the builder wrote them. A change to the bytes does not move them, so they
    // still point at the original structures after a row has altered a header or an RVA.
    const ImageLayout& layout;

    // Offsets inside the resource tree count from the root directory, which sits at the start of
    // the resource section's raw data. Without an argument this is the root itself.
    [[nodiscard]] std::uint64_t Tree(std::uint64_t offset = 0) const { return layout.resource_section_raw + offset; }
    // The root's first entry: the version type's, unless named types come before it.
    [[nodiscard]] std::uint64_t RootEntry() const { return Tree(kFirstEntry); }
    // The first entry one level below the root, in the version type's directory. It is found
    // through the layout rather than by following the root's entry, so a damaged root does not
    // mislead it.
    [[nodiscard]] std::uint64_t NameEntry() const { return Tree(layout.version_type_directory + kFirstEntry); }
    // The first entry of the directory under the version's name. Where a row adds a second
    // language, this is still the first in the directory, not necessarily the language that a
    // reader prefers.
    [[nodiscard]] std::uint64_t LanguageEntry() const { return Tree(layout.version_name_directory + kFirstEntry); }
    // The layout gives this offset relative to the tree, like the directories, so it goes through
    // Tree and not straight into the file.
    [[nodiscard]] std::uint64_t DataEntry() const { return Tree(layout.version_data_entry); }
    // A field of the resource section's header in the section table, not of the section's
    // contents; those are reached with Tree.
    [[nodiscard]] std::uint64_t Rsrc(std::uint64_t field) const { return layout.resource_section_header + field; }
    // The first header of the section table, which is the code section's. Rows use it to test
    // which section wins when two cover the same RVA.
    [[nodiscard]] std::uint64_t Text(std::uint64_t field) const { return layout.section_table + field; }
    // Read from the bytes at the time of the call, unlike the layout's values. A row that changes
    // SizeOfRawData and then calls this gets the changed size.
    [[nodiscard]] std::uint32_t RsrcRawSize() const { return U32At(bytes, Rsrc(kSizeOfRawData)); }
    // The root block's wLength, its first 16-bit field, as it stands in the bytes now. It is
    // widened so that rows can calculate with it and write the result as 16 or 32 bits.
    [[nodiscard]] std::uint32_t RootLength() const { return U16At(bytes, layout.version_data); }
    // The current size, so it follows a resize. It is narrowed to 32 bits, the width of the header
    // fields it is written to.
    [[nodiscard]] std::uint32_t FileSize() const { return static_cast<std::uint32_t>(bytes.size()); }
};

// Each row gives a name, a change to the built bytes, the error expected from reading the result
// and, for some, a change to the description before building. Rows expecting ERROR_SUCCESS matter
// as much as the failures: they pin down what a reader has to tolerate. A row whose damage lies
// wholly in the description has an empty change.
const std::vector<Damage>& Damages() {
    // Built at the first call and kept until the program ends, so references to rows stay valid
    // between calls.
    static const std::vector<Damage> damages = {
        // Headers.
        {"e_lfanew at the end of the file", [](Image i) { PutU32(i.bytes, fmt::DosHeader::e_lfanew, i.FileSize()); },
         ERROR_BAD_EXE_FORMAT},
        {"e_lfanew leaving no room for the file header",
         [](Image i) { PutU32(i.bytes, fmt::DosHeader::e_lfanew, i.FileSize() - 16); }, ERROR_BAD_EXE_FORMAT},
        {"e_lfanew at 0xFFFFFFFF", [](Image i) { PutU32(i.bytes, fmt::DosHeader::e_lfanew, 0xFFFFFFFF); },
         ERROR_BAD_EXE_FORMAT},
        {"no PE signature", [](Image i) { PutU32(i.bytes, i.layout.e_lfanew, 0); }, ERROR_BAD_EXE_FORMAT},
        {"an unknown optional header magic", [](Image i) { PutU16(i.bytes, i.layout.optional_header, 0x107); },
         ERROR_BAD_EXE_FORMAT},
        {"SizeOfOptionalHeader 0", [](Image i) { PutU16(i.bytes, i.layout.e_lfanew + kSizeOfOptionalHeader, 0); },
         ERROR_BAD_EXE_FORMAT},
        {"SizeOfOptionalHeader ending inside the resource entry",
         [](Image i) {
             // The declared header ends two bytes into the resource directory's 8-byte entry. In
             // PE32 that entry is at 112, giving 114; in PE32+ it is at 128, giving 130. Taking
             // the difference from the layout lets one row serve both.
             PutU16(i.bytes, i.layout.e_lfanew + kSizeOfOptionalHeader,
                    static_cast<std::uint16_t>(i.layout.resource_directory_entry - i.layout.optional_header + 2));
         },
         ERROR_BAD_EXE_FORMAT},
        {"SizeOfOptionalHeader 0xFFFF, the section table past the file",
         [](Image i) { PutU16(i.bytes, i.layout.e_lfanew + kSizeOfOptionalHeader, 0xFFFF); }, ERROR_BAD_EXE_FORMAT},
        {"no sections", [](Image i) { PutU16(i.bytes, i.layout.e_lfanew + kNumberOfSections, 0); }, ERROR_INVALID_DATA},
        {"65535 sections, the table running past the file",
         [](Image i) { PutU16(i.bytes, i.layout.e_lfanew + kNumberOfSections, 0xFFFF); }, ERROR_BAD_EXE_FORMAT},
        {"65535 sections, the resources in one of the first",
         [](Image i) { PutU16(i.bytes, i.layout.e_lfanew + kNumberOfSections, 0xFFFF); }, ERROR_SUCCESS,
         [](ImageSpec& spec) { spec.resources.push_back(Manifest(4096)); }},
        {"NumberOfRvaAndSizes 0", [](Image i) { PutU32(i.bytes, i.layout.number_of_rva_and_sizes, 0); },
         ERROR_RESOURCE_DATA_NOT_FOUND},
        {"NumberOfRvaAndSizes 2", [](Image i) { PutU32(i.bytes, i.layout.number_of_rva_and_sizes, 2); },
         ERROR_RESOURCE_DATA_NOT_FOUND},
        {"NumberOfRvaAndSizes 3", [](Image i) { PutU32(i.bytes, i.layout.number_of_rva_and_sizes, 3); }, ERROR_SUCCESS},
        {"NumberOfRvaAndSizes 0xFFFFFFFF, clamped to 16",
         [](Image i) { PutU32(i.bytes, i.layout.number_of_rva_and_sizes, 0xFFFFFFFF); }, ERROR_SUCCESS},
        {"resource RVA 0", [](Image i) { PutU32(i.bytes, i.layout.resource_directory_entry, 0); },
         ERROR_RESOURCE_DATA_NOT_FOUND},

        // Sections.
        {"resource RVA between the sections",
         [](Image i) { PutU32(i.bytes, i.layout.resource_directory_entry, 0x1800); }, ERROR_INVALID_DATA},
        {"resource RVA past every section",
         [](Image i) { PutU32(i.bytes, i.layout.resource_directory_entry, 0xFFFFFFF0); }, ERROR_INVALID_DATA},
        {"resource RVA in the section's virtual tail past its raw data",
         [](Image i) {
             // The virtual size has to grow first in meaning: without it, the RVA set next could
             // fall outside the section, and the row would repeat the case of an RVA that no
             // section covers.
             PutU32(i.bytes, i.Rsrc(kVirtualSize), 0x10000);
             // The first RVA past the raw data. For a section at RVA 0x2000 with 0x400 raw bytes
             // this is 0x2400: inside the virtual size, but with no bytes in the file behind it.
             PutU32(i.bytes, i.layout.resource_directory_entry, i.layout.resource_section_rva + i.RsrcRawSize());
         },
         ERROR_INVALID_DATA},
        {"version data in the section's virtual tail",
         [](Image i) {
             // The raw size shrinks to the distance from the section's start to the version block,
             // so the block's first byte is the first one outside. The bytes are still in the
             // file, but the section no longer maps them.
             PutU32(i.bytes, i.Rsrc(kSizeOfRawData),
                    static_cast<std::uint32_t>(i.layout.version_data - i.layout.resource_section_raw));
         },
         ERROR_INVALID_DATA},
        {"VirtualSize 0", [](Image i) { PutU32(i.bytes, i.Rsrc(kVirtualSize), 0); }, ERROR_SUCCESS},
        // The platform looks an RVA up in a file loaded as data by the sections' raw data alone.
        {"the code's VirtualSize reaching over the resources",
         [](Image i) { PutU32(i.bytes, i.Text(kVirtualSize), 0x100000); }, ERROR_SUCCESS},
        {"resource RVA within SizeOfHeaders, mapped one to one",
         [](Image i) {
             // With the headers said to span the whole file, an RVA below that size is also a file
             // offset.
             PutU32(i.bytes, i.layout.optional_header + kSizeOfHeaders, i.FileSize());
             // The tree's file offset stands in for its RVA, so a tree at offset 0x600 is given as
             // RVA 0x600. The data entry keeps the RVA it was built with.
             PutU32(i.bytes, i.layout.resource_directory_entry, static_cast<std::uint32_t>(i.Tree()));
         },
         ERROR_SUCCESS},
        {"SizeOfHeaders 0xFFFFFFFF, the resource RVA past the file",
         [](Image i) {
             // This puts the RVA below inside the headers' range, so the one-to-one mapping
             // applies and leads to file offset 0x7FFF0000, far past the end of the image.
             PutU32(i.bytes, i.layout.optional_header + kSizeOfHeaders, 0xFFFFFFFF);
             PutU32(i.bytes, i.layout.resource_directory_entry, 0x7FFF0000);
         },
         ERROR_INVALID_DATA},
        {"overlapping sections, the first mapping the resources",
         [](Image i) {
             // The first header becomes a copy of the resource section's, so both cover the same
             // RVAs and the same raw data until the next step.
             for (const std::uint64_t field : {kVirtualSize, kVirtualAddress, kSizeOfRawData, kPointerToRawData}) {
                 PutU32(i.bytes, i.Text(field), U32At(i.bytes, i.Rsrc(field)));
             }
             // This has to follow the copy, or the first section would take over the code's offset
             // too. Now the first section leads to the resources and the second to the code, and
             // success means that the first match was used.
             PutU32(i.bytes, i.Rsrc(kPointerToRawData), 0x400);  // the code
         },
         ERROR_SUCCESS},
        {"overlapping sections, the first mapping the code",
         [](Image i) {
             // The reverse of the row above: the first section takes the resources' RVA but keeps
             // its own raw data. The resource RVA then leads to the code's bytes, and no version
             // type is found when they are read as a directory.
             PutU32(i.bytes, i.Text(kVirtualAddress), i.layout.resource_section_rva);
             PutU32(i.bytes, i.Text(kVirtualSize), 0x10000);
         },
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"raw data past the end of the file",
         [](Image i) { PutU32(i.bytes, i.Rsrc(kPointerToRawData), i.FileSize() + 0x1000); }, ERROR_INVALID_DATA},
        {"raw data cut by the end of the file",
         [](Image i) { i.bytes.resize(InMemory(i.layout.version_data + kFixedRecordEnd - 1)); }, ERROR_INVALID_DATA},

        // Resource directories.
        {"root claiming 65535 ID entries", [](Image i) { PutU16(i.bytes, i.Tree(kNumberOfIdEntries), 0xFFFF); },
         ERROR_INVALID_DATA},
        {"root claiming 65535 named entries", [](Image i) { PutU16(i.bytes, i.Tree(kNumberOfNamedEntries), 0xFFFF); },
         ERROR_INVALID_DATA},
        {"language directory claiming 65535 entries of each kind",
         [](Image i) {
             // Both counts are at their limit, so their sum, 131070, does not fit in 16 bits. At 8
             // bytes an entry the directory would take 1048560 bytes, far more than the section
             // holds.
             PutU16(i.bytes, i.Tree(i.layout.version_name_directory + kNumberOfNamedEntries), 0xFFFF);
             PutU16(i.bytes, i.Tree(i.layout.version_name_directory + kNumberOfIdEntries), 0xFFFF);
         },
         ERROR_INVALID_DATA},
        // The platform's binary search, inclusive bounds and the middle rounded down, looks at
        // the first of two entries first: out of order, it misses US English there and takes
        // the first entry.
        {"a language directory out of order, US English second",
         [](Image i) { PutU32(i.bytes, i.LanguageEntry(), 0x249F); }, ERROR_SUCCESS,
         [](ImageSpec& spec) {
             // The original version becomes the German one, first in the directory, and the change
             // then raises that entry's ID to 0x249F. The search for 0x0409 looks at index 0,
             // finds a greater ID and goes left, where nothing remains. The fallback is the first
             // entry, so the original version is the answer.
             spec.resources.front().language = kLanguageGerman;
             spec.resources.push_back(VersionResource(VersionSpec{{9, 9, 9, 9}}, kLanguageEnglishUs));
         }},
        // An ID is 16 bits: the platform looks at no more of an ID entry's Name.
        {"the version type's ID with its upper 16 bits set",
         [](Image i) { PutU32(i.bytes, i.RootEntry(), 0xFFFF0000 | 16); }, ERROR_SUCCESS},
        {"root without entries", [](Image i) { PutU16(i.bytes, i.Tree(kNumberOfIdEntries), 0); },
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"type directory without entries",
         [](Image i) { PutU16(i.bytes, i.Tree(i.layout.version_type_directory + kNumberOfIdEntries), 0); },
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"name directory without entries",
         [](Image i) { PutU16(i.bytes, i.Tree(i.layout.version_name_directory + kNumberOfIdEntries), 0); },
         ERROR_RESOURCE_LANG_NOT_FOUND},
        {"type entry pointing at the root, its own directory, which holds no name 1",
         [](Image i) { PutU32(i.bytes, i.RootEntry() + kOffsetToData, kSubdirectory); }, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"name entry pointing at its own directory",
         [](Image i) {
             // The language level then reads the type directory again. The entry it finds there is
             // marked as a subdirectory, where a data entry is needed, so the walk ends with an
             // error instead of going round.
             PutU32(i.bytes, i.NameEntry() + kOffsetToData, kSubdirectory | i.layout.version_type_directory);
         },
         ERROR_INVALID_DATA},
        {"language entry pointing at the root as a subdirectory",
         [](Image i) { PutU32(i.bytes, i.LanguageEntry() + kOffsetToData, kSubdirectory); }, ERROR_INVALID_DATA},
        {"language entry taking the root for its data entry",
         [](Image i) { PutU32(i.bytes, i.LanguageEntry() + kOffsetToData, 0); }, ERROR_INVALID_DATA},
        {"type entry not marked as a subdirectory",
         [](Image i) { PutU32(i.bytes, i.RootEntry() + kOffsetToData, i.layout.version_type_directory); },
         ERROR_INVALID_DATA},
        {"name entry pointing past the tree",
         [](Image i) { PutU32(i.bytes, i.NameEntry() + kOffsetToData, 0xFFFFFFF0); }, ERROR_INVALID_DATA},
        {"language entry pointing at a data entry cut by the end of the section",
         [](Image i) { PutU32(i.bytes, i.LanguageEntry() + kOffsetToData, i.RsrcRawSize() - 8); }, ERROR_INVALID_DATA},

        // Named entries: strings are never followed, and a name is never the version type.
        {"named types before the version type", [](Image) {}, ERROR_SUCCESS,
         [](ImageSpec& spec) {
             // Named entries come before numbered ones in a directory, so these two push the
             // version type down to the root's third entry. A reader has to pass over them by
             // count.
             spec.resources.push_back(NamedOther(100));
             spec.resources.push_back(NamedOther(200));
             // The pairs replace the numbers 100 and 200 with these texts when the image is built.
             // Nothing is left for the change to do, so it is empty.
             spec.resource_strings = {{100, "MUI"}, {200, "TYPELIB"}};
         }},
        {"a named type's string offset past the tree",
         [](Image i) { PutU32(i.bytes, i.RootEntry(), kNameIsString | 0x7FFFFFFF); }, ERROR_SUCCESS,
         [](ImageSpec& spec) {
             // With a named type present, RootEntry() is that type's entry and not the version's.
             // The change sets its Name to 0xFFFFFFFF: the high bit still marks a string, and the
             // other 31 bits point past the tree.
             spec.resources.push_back(NamedOther(100));
             spec.resource_strings = {{100, "MUI"}};
         }},
        {"the version under a string name, which the platform never looks for", [](Image) {},
         ERROR_RESOURCE_NAME_NOT_FOUND,
         [](ImageSpec& spec) {
             // The version's name becomes a number that is paired with a text, so the type
             // directory holds one named entry and none with ID 1. The type is found and the
             // lookup fails one level down.
             spec.resources.front().name = 300;
             spec.resource_strings = {{300, "VS_VERSION_INFO"}};
         }},
        {"the version type given as a string", [](Image) {}, ERROR_RESOURCE_TYPE_NOT_FOUND,
         [](ImageSpec& spec) {
             // The text is made of the same digits as the type's number, but an entry with a
             // string name must not match the ID 16.
             spec.resource_strings = {{16, "16"}};
         }},

        // The data entry.
        {"data size 0", [](Image i) { PutU32(i.bytes, i.DataEntry() + kDataSize, 0); }, ERROR_INVALID_DATA},
        {"data size one byte short of the root",
         [](Image i) { PutU32(i.bytes, i.DataEntry() + kDataSize, i.RootLength() - 1); }, ERROR_SUCCESS},
        {"data size 0xFFFFFFFF", [](Image i) { PutU32(i.bytes, i.DataEntry() + kDataSize, 0xFFFFFFFF); },
         ERROR_INVALID_DATA},
        {"data RVA past the end of the file",
         [](Image i) { PutU32(i.bytes, i.DataEntry(), i.layout.resource_section_rva + i.RsrcRawSize() + 0x1000); },
         ERROR_INVALID_DATA},
        // The DOS header read as a block has an empty root value.
        {"data RVA in the DOS header", [](Image i) { PutU32(i.bytes, i.DataEntry(), 0x10); }, ERROR_INVALID_DATA},

        // The root block: the platform takes the resource's data for the block whatever the
        // root's wLength says, passes over the key whatever its text, and takes the value for as
        // long as it claims; ours cuts the value at the end of the data.
        {"root shorter than its header", [](Image i) { PutU16(i.bytes, i.layout.version_data, 4); }, ERROR_SUCCESS},
        {"root of its header alone", [](Image i) { PutU16(i.bytes, i.layout.version_data, 6); }, ERROR_SUCCESS},
        {"root longer than its data",
         [](Image i) {
             // The length comes from the data entry's size, not from the root's own wLength, so
             // the root exceeds its data by two bytes whatever padding the builder added. A data
             // size of 300 gives 302.
             PutU16(i.bytes, i.layout.version_data,
                    static_cast<std::uint16_t>(U32At(i.bytes, i.DataEntry() + kDataSize) + 2));
         },
         ERROR_SUCCESS},
        {"root longer than the section's raw data",
         [](Image i) {
             // Both sizes are raised together, so root and data entry agree with each other. What
             // remains wrong is that 65535 bytes run past the section's raw data.
             PutU32(i.bytes, i.DataEntry() + kDataSize, 0xFFFF);
             PutU16(i.bytes, i.layout.version_data, 0xFFFF);
         },
         ERROR_INVALID_DATA},
        {"root holding the fixed record and nothing after it",
         [](Image i) { PutU16(i.bytes, i.layout.version_data, kFixedRecordEnd); }, ERROR_SUCCESS},
        {"root ending inside the key's padding",
         [](Image i) { PutU16(i.bytes, i.layout.version_data, kKeyTerminator + 3); }, ERROR_SUCCESS},
        {"value length one byte past the root's length",
         [](Image i) {
             // The value starts at 40, so a root of 300 bytes leaves 260 for it, and this writes
             // 261. The fixed record still lies wholly inside the data, which is why the read
             // succeeds.
             PutU16(i.bytes, i.layout.version_data + kValueLength, static_cast<std::uint16_t>(i.RootLength() - 40 + 1));
         },
         ERROR_SUCCESS},
        {"value length 0xFFFF", [](Image i) { PutU16(i.bytes, i.layout.version_data + kValueLength, 0xFFFF); },
         ERROR_SUCCESS},
        {"value length 0", [](Image i) { PutU16(i.bytes, i.layout.version_data + kValueLength, 0); },
         ERROR_INVALID_DATA},
        {"value shorter than the fixed record",
         [](Image i) { PutU16(i.bytes, i.layout.version_data + kValueLength, sizeof(VS_FIXEDFILEINFO) - 1); },
         ERROR_INVALID_DATA},
        {"key without its terminator, the root ending there",
         [](Image i) { PutU16(i.bytes, i.layout.version_data, kKeyTerminator); }, ERROR_SUCCESS},
        {"key's terminator overwritten", [](Image i) { PutU16(i.bytes, i.layout.version_data + kKeyTerminator, 'X'); },
         ERROR_SUCCESS},
    };
    return damages;
}

namespace {

// The image that damage makes of spec: its description changed, built with build, then its
// bytes changed through the view of kind View.
template <typename View, typename Layout, typename DamageOf, typename Spec, typename Builder>
Bytes Damaged(const DamageOf& damage, Spec spec, const Builder& build) {
    // Rows without a change to the description leave this empty, so it is tested before the call.
    // The description was taken by value, so a change here does not reach the caller's.
    if (damage.spec_change) {
        damage.spec_change(spec);
    }
    // Filled by build, so it has to come from the changed description. Offsets taken before
    // spec_change would miss, for example, an added resource.
    Layout layout;
    Bytes bytes = build(spec, &layout);
    // The view refers to the two locals above, so the change edits bytes in place, its size
    // included. The layout is not brought up to date afterwards, and the view is gone before bytes
    // is returned.
    damage.change(View{bytes, layout});
    return bytes;
}

}  // namespace

// Builds a fresh image at each call, so one row's damage does not carry over to the next. The rows
// take their offsets from the layout, which lets the same table serve PE32 and PE32+.
Bytes DamagedImage(const Damage& damage, bool pe32_plus) {
    // View and Layout appear in no parameter of Damaged, so they cannot be deduced and are named
    // here; the other types follow from the arguments.
    return Damaged<Image, ImageLayout>(
        damage, VersionedDll(kDamagedVersion, pe32_plus),
        [](const ImageSpec& spec, ImageLayout* layout) { return BuildImage(spec, layout); });
}

}  // namespace quorsel::testing

namespace quorsel::testing {
namespace {

constexpr VersionParts kOtherVersion{9, 8, 7, 6};

}  // namespace

// The structures of one written NE image, as absolute file offsets.
struct NeImage {
    // As in Image, a reference, so that changes and cuts reach the image being built.
    Bytes& bytes;
    const NeImageLayout& layout;

    // The field is an offset in the NE header, and the result is a place in the file.
    [[nodiscard]] std::uint64_t Header(std::uint64_t field) const { return layout.ne_header + field; }
    // A file offset as the NE header's table offsets give it.
    [[nodiscard]] std::uint16_t FromHeader(std::uint64_t offset) const {
        // The inverse of Header: a table at file offset 0x1C0 with the NE header at 0x80 is stored
        // as 0x140. The place must lie at or after the header and less than 64 KiB from it, since
        // the result has 16 bits.
        return static_cast<std::uint16_t>(offset - layout.ne_header);
    }
    // Where the shift count is stored, not its value; read it with U16At. Resource offsets and
    // lengths in the table are in units of 1 << shift bytes.
    [[nodiscard]] std::uint64_t Shift() const { return layout.resource_table + fmt::NeResourceTable::rscAlignShift; }
    // A field of the version type's own record in the resource table. The records of its resources
    // follow that record directly.
    [[nodiscard]] std::uint64_t Type(std::uint64_t field) const { return layout.version_type + field; }
    // A field of the version resource's record, which holds its ID and its offset and length in
    // units.
    [[nodiscard]] std::uint64_t Record(std::uint64_t field) const { return layout.version_record + field; }
    // A byte of the version block itself, in the resource's data and not in the table.
    [[nodiscard]] std::uint64_t Block(std::uint64_t field) const { return layout.version_data + field; }
    // The version block's bytes in the file, its padding to the next unit included.
    [[nodiscard]] std::uint64_t DataBytes() const {
        return std::uint64_t{U16At(bytes, Record(fmt::NeNameInfo::rnLength))} << U16At(bytes, Shift());
    }
    // Where the fixed record ends in the block, for either format.
    [[nodiscard]] std::uint64_t RecordEnd() const {
        // A 16-bit block has no wType: its one-byte key follows the two length words, so the same
        // place holds the letters V and S, 0x5356 read in little-endian order. A 32-bit block has
        // 0 or 1 there.
        const bool sixteen_bit = U16At(bytes, Block(fmt::VersionBlock::wType)) == 0x5356;  // "VS"
        // In a 16-bit block, 4 bytes of lengths and 16 of key put the record at 20 and its end at
        // 72. In a 32-bit block it runs from 40 to 92.
        return (sixteen_bit ? fmt::VersionBlock::kAnsiFixedRecord : fmt::VersionBlock::kFixedRecord) +
               fmt::FixedFileInfo::kBytes;
    }
    // The fewest units that hold the block up to the end of the fixed record. It reads the shift
    // and the block from the bytes, so call it before changing either.
    [[nodiscard]] std::uint64_t RecordUnits() const {
        // The division below rounds up. With a shift of 4 the unit is 16 bytes: an end at 72 gives
        // 87 / 16 = 5 units, and one at 92 gives 107 / 16 = 6.
        const std::uint64_t unit = std::uint64_t{1} << U16At(bytes, Shift());
        return (RecordEnd() + unit - 1) / unit;
    }
};

// The NE counterpart of Damages, with rows of the same shape. The rows run on blocks of either
// format, so those that depend on the fixed record's place ask RecordEnd or RecordUnits instead of
// using a number.
const std::vector<NeDamage>& NeDamages() {
    static const std::vector<NeDamage> damages = {
        // Headers.
        {"no MZ", [](NeImage i) { PutU16(i.bytes, fmt::DosHeader::e_magic, 0x4D5A); }, ERROR_BAD_EXE_FORMAT},
        {"LE at e_lfanew", [](NeImage i) { PutU16(i.bytes, i.Header(fmt::NeHeader::ne_magic), 0x454C); },
         ERROR_BAD_EXE_FORMAT},
        {"LX at e_lfanew", [](NeImage i) { PutU16(i.bytes, i.Header(fmt::NeHeader::ne_magic), 0x584C); },
         ERROR_BAD_EXE_FORMAT},
        {"the NE header cut by the end of the file",
         [](NeImage i) { i.bytes.resize(InMemory(i.Header(fmt::NeHeader::kBytes - 1))); }, ERROR_BAD_EXE_FORMAT},
        {"the target OS byte unknown",
         [](NeImage i) { i.bytes[InMemory(i.Header(fmt::NeHeader::ne_exetyp))] = std::byte{0x7F}; }, ERROR_SUCCESS},
        {"the resource table where the resident names begin",
         [](NeImage i) {
             // The resource table ends where the resident names begin, so equal offsets make it
             // empty. The expected error is the one for a file without resources, not the one for
             // damaged data.
             PutU16(i.bytes, i.Header(fmt::NeHeader::ne_restab), U16At(i.bytes, i.Header(fmt::NeHeader::ne_rsrctab)));
         },
         ERROR_RESOURCE_DATA_NOT_FOUND},
        {"the resource table past the end of the file",
         [](NeImage i) { PutU16(i.bytes, i.Header(fmt::NeHeader::ne_rsrctab), 0xFFF0); },
         ERROR_RESOURCE_DATA_NOT_FOUND},

        // The resource table.
        {"the version type with no resources",
         [](NeImage i) { PutU16(i.bytes, i.Type(fmt::NeTypeInfo::rtResourceCount), 0); },
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"the version type claiming 65535 resources, ID 1 first",
         [](NeImage i) { PutU16(i.bytes, i.Type(fmt::NeTypeInfo::rtResourceCount), 0xFFFF); }, ERROR_SUCCESS},
        {"the version type's ID without its high bit, a name",
         [](NeImage i) { PutU16(i.bytes, i.Type(fmt::NeTypeInfo::rtTypeID), 16); }, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"ID 1 without its high bit, a name", [](NeImage i) { PutU16(i.bytes, i.Record(fmt::NeNameInfo::rnID), 1); },
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a type before the version's claiming the rest of the file",
         [](NeImage i) {
             // The inserted icon type is the first in the table, so its count is reached through
             // kFirstType. At 12 bytes a record, 65535 of them take 786420 bytes, so the step to
             // the next type leaves the file before the version type is met.
             PutU16(i.bytes,
                    i.layout.resource_table + fmt::NeResourceTable::kFirstType + fmt::NeTypeInfo::rtResourceCount,
                    0xFFFF);
         },
         ERROR_INVALID_DATA,
         [](NeImageSpec& spec) {
             // Inserted at the front because the types before the version's are the ones a reader
             // has to step over.
             spec.resources.insert(spec.resources.begin(), NeOtherResource(kNeTypeIcon, NeIntegerId(1), Pattern(32)));
         }},
        // Only the first type 16 is looked in.
        {"ID 1 in a second version type",
         [](NeImage i) {
             // The next type starts after the version type's record and the records of its
             // resources. This counts one such record, so it holds while the first version type
             // has a single resource.
             const std::uint64_t second_type = i.Type(fmt::NeTypeInfo::kBytes + fmt::NeNameInfo::kBytes);
             PutU16(i.bytes, second_type + fmt::NeTypeInfo::rtTypeID, kNeTypeVersion);
         },
         ERROR_RESOURCE_NAME_NOT_FOUND,
         [](NeImageSpec& spec) {
             // The first version type now offers ID 2 alone. The same data goes under ID 1 in a
             // string type, which the change then relabels as a second version type, so finding ID
             // 1 would mean that the search went on past the first.
             spec.resources.front().id = NeIntegerId(2);
             spec.resources.push_back(NeOtherResource(kNeTypeString, NeIntegerId(1), spec.resources.front().data));
         }},
        {"the file ending inside the resource table",
         [](NeImage i) { i.bytes.resize(InMemory(i.Record(fmt::NeNameInfo::kBytes))); }, ERROR_RESOURCE_DATA_NOT_FOUND},
        // The table ends where the resident names begin, as the platform reads it.
        {"the resident names before the resource table",
         [](NeImage i) { PutU16(i.bytes, i.Header(fmt::NeHeader::ne_restab), 0x20); }, ERROR_RESOURCE_DATA_NOT_FOUND},
        {"the resource table ending inside the version's record",
         [](NeImage i) {
             // The table's end falls one byte before the end of the version's record. FromHeader
             // is needed because ne_restab counts from the NE header and Record gives a place in
             // the file.
             PutU16(i.bytes, i.Header(fmt::NeHeader::ne_restab), i.FromHeader(i.Record(fmt::NeNameInfo::kBytes - 1)));
         },
         ERROR_INVALID_DATA},
        {"the resource table ending after the version's record, before its closing type",
         [](NeImage i) {
             // The boundary case to the row above: the record fits exactly, and the zero type that
             // closes the table falls outside. The version is found before that closing type is
             // needed.
             PutU16(i.bytes, i.Header(fmt::NeHeader::ne_restab), i.FromHeader(i.Record(fmt::NeNameInfo::kBytes)));
         },
         ERROR_SUCCESS},
        {"the resource table ending past the end of the file",
         [](NeImage i) { PutU16(i.bytes, i.Header(fmt::NeHeader::ne_restab), 0xFFFF); }, ERROR_RESOURCE_DATA_NOT_FOUND},

        // The shift, which the platform takes by its low five bits.
        {"shift 36, which shifts as 4", [](NeImage i) { PutU16(i.bytes, i.Shift(), 36); }, ERROR_SUCCESS},

        // The resource's offset and length.
        {"the resource's offset past the end of the file",
         [](NeImage i) { PutU16(i.bytes, i.Record(fmt::NeNameInfo::rnOffset), 0xFFFF); }, ERROR_INVALID_DATA},
        {"the resource's length 0", [](NeImage i) { PutU16(i.bytes, i.Record(fmt::NeNameInfo::rnLength), 0); },
         ERROR_INVALID_DATA},
        {"the resource's length a unit short of the record",
         [](NeImage i) {
             // With 16-byte units, a 16-bit block gets 4 units, 64 bytes, where the record ends at
             // 72. A 32-bit one gets 5, 80 bytes, where it ends at 92.
             PutU16(i.bytes, i.Record(fmt::NeNameInfo::rnLength), static_cast<std::uint16_t>(i.RecordUnits() - 1));
         },
         ERROR_INVALID_DATA},
        {"the resource's length just holding the record",
         [](NeImage i) {
             // One unit more than the row above, which is the smallest length that passes: 80
             // bytes for an end at 72, or 96 for an end at 92.
             PutU16(i.bytes, i.Record(fmt::NeNameInfo::rnLength), static_cast<std::uint16_t>(i.RecordUnits()));
         },
         ERROR_SUCCESS},
        // As far as the file holds it, the resource is read, whatever its length says.
        {"the resource's length past the end of the file",
         [](NeImage i) { PutU16(i.bytes, i.Record(fmt::NeNameInfo::rnLength), 0xFFFF); }, ERROR_SUCCESS},
        {"the file cut after the record", [](NeImage i) { i.bytes.resize(InMemory(i.Block(i.RecordEnd()))); },
         ERROR_SUCCESS},
        {"the file cut inside the record", [](NeImage i) { i.bytes.resize(InMemory(i.Block(i.RecordEnd() - 1))); },
         ERROR_INVALID_DATA},
        {"the file cut before the record", [](NeImage i) { i.bytes.resize(InMemory(i.Block(8))); }, ERROR_INVALID_DATA},

        // The block, read whatever its own length and the record's signature say.
        {"wLength 0", [](NeImage i) { PutU16(i.bytes, i.Block(fmt::VersionBlock::wLength), 0); }, ERROR_SUCCESS},
        {"wLength 4", [](NeImage i) { PutU16(i.bytes, i.Block(fmt::VersionBlock::wLength), 4); }, ERROR_SUCCESS},
        {"wLength 0xFFFF", [](NeImage i) { PutU16(i.bytes, i.Block(fmt::VersionBlock::wLength), 0xFFFF); },
         ERROR_SUCCESS},
        {"the record's signature wrong",
         [](NeImage i) { PutU32(i.bytes, i.Block(i.RecordEnd() - fmt::FixedFileInfo::kBytes), 0x12345678); },
         ERROR_SUCCESS},
        {"wValueLength 0", [](NeImage i) { PutU16(i.bytes, i.Block(fmt::VersionBlock::wValueLength), 0); },
         ERROR_INVALID_DATA},
        {"wValueLength short of the record",
         [](NeImage i) { PutU16(i.bytes, i.Block(fmt::VersionBlock::wValueLength), fmt::FixedFileInfo::kBytes - 1); },
         ERROR_INVALID_DATA},
        {"another version before ID 1 among the version type's", [](NeImage) {}, ERROR_SUCCESS,
         [](NeImageSpec& spec) {
             // Placed first and with another version, so a reader that takes the type's first
             // resource without comparing IDs gives the wrong answer instead of an error. This
             // block is 16-bit whatever format the image's own version uses.
             spec.resources.insert(spec.resources.begin(), NeVersionResource(VersionSpec{kOtherVersion},
                                                                             BlockFormat::SixteenBit, NeIntegerId(2)));
         }},
    };
    return damages;
}

// The format decides how the version block is written, and the rows find out which it is from the
// bytes. As with DamagedImage, each call builds a new image.
Bytes DamagedNeImage(const NeDamage& damage, BlockFormat format) {
    return Damaged<NeImage, NeImageLayout>(
        damage, VersionedNeDll(kDamagedVersion, format),
        [](const NeImageSpec& spec, NeImageLayout* layout) { return BuildNeImage(spec, layout); });
}

}  // namespace quorsel::testing
