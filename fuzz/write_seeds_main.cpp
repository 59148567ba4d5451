// Writes the fuzzer's seed corpus into the directory given as the only argument: images made
// by the tests' image writer in both formats, with several languages, names and resource
// types, each checked to read as it should before it is written.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/version_read.h"
#include "tests/support/pe_writer.h"

namespace {

using namespace quorsel::testing;

struct Seed {
    std::string name;
    Bytes bytes;
    DWORD error = ERROR_SUCCESS;             // what the version read ends with
    std::optional<VersionParts> version{};   // the file version it finds
};

ResourceSpec Version(VersionParts file_version, std::uint32_t language, std::uint32_t name = 1,
                     bool with_string_table = true) {
    VersionSpec version;
    version.file_version = file_version;
    version.product_version = file_version;
    version.with_string_table = with_string_table;
    return ResourceSpec{kResourceTypeVersion, name, language, BuildVersionInfo(version)};
}

ResourceSpec Other(std::uint32_t type, std::uint32_t name, std::size_t size) {
    return ResourceSpec{type, name, kLanguageEnglishUs, Bytes(size, std::byte{0x5A})};
}

ImageSpec Image(std::vector<ResourceSpec> resources, bool pe32_plus = false) {
    ImageSpec spec;
    spec.pe32_plus = pe32_plus;
    spec.machine = pe32_plus ? kMachineAmd64 : kMachineI386;
    spec.resources = std::move(resources);
    return spec;
}

Seed Versioned(std::string name, const ImageSpec& spec, VersionParts version) {
    return Seed{std::move(name), BuildImage(spec), ERROR_SUCCESS, version};
}

std::vector<Seed> BuildSeeds() {
    std::vector<Seed> seeds;
    seeds.push_back(Versioned("pe32.dll", VersionedDll({1, 2, 3, 4}), {1, 2, 3, 4}));
    seeds.push_back(Versioned("pe32plus.dll", VersionedDll({5, 6, 7, 8}, true), {5, 6, 7, 8}));
    ImageSpec arm64 = VersionedDll({9, 0, 0, 1}, true);
    arm64.machine = kMachineArm64;
    arm64.dll = false;
    seeds.push_back(Versioned("pe32plus-arm64.exe", arm64, {9, 0, 0, 1}));
    seeds.push_back(Versioned("languages.dll",
                              Image({Version({2, 0, 0, 0}, kLanguageEnglishUs), Version({3, 0, 0, 0}, kLanguageGerman),
                                     Version({1, 0, 0, 0}, kLanguageNeutral)}),
                              {1, 0, 0, 0}));
    seeds.push_back(Versioned("languages-pe32plus.dll",
                              Image({Version({4, 0, 0, 0}, 1036), Version({3, 0, 0, 0}, kLanguageGerman)}, true),
                              {3, 0, 0, 0}));
    seeds.push_back(Versioned("names.dll",
                              Image({Version({6, 0, 0, 0}, kLanguageEnglishUs, 5), Version({7, 0, 0, 0}, kLanguageEnglishUs, 1)}),
                              {7, 0, 0, 0}));
    // A version resource of another name than 1 is none.
    seeds.push_back(Seed{"name-102.dll", BuildImage(Image({Version({6, 0, 0, 0}, kLanguageEnglishUs, 102)})),
                         ERROR_RESOURCE_NAME_NOT_FOUND});
    seeds.push_back(Versioned("other-types.dll",
                              Image({Other(kResourceTypeIcon, 1, 300), Other(kResourceTypeString, 7, 40),
                                     Version({1, 2, 0, 0}, kLanguageEnglishUs, 1, false),
                                     Other(kResourceTypeManifest, 1, 500)}),
                              {1, 2, 0, 0}));
    ImageSpec named = Image({Other(100, 1, 16), Other(kResourceTypeString, 200, 16),
                             Version({1, 0, 0, 0}, kLanguageEnglishUs, 300), Version({2, 3, 0, 0}, kLanguageEnglishUs, 1)},
                            true);
    named.resource_strings = {{100, "MUI"}, {200, "STRINGS"}, {300, "VERSION"}};
    seeds.push_back(Versioned("named-entries.dll", named, {2, 3, 0, 0}));
    for (const char* section_name : {".data", ""}) {
        ImageSpec renamed = VersionedDll({3, 1, 4, 1}, true);
        renamed.resource_section_name = section_name;
        seeds.push_back(Versioned(std::string("section-") + (*section_name == '.' ? "data" : "unnamed") + ".dll",
                                  renamed, {3, 1, 4, 1}));
    }
    std::vector<ResourceSpec> many;
    for (std::uint32_t name = 1; name <= 100; ++name) {
        many.push_back(Other(kResourceTypeString, name, 4));
    }
    many.push_back(Version({10, 0, 0, 0}, kLanguageNeutral));
    seeds.push_back(Versioned("many-resources.dll", Image(many), {10, 0, 0, 0}));

    seeds.push_back(Seed{"no-version.dll", BuildImage(Image({Other(kResourceTypeManifest, 1, 64)})),
                         ERROR_RESOURCE_TYPE_NOT_FOUND});
    seeds.push_back(Seed{"no-resources.exe", BuildImage(Image({}, true)), ERROR_RESOURCE_DATA_NOT_FOUND});
    return seeds;
}

bool ReadsAsExpected(const Seed& seed) {
    const quorsel::fuzzing::MemoryVersionRead read = quorsel::fuzzing::ReadVersionFromMemory(seed.bytes);
    if (read.error != seed.error) {
        return false;
    }
    if (!seed.version) {
        return true;
    }
    const VersionParts& parts = *seed.version;
    return read.record.dwFileVersionMS == ((DWORD{parts[0]} << 16) | parts[1]) &&
           read.record.dwFileVersionLS == ((DWORD{parts[2]} << 16) | parts[3]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fputs("usage: quorsel_fuzz_seeds directory\n", stderr));
        return 2;
    }
    for (const Seed& seed : BuildSeeds()) {
        if (!ReadsAsExpected(seed)) {
            static_cast<void>(std::fprintf(stderr, "seed %s does not read as it should\n", seed.name.c_str()));
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        WriteBytes(path, seed.bytes);
        if (ReadBytes(path) != seed.bytes) {
            static_cast<void>(std::fprintf(stderr, "cannot write %s\n", path.c_str()));
            return 1;
        }
    }
    return 0;
}
