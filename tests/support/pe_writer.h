// A small PE image writer for the tests, the fuzzer's seeds and the benchmarks: PE32 and PE32+
// images with a resource tree of chosen types, names and languages, and version resources with
// chosen file and product versions. It reports a failure by its return value alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorsel::testing {

using Bytes = std::vector<std::byte>;

// major, minor, build, revision
using VersionParts = std::array<std::uint16_t, 4>;

struct VersionSpec {
    VersionSpec() = default;
    // Not explicit: a version resource of version V is written as VersionResource(V).
    // cppcheck-suppress noExplicitConstructor
    VersionSpec(VersionParts file) : file_version(file) {}
    VersionSpec(VersionParts file, VersionParts product) : file_version(file), product_version(product) {}

    VersionParts file_version{1, 0, 0, 0};
    std::optional<VersionParts> product_version;  // the file version unless given
    std::uint32_t file_date_ms = 0;
    std::uint32_t file_date_ls = 0;
    bool with_string_table = true;
    // The string table's key, "040904B0" in the 32-bit format and "040904E4" in the 16-bit one
    // where it is empty; further texts, UTF-8, after FileVersion and ProductVersion (a text
    // named FileVersion or ProductVersion stands instead of the version's); and the
    // translations (language, code page) that VarFileInfo lists, the key's where none is given.
    std::string string_table_key;
    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<std::array<std::uint16_t, 2>> translations;
};

// The bytes of the fixed version record, VS_FIXEDFILEINFO, of spec.
Bytes BuildFixedFileInfo(const VersionSpec& spec);

// A version as text: "major.minor.build.revision".
std::string VersionText(const VersionParts& parts);

// The string table's texts of spec in their order: FileVersion and ProductVersion (spec's own
// texts of those names, else the versions as text), then the others.
std::vector<std::pair<std::string, std::string>> TextsOf(const VersionSpec& spec);

// The translations that spec's VarFileInfo lists: its own, else US English in default_code_page.
std::vector<std::array<std::uint16_t, 2>> TranslationsOf(const VersionSpec& spec, std::uint16_t default_code_page);

// The bytes of a VS_VERSIONINFO root block: the fixed version record, then a StringFileInfo
// with the versions as text.
Bytes BuildVersionInfo(const VersionSpec& spec);

constexpr std::uint32_t kResourceTypeIcon = 3, kResourceTypeString = 6, kResourceTypeVersion = 16,
                        kResourceTypeManifest = 24;
constexpr std::uint32_t kLanguageNeutral = 0, kLanguageEnglishUs = 1033, kLanguageGerman = 1031;

struct ResourceSpec {
    std::uint32_t type = kResourceTypeVersion;
    std::uint32_t name = 1;
    std::uint32_t language = kLanguageEnglishUs;
    Bytes data;
};

// A version resource of the given version.
ResourceSpec VersionResource(const VersionSpec& version, std::uint32_t language = kLanguageEnglishUs,
                             std::uint32_t name = 1);

// Another resource, of a type that is not the version's, holding data.
ResourceSpec OtherResource(std::uint32_t type, std::uint32_t name, Bytes data,
                           std::uint32_t language = kLanguageEnglishUs);

// Bytes that differ from one offset to the next, neither zeros nor a hole, so that a misplaced
// block shows; each seed gives other bytes.
Bytes Pattern(std::size_t size, unsigned seed = 0);

constexpr std::uint16_t kMachineI386 = 0x014C, kMachineAmd64 = 0x8664, kMachineArm64 = 0xAA64;

struct ImageSpec {
    bool pe32_plus = false;
    std::uint16_t machine = kMachineI386;
    bool dll = true;
    std::string resource_section_name = ".rsrc";
    std::vector<ResourceSpec> resources;
    // Zero-filled bytes between the code section and the resource section, to place the
    // resources far into a large file.
    std::uint64_t padding_before_resources = 0;
    // Types and names written as named entries with these strings instead of as these IDs; as
    // the format sorts them, named entries come before the ID entries of their directory.
    std::map<std::uint32_t, std::string> resource_strings;
};

// Offsets in the written image of the structures a test may want to damage.
struct ImageLayout {
    std::uint32_t e_lfanew = 0;
    std::uint32_t optional_header = 0;
    std::uint32_t number_of_rva_and_sizes = 0;
    std::uint32_t resource_directory_entry = 0;  // the RVA and Size of data directory 2
    std::uint32_t section_table = 0;
    std::uint32_t resource_section_header = 0;
    std::uint64_t resource_section_raw = 0;  // file offset of the resource tree's root
    std::uint32_t resource_section_rva = 0;
    // Tree offsets, relative to the root, of the version resource's directories and data entry.
    std::uint32_t version_type_directory = 0;
    std::uint32_t version_name_directory = 0;
    std::uint32_t version_data_entry = 0;
    std::uint64_t version_data = 0;  // file offset of the version block
};

// The whole image; with padding_before_resources the caller wants WriteImageFile, which
// leaves the gap as a hole instead of building it in memory.
Bytes BuildImage(const ImageSpec& spec, ImageLayout* layout = nullptr);

// Writes spec's image to path; the padding becomes a hole in a sparse file. False when the file
// cannot be written whole.
[[nodiscard]] bool WriteImageFile(const std::string& path, const ImageSpec& spec, ImageLayout* layout = nullptr);

// A DLL with one version resource of the given file version.
ImageSpec VersionedDll(VersionParts file_version, bool pe32_plus = false);

// False when the file cannot be written whole.
[[nodiscard]] bool WriteBytes(const std::string& path, const Bytes& bytes);
// The file's bytes; none when it cannot be read.
Bytes ReadBytes(const std::string& path);

// An offset or a size in an image built in memory, where a std::size_t holds it: one that does
// not fit becomes the largest std::size_t, which no vector reaches, so that building the image
// fails (std::length_error) on every host alike rather than wrapping on a 32-bit one.
constexpr std::size_t InMemory(std::uint64_t value) {
    return value > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                           : static_cast<std::size_t>(value);
}

// Little-endian values in an image, written (growing bytes to hold them) and read back.
void PutU16(Bytes& bytes, std::uint64_t offset, std::uint16_t value);
void PutU32(Bytes& bytes, std::uint64_t offset, std::uint32_t value);
std::uint16_t U16At(const Bytes& bytes, std::uint64_t offset);
std::uint32_t U32At(const Bytes& bytes, std::uint64_t offset);

}  // namespace quorsel::testing
