// Writes the differential check's own images into the directory given as the only argument:
// images where the choice of the version resource is subtle (languages, names, other types,
// PE32 and PE32+; IDs, types, alignment shifts and both block formats in NE images), each
// with a distinct version per candidate so that the choice shows. Beside them, layout.tsv
// gives where each image's structures lie, for the damaged copies made of them.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"

namespace {

using namespace quorsel::testing;

struct Case {
    std::string name;
    std::vector<ResourceSpec> resources;
    std::map<std::uint32_t, std::string> strings;
};

// A version resource whose file version tells which candidate was chosen.
ResourceSpec Version(std::uint16_t marker, std::uint32_t language, std::uint32_t name = 1) {
    VersionSpec version;
    version.file_version = {marker, 0, 0, static_cast<std::uint16_t>(language)};
    version.product_version = {static_cast<std::uint16_t>(name), 0, marker, 0};
    return ResourceSpec{kResourceTypeVersion, name, language, BuildVersionInfo(version)};
}

// A version whose string table holds texts that the narrow query converts with care: letters of
// two, three and four bytes in UTF-8, an empty text, a surrogate without its pair, and a text
// too wide for the room it is converted into; under a key in lower case, with a translation
// that no table answers.
VersionSpec TextsVersion(std::uint16_t marker) {
    VersionSpec version;
    version.file_version = {marker, 0, 0, 7};
    version.string_table_key = "040904b0";
    std::string wide;
    for (int character = 0; character < 120; ++character) {
        wide += "\xE6\x97\xA5";
    }
    version.strings = {{"Comments", "\xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
                       {"LegalCopyright", "\xC2\xA9 2026"},
                       {"Empty", ""},
                       {"Lone", "a\xED\xA0\x80z"},
                       {"Wide", wide}};
    version.translations = {{0x0409, 0x04B0}, {0x0407, 0x04E4}};
    return version;
}

ResourceSpec Other(std::uint32_t type, std::uint32_t name, std::size_t size) {
    return ResourceSpec{type, name, kLanguageEnglishUs, Bytes(size, std::byte{0x5A})};
}

constexpr std::uint32_t kLanguageEnglishUk = 2057;
constexpr std::uint32_t kLanguageFrench = 1036;
constexpr std::uint32_t kLanguageChineseSimplified = 2052;
constexpr std::uint32_t kResourceTypeRcData = 10;
constexpr std::uint32_t kResourceTypeHtml = 23;

std::vector<Case> Cases() {
    return {
        {"lang-0-1033", {Version(1, kLanguageNeutral), Version(2, kLanguageEnglishUs)}, {}},
        {"lang-1033-1031", {Version(1, kLanguageEnglishUs), Version(2, kLanguageGerman)}, {}},
        {"lang-2057-1036", {Version(1, kLanguageEnglishUk), Version(2, kLanguageFrench)}, {}},
        {"lang-1031-1036", {Version(1, kLanguageGerman), Version(2, kLanguageFrench)}, {}},
        {"lang-2052", {Version(1, kLanguageChineseSimplified)}, {}},
        {"name-1-2", {Version(1, kLanguageEnglishUs, 1), Version(2, kLanguageEnglishUs, 2)}, {}},
        {"name-2", {Version(1, kLanguageEnglishUs, 2)}, {}},
        {"name-102", {Version(1, kLanguageEnglishUs, 102)}, {}},
        {"name-string", {Version(1, kLanguageEnglishUs, 300)}, {{300, "VERSION"}}},
        {"name-string-and-1", {Version(1, kLanguageEnglishUs, 300), Version(2, kLanguageEnglishUs, 1)}, {{300, "VS"}}},
        {"types-before",
         {Other(kResourceTypeIcon, 1, 300), Other(kResourceTypeString, 7, 40), Other(kResourceTypeRcData, 1, 90),
          Version(1, kLanguageEnglishUs)},
         {}},
        {"types-after",
         {Version(1, kLanguageEnglishUs), Other(kResourceTypeHtml, 1, 70), Other(kResourceTypeManifest, 1, 500)},
         {}},
        {"types-around",
         {Other(kResourceTypeIcon, 1, 64), Version(1, kLanguageNeutral), Other(kResourceTypeManifest, 2, 200)},
         {}},
        {"type-string", {Other(200, 1, 32), Version(1, kLanguageEnglishUs)}, {{200, "MUI"}}},
        {"texts", {VersionResource(TextsVersion(1))}, {}},
    };
}

struct NeCase {
    std::string name;
    std::vector<NeResourceSpec> resources;
    std::uint16_t alignment_shift = 4;
    std::uint8_t target_os = 2;
};

// A version resource whose file version tells which candidate was chosen.
NeResourceSpec NeVersion(std::uint16_t marker, BlockFormat format, std::uint16_t id = NeIntegerId(1)) {
    VersionSpec version;
    version.file_version = {marker, 0, 0, static_cast<std::uint16_t>(id & 0x7FFF)};
    version.product_version = {static_cast<std::uint16_t>(format == BlockFormat::SixteenBit ? 16 : 32), 0, marker, 0};
    return NeVersionResource(version, format, id);
}

NeResourceSpec NeOther(std::uint16_t type, std::uint16_t id, std::size_t size) {
    return NeOtherResource(type, id, Bytes(size, std::byte{0x5A}));
}

std::vector<NeCase> NeCases(BlockFormat format) {
    return {
        {"ne-alone", {NeVersion(1, format)}},
        {"ne-shift-0", {NeVersion(1, format)}, 0},
        {"ne-shift-9", {NeOther(kNeTypeIcon, NeIntegerId(1), 700), NeVersion(1, format)}, 9},
        {"ne-shift-20", {NeVersion(1, format), NeOther(kNeTypeString, NeIntegerId(2), 30)}, 20},
        {"ne-id-2-then-1", {NeVersion(1, format, NeIntegerId(2)), NeVersion(2, format)}},
        {"ne-id-1-twice", {NeVersion(1, format), NeVersion(2, format)}},
        {"ne-id-2", {NeVersion(1, format, NeIntegerId(2))}},
        {"ne-id-3-and-5", {NeVersion(1, format, NeIntegerId(3)), NeVersion(2, format, NeIntegerId(5))}},
        {"ne-named", {NeResourceSpec{kNeTypeVersion, 0, NeVersion(1, format).data, "", "VS_VERSION_INFO"}}},
        {"ne-named-and-1",
         {NeResourceSpec{kNeTypeVersion, 0, NeVersion(1, format).data, "", "VERSION"}, NeVersion(2, format)}},
        {"ne-type-named", {NeResourceSpec{0, NeIntegerId(1), NeVersion(1, format).data, "VERSION", ""}}},
        {"ne-types-around",
         {NeOther(kNeTypeIcon, NeIntegerId(1), 300), NeOther(kNeTypeString, NeIntegerId(7), 40), NeVersion(1, format),
          NeOther(kNeTypeFont, NeIntegerId(1), 900)}},
        {"ne-types-named-before",
         {NeResourceSpec{kNeTypeFontDirectory, 0, Bytes(20, std::byte{1}), "FONTDIR", ""}, NeVersion(1, format)}},
        {"ne-other-types", {NeOther(kNeTypeIcon, NeIntegerId(1), 64)}},
        {"ne-no-resources", {}},
        {"ne-target-unknown", {NeVersion(1, format)}, 4, 0},
        {"ne-target-os2", {NeVersion(1, format)}, 4, 1},
        {"ne-texts", {NeVersionResource(TextsVersion(1), format)}},
    };
}

bool WriteText(std::FILE* file, const std::string& text) { return std::fputs(text.c_str(), file) >= 0; }

bool WriteImage(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quorsel_write_differential_images directory\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    std::FILE* layouts = std::fopen((folder + "/layout.tsv").c_str(), "w");
    if (layouts == nullptr) {
        std::perror("layout.tsv");
        return 1;
    }
    // For an NE image, the section table's column gives its NE header, and the resource
    // tree's its resource table.
    bool written = WriteText(layouts, "name\tkind\tsection_table\tsections\tresource_tree\tversion_data\n");
    const auto write = [&](const std::string& name, const char* kind, const Bytes& image,
                           std::initializer_list<std::uint64_t> fields) {
        std::string row = name + "\t" + kind;
        for (const std::uint64_t field : fields) {
            row += '\t';
            row += std::to_string(field);
        }
        row += "\n";
        written = written && WriteImage(folder + "/" + name, image) && WriteText(layouts, row);
    };
    for (const Case& test : Cases()) {
        for (const bool pe32_plus : {false, true}) {
            ImageSpec spec;
            spec.pe32_plus = pe32_plus;
            spec.machine = pe32_plus ? kMachineAmd64 : kMachineI386;
            spec.resources = test.resources;
            spec.resource_strings = test.strings;
            ImageLayout layout;
            const Bytes image = BuildImage(spec, &layout);
            write(test.name + (pe32_plus ? "-pe32plus.dll" : "-pe32.dll"), "pe", image,
                  {layout.section_table, 2, layout.resource_section_raw, layout.version_data});
        }
    }
    for (const BlockFormat format : {BlockFormat::SixteenBit, BlockFormat::ThirtyTwoBit}) {
        for (const NeCase& test : NeCases(format)) {
            NeImageSpec spec;
            spec.resources = test.resources;
            spec.alignment_shift = test.alignment_shift;
            spec.target_os = test.target_os;
            NeImageLayout layout;
            const Bytes image = BuildNeImage(spec, &layout);
            write(test.name + (format == BlockFormat::SixteenBit ? "-16.dll" : "-32.dll"), "ne", image,
                  {layout.ne_header, 0, layout.resource_table, layout.version_data});
        }
    }
    if (std::fclose(layouts) != 0 || !written) {
        std::fputs("cannot write the images\n", stderr);
        return 1;
    }
    return 0;
}
