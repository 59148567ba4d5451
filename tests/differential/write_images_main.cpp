// Writes the differential check's own images into the directory given as the only argument:
// images where the choice of the version resource is subtle (languages, names, other types,
// PE32 and PE32+), each with a distinct version per candidate so that the choice shows. Beside
// them, layout.tsv gives where each image's structures lie, for the damaged copies made of them.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
        {"types-before", {Other(kResourceTypeIcon, 1, 300), Other(kResourceTypeString, 7, 40),
                          Other(kResourceTypeRcData, 1, 90), Version(1, kLanguageEnglishUs)}, {}},
        {"types-after", {Version(1, kLanguageEnglishUs), Other(kResourceTypeHtml, 1, 70),
                         Other(kResourceTypeManifest, 1, 500)}, {}},
        {"types-around", {Other(kResourceTypeIcon, 1, 64), Version(1, kLanguageNeutral),
                          Other(kResourceTypeManifest, 2, 200)}, {}},
        {"type-string", {Other(200, 1, 32), Version(1, kLanguageEnglishUs)}, {{200, "MUI"}}},
    };
}

bool WriteText(std::FILE* file, const std::string& text) {
    return std::fputs(text.c_str(), file) >= 0;
}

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
    bool written = WriteText(layouts, "name\tsection_table\tsections\tresource_tree\tversion_data\n");
    for (const Case& test : Cases()) {
        for (const bool pe32_plus : {false, true}) {
            ImageSpec spec;
            spec.pe32_plus = pe32_plus;
            spec.machine = pe32_plus ? kMachineAmd64 : kMachineI386;
            spec.resources = test.resources;
            spec.resource_strings = test.strings;
            ImageLayout layout;
            const std::string name = test.name + (pe32_plus ? "-pe32plus.dll" : "-pe32.dll");
            const Bytes image = BuildImage(spec, &layout);
            std::string row = name;
            for (const std::uint64_t field : {std::uint64_t{layout.section_table}, std::uint64_t{2},
                                              layout.resource_section_raw, layout.version_data}) {
                row += '\t';
                row += std::to_string(field);
            }
            row += "\n";
            std::string path = folder;
            path += "/" + name;
            written = written && WriteImage(path, image) && WriteText(layouts, row);
        }
    }
    if (std::fclose(layouts) != 0 || !written) {
        std::fputs("cannot write the images\n", stderr);
        return 1;
    }
    return 0;
}
