// The benchmarks' images: resource sections with the entries and sizes real DLLs carry.
#include "bench/bench_images.h"

#include <cstddef>

namespace quorsel::bench {
namespace {

using testing::OtherResource;
using testing::Pattern;

// Builds two image descriptions for the benchmarks and writes nothing itself. Both builders start
// from the same 64-bit base and then append resources one by one. They differ only in what comes
// ahead of the version resource, which each of them appends last.
constexpr std::uint32_t kResourceTypeGroupIcon = 14;
constexpr std::uint32_t kManifestName = 2;  // the manifest of a DLL
constexpr std::uint32_t kIconCount = 6;
constexpr std::uint32_t kStringTableCount = 24;
constexpr std::size_t kSmallestIconBytes = 1024;
constexpr std::size_t kManifestBytes = 1536;
constexpr std::size_t kStringTableBytes = 640;

testing::ImageSpec DllWithCode(std::uint64_t code_bytes) {
    testing::ImageSpec spec;
    spec.pe32_plus = true;
    spec.machine = testing::kMachineAmd64;
    // Only the size of the code is recorded, so a description with 2 GiB of code takes no more
    // memory than a small one.
    spec.padding_before_resources = code_bytes;
    return spec;
}

}  // namespace

testing::ImageSpec RealSizeDll(testing::VersionParts file_version, std::uint64_t code_bytes) {
    testing::ImageSpec spec = DllWithCode(code_bytes);
    // Icons from 16x16 up, each twice the size of the last, and the group that lists them.
    std::size_t icon_bytes = kSmallestIconBytes;
    // The size doubles after each icon is added: 1024, 2048 and so on up to 32768 bytes for the
    // sixth, 64512 bytes together.
    for (std::uint32_t name = 1; name <= kIconCount; ++name, icon_bytes *= 2) {
        spec.resources.push_back(OtherResource(testing::kResourceTypeIcon, name, Pattern(icon_bytes, name)));
    }
    // The size follows kIconCount: 20 + 14 * 6 = 104 bytes.
    spec.resources.push_back(OtherResource(kResourceTypeGroupIcon, 1, Pattern(20 + 14 * kIconCount, 7)));
    spec.resources.push_back(OtherResource(testing::kResourceTypeManifest, kManifestName, Pattern(kManifestBytes, 11),
                                           testing::kLanguageNeutral));
    for (std::uint32_t name = 1; name <= kStringTableCount; ++name) {
        spec.resources.push_back(OtherResource(testing::kResourceTypeString, name, Pattern(kStringTableBytes, name)));
    }
    spec.resources.push_back(testing::VersionResource(file_version));
    return spec;
}

testing::ImageSpec CrowdedDll(testing::VersionParts file_version, std::uint64_t code_bytes,
                              std::uint32_t resource_count) {
    testing::ImageSpec spec = DllWithCode(code_bytes);
    for (std::uint32_t name = 1; name <= resource_count; ++name) {
        // Each table is a quarter of the usual size, 160 bytes, so 4000 of them add 640000 bytes.
        // A resource_count of 0 leaves the version resource alone.
        spec.resources.push_back(
            OtherResource(testing::kResourceTypeString, name, Pattern(kStringTableBytes / 4, name)));
    }
    spec.resources.push_back(testing::VersionResource(file_version));
    return spec;
}

}  // namespace quorsel::bench
