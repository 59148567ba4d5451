// Writes the fuzzer's seed corpus into the directory given as the only argument: images made
// by the tests' image writers, PE32, PE32+ and 16-bit NE with both block formats, with several
// languages, names, IDs and resource types, each checked to read as it should before it is
// written.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/version_services.h"

namespace {

using namespace quorsel::testing;

// A seed without a version is judged by error alone, so a seed that should read well needs its
// version set for the record to be compared at all.
struct Seed {
    std::string name;
    Bytes bytes;
    DWORD error = ERROR_SUCCESS;            // what the version read ends with
    std::optional<VersionParts> version{};  // the file version it finds
};

// The machine follows the format, AMD64 for PE32+ and I386 for PE32; a seed for another machine
// has to change the spec afterwards, as the ARM64 one does.
ImageSpec Image(std::vector<ResourceSpec> resources, bool pe32_plus = false) {
    ImageSpec spec;
    spec.pe32_plus = pe32_plus;
    spec.machine = pe32_plus ? kMachineAmd64 : kMachineI386;
    spec.resources = std::move(resources);
    return spec;
}

// For seeds whose read must succeed; those that must fail are written out as a Seed with their
// error code and no version.
Seed Versioned(std::string name, const ImageSpec& spec, VersionParts version) {
    return Seed{std::move(name), BuildImage(spec), ERROR_SUCCESS, version};
}

// Each name becomes a file name in one directory, so names must differ: a repeated one would
// overwrite the earlier seed.
std::vector<Seed> BuildSeeds() {
    std::vector<Seed> seeds;
    seeds.push_back(Versioned("pe32.dll", VersionedDll({1, 2, 3, 4}), {1, 2, 3, 4}));
    seeds.push_back(Versioned("pe32plus.dll", VersionedDll({5, 6, 7, 8}, true), {5, 6, 7, 8}));
    ImageSpec arm64 = VersionedDll({9, 0, 0, 1}, true);
    arm64.machine = kMachineArm64;
    arm64.dll = false;
    seeds.push_back(Versioned("pe32plus-arm64.exe", arm64, {9, 0, 0, 1}));
    seeds.push_back(Versioned(
        "languages.dll",
        Image({VersionResource({{2, 0, 0, 0}}, kLanguageEnglishUs), VersionResource({{3, 0, 0, 0}}, kLanguageGerman),
               VersionResource({{1, 0, 0, 0}}, kLanguageNeutral)}),
        {1, 0, 0, 0}));
    // With neither a neutral nor a US English version present, the German one is expected, again
    // not the first listed.
    seeds.push_back(Versioned(
        "languages-pe32plus.dll",
        Image({VersionResource({{4, 0, 0, 0}}, 1036), VersionResource({{3, 0, 0, 0}}, kLanguageGerman)}, true),
        {3, 0, 0, 0}));
    // Name 1 must win over name 5, though 5 comes first here.
    seeds.push_back(Versioned("names.dll",
                              Image({VersionResource({{6, 0, 0, 0}}, kLanguageEnglishUs, 5),
                                     VersionResource({{7, 0, 0, 0}}, kLanguageEnglishUs, 1)}),
                              {7, 0, 0, 0}));
    // A version resource of another name than 1 is none.
    seeds.push_back(Seed{"name-102.dll", BuildImage(Image({VersionResource({{6, 0, 0, 0}}, kLanguageEnglishUs, 102)})),
                         ERROR_RESOURCE_NAME_NOT_FOUND});
    // The fixed record must be found in a block that carries no string table, and among resources
    // of other types.
    VersionSpec without_strings{{1, 2, 0, 0}};
    without_strings.with_string_table = false;
    seeds.push_back(Versioned(
        "other-types.dll",
        Image({OtherResource(kResourceTypeIcon, 1, Pattern(300)), OtherResource(kResourceTypeString, 7, Pattern(40)),
               VersionResource(without_strings), OtherResource(kResourceTypeManifest, 1, Pattern(500))}),
        {1, 2, 0, 0}));
    ImageSpec named = Image({OtherResource(100, 1, Pattern(16)), OtherResource(kResourceTypeString, 200, Pattern(16)),
                             VersionResource({{1, 0, 0, 0}}, kLanguageEnglishUs, 300),
                             VersionResource({{2, 3, 0, 0}}, kLanguageEnglishUs, 1)},
                            true);
    named.resource_strings = {{100, "MUI"}, {200, "STRINGS"}, {300, "VERSION"}};
    seeds.push_back(Versioned("named-entries.dll", named, {2, 3, 0, 0}));
    // The version must be found whatever the section is called, even with no name. For the empty
    // name the test of the first character reads the terminator, which gives section-unnamed.dll.
    for (const char* section_name : {".data", ""}) {
        ImageSpec renamed = VersionedDll({3, 1, 4, 1}, true);
        renamed.resource_section_name = section_name;
        seeds.push_back(Versioned(std::string("section-") + (*section_name == '.' ? "data" : "unnamed") + ".dll",
                                  renamed, {3, 1, 4, 1}));
    }
    // 100 small strings and one version resource make 101 entries, so the version has to be found
    // in a large directory.
    std::vector<ResourceSpec> many;
    for (std::uint32_t name = 1; name <= 100; ++name) {
        many.push_back(OtherResource(kResourceTypeString, name, Pattern(4)));
    }
    many.push_back(VersionResource({{10, 0, 0, 0}}, kLanguageNeutral));
    seeds.push_back(Versioned("many-resources.dll", Image(many), {10, 0, 0, 0}));

    // Resources without a version type end in another error than no resources at all, which the
    // next seed covers.
    seeds.push_back(Seed{"no-version.dll", BuildImage(Image({OtherResource(kResourceTypeManifest, 1, Pattern(64))})),
                         ERROR_RESOURCE_TYPE_NOT_FOUND});
    seeds.push_back(Seed{"no-resources.exe", BuildImage(Image({}, true)), ERROR_RESOURCE_DATA_NOT_FOUND});

    // NE images: the version as ID 1 of the first type 16, in either block format, at several
    // alignment shifts, among other types and IDs.
    for (const BlockFormat format : {BlockFormat::SixteenBit, BlockFormat::ThirtyTwoBit}) {
        const std::string suffix = format == BlockFormat::SixteenBit ? "-16.dll" : "-32.dll";
        seeds.push_back(Seed{"ne" + suffix, BuildNeImage(VersionedNeDll({1, 2, 3, 4}, format)), ERROR_SUCCESS,
                             VersionParts{1, 2, 3, 4}});
        NeImageSpec mixed;
        mixed.alignment_shift = 9;
        mixed.resources = {NeOtherResource(kNeTypeIcon, NeIntegerId(1), Pattern(300)),
                           NeVersionResource(VersionSpec{{2, 0, 0, 0}}, format, NeIntegerId(2)),
                           NeVersionResource(VersionSpec{{3, 1, 0, 0}}, format),
                           NeResourceSpec{kNeTypeFontDirectory, 0, Pattern(40), "FONTDIR", ""}};
        seeds.push_back(Seed{"ne-mixed" + suffix, BuildNeImage(mixed), ERROR_SUCCESS, VersionParts{3, 1, 0, 0}});
        // A shift of 0 makes the unit one byte, the other end from the 512 above.
        NeImageSpec unaligned = VersionedNeDll({4, 0, 0, 1}, format);
        unaligned.alignment_shift = 0;
        seeds.push_back(Seed{"ne-shift-0" + suffix, BuildNeImage(unaligned), ERROR_SUCCESS, VersionParts{4, 0, 0, 1}});
        // The type is there but ID 1 is not, so the error is about the name; ne-font.fon below
        // lacks the type itself.
        NeImageSpec other_id;
        other_id.resources = {NeVersionResource(VersionSpec{{5, 0, 0, 0}}, format, NeIntegerId(2))};
        seeds.push_back(Seed{"ne-id-2" + suffix, BuildNeImage(other_id), ERROR_RESOURCE_NAME_NOT_FOUND});
    }
    NeImageSpec fonts;
    fonts.resources = {NeOtherResource(kNeTypeFontDirectory, NeIntegerId(1), Pattern(120)),
                       NeOtherResource(kNeTypeFont, NeIntegerId(1), Pattern(600))};
    seeds.push_back(Seed{"ne-font.fon", BuildNeImage(fonts), ERROR_RESOURCE_TYPE_NOT_FOUND});
    return seeds;
}

// The seed as written to path, read through the version services.
bool ReadsAsExpected(const Seed& seed, const std::string& path) {
    const VersionRead read = CallVersionServices(path);
    // Compared for success and failure alike: a seed meant to fail that reads well is rejected
    // too.
    if (RecordReadError(read) != seed.error) {
        return false;
    }
    if (!seed.version) {
        return true;
    }
    return FileVersionParts(read.record) == *seed.version;
}

}  // namespace

// Returns 2 for a wrong argument count, 1 at the first seed that cannot be written or reads
// wrongly, and 0 once all are done. Seeds written before a failure stay in the directory.
int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fputs("usage: quorsel_fuzz_seeds directory\n", stderr));
        return 2;
    }
    for (const Seed& seed : BuildSeeds()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        // Reading the file back shows that the bytes on disk are the seed's before its version is
        // judged.
        if (!WriteBytes(path, seed.bytes) || ReadBytes(path) != seed.bytes) {
            static_cast<void>(std::fprintf(stderr, "cannot write %s\n", path.c_str()));
            return 1;
        }
        // This comes after the write because the version services take a path; a seed that fails
        // here is left on disk.
        if (!ReadsAsExpected(seed, path)) {
            static_cast<void>(std::fprintf(stderr, "seed %s does not read as it should\n", seed.name.c_str()));
            return 1;
        }
    }
    return 0;
}
