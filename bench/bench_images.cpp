// The benchmarks' images: resource sections with the entries and sizes real DLLs carry.
#include "bench/bench_images.h"

#include <cstddef>

namespace quorsel::bench {
namespace {

using testing::Bytes;
using testing::ResourceSpec;

constexpr std::uint32_t kResourceTypeGroupIcon = 14;
constexpr std::uint32_t kManifestName = 2;  // the manifest of a DLL
constexpr std::uint32_t kIconCount = 6;
constexpr std::uint32_t kStringTableCount = 24;
constexpr std::size_t kSmallestIconBytes = 1024;
constexpr std::size_t kManifestBytes = 1536;
constexpr std::size_t kStringTableBytes = 640;

// Data that is neither zeros nor a hole, as real resources are.
Bytes Filler(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<std::byte>((index * 31 + seed) & 0xFF);
    }
    return bytes;
}

testing::ImageSpec DllWithCode(std::uint64_t code_bytes) {
    testing::ImageSpec spec;
    spec.pe32_plus = true;
    spec.machine = testing::kMachineAmd64;
    spec.padding_before_resources = code_bytes;
    return spec;
}

void AddVersion(testing::ImageSpec& spec, testing::VersionParts file_version) {
    testing::VersionSpec version;
    version.file_version = file_version;
    version.product_version = file_version;
    spec.resources.push_back(ResourceSpec{testing::kResourceTypeVersion, 1, testing::kLanguageEnglishUs,
                                          testing::BuildVersionInfo(version)});
}

}  // namespace

testing::ImageSpec RealSizeDll(testing::VersionParts file_version, std::uint64_t code_bytes) {
    testing::ImageSpec spec = DllWithCode(code_bytes);
    // Icons from 16x16 up, each twice the size of the last, and the group that lists them.
    std::size_t icon_bytes = kSmallestIconBytes;
    for (std::uint32_t name = 1; name <= kIconCount; ++name, icon_bytes *= 2) {
        spec.resources.push_back(
            ResourceSpec{testing::kResourceTypeIcon, name, testing::kLanguageEnglishUs, Filler(icon_bytes, name)});
    }
    spec.resources.push_back(
        ResourceSpec{kResourceTypeGroupIcon, 1, testing::kLanguageEnglishUs, Filler(20 + 14 * kIconCount, 7)});
    spec.resources.push_back(ResourceSpec{testing::kResourceTypeManifest, kManifestName, testing::kLanguageNeutral,
                                          Filler(kManifestBytes, 11)});
    for (std::uint32_t name = 1; name <= kStringTableCount; ++name) {
        spec.resources.push_back(ResourceSpec{testing::kResourceTypeString, name, testing::kLanguageEnglishUs,
                                              Filler(kStringTableBytes, name)});
    }
    AddVersion(spec, file_version);
    return spec;
}

testing::ImageSpec CrowdedDll(testing::VersionParts file_version, std::uint64_t code_bytes,
                              std::uint32_t resource_count) {
    testing::ImageSpec spec = DllWithCode(code_bytes);
    for (std::uint32_t name = 1; name <= resource_count; ++name) {
        spec.resources.push_back(ResourceSpec{testing::kResourceTypeString, name, testing::kLanguageEnglishUs,
                                              Filler(kStringTableBytes / 4, name)});
    }
    AddVersion(spec, file_version);
    return spec;
}

}  // namespace quorsel::bench
