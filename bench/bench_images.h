// The images the benchmarks read, written with the tests' image writer: DLLs laid out like real
// ones, with their code first and the resource section, version last, at the end.
#pragma once

#include <cstdint>

#include "tests/support/pe_writer.h"

namespace quorsel::bench {

// A DLL of a real one's size and shape: code_bytes of code (a hole in the written file), then
// icons, a manifest, string tables and the version resource.
testing::ImageSpec RealSizeDll(testing::VersionParts file_version, std::uint64_t code_bytes);

// The same with resource_count string tables beside the version resource.
testing::ImageSpec CrowdedDll(testing::VersionParts file_version, std::uint64_t code_bytes,
                              std::uint32_t resource_count);

}  // namespace quorsel::bench
