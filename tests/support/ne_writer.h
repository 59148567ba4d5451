// A small NE image writer for the tests, the fuzzer's seeds and the differential check: 16-bit
// images with a resource table of chosen types, IDs and names at a chosen alignment shift, and
// version resources in the 16-bit block format or the 32-bit one. It reports a failure by its
// return value alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pe_writer.h"

namespace quorsel::testing {

// The bytes of a 16-bit VS_VERSION_INFO root block, keys and text in ANSI: the fixed version
// record, then a StringFileInfo with the versions as text.
Bytes BuildVersionInfo16(const VersionSpec& spec);

// An integer type or resource ID as the resource table writes it, with its high bit set.
constexpr std::uint16_t NeIntegerId(std::uint16_t id) { return static_cast<std::uint16_t>(0x8000 | id); }

constexpr std::uint16_t kNeTypeIcon = NeIntegerId(3), kNeTypeString = NeIntegerId(6),
                        kNeTypeFontDirectory = NeIntegerId(7), kNeTypeFont = NeIntegerId(8),
                        kNeTypeVersion = NeIntegerId(16);

struct NeResourceSpec {
    std::uint16_t type = kNeTypeVersion;
    std::uint16_t id = NeIntegerId(1);
    Bytes data;
    // Where given, the type or the resource is written under this name instead of its ID.
    std::string type_name;
    std::string name;
};

enum class BlockFormat { SixteenBit, ThirtyTwoBit };

// A version resource of the given version, as a block of the given format.
NeResourceSpec NeVersionResource(const VersionSpec& version, BlockFormat format = BlockFormat::SixteenBit,
                                 std::uint16_t id = NeIntegerId(1));

// Another resource, holding data.
NeResourceSpec NeOtherResource(std::uint16_t type, std::uint16_t id, Bytes data);

struct NeImageSpec {
    // Offsets and lengths in the resource table count units of 1 << alignment_shift bytes.
    std::uint16_t alignment_shift = 4;
    // Resources of one type are written under one type record, the types in the order in
    // which they first appear.
    std::vector<NeResourceSpec> resources;
    std::uint8_t target_os = 2;  // ne_exetyp: Windows
    bool dll = true;
};

// File offsets in the written image of the structures a test may want to damage.
struct NeImageLayout {
    std::uint32_t ne_header = 0;
    std::uint32_t resource_table = 0;
    std::uint32_t version_type = 0;    // the first version type's TYPEINFO; 0 for none
    std::uint32_t version_record = 0;  // the version resource's NAMEINFO; 0 for none
    std::uint64_t version_data = 0;    // the version block; 0 for none
};

Bytes BuildNeImage(const NeImageSpec& spec, NeImageLayout* layout = nullptr);

// A 16-bit DLL with one version resource, of the given file version, in the given block format.
NeImageSpec VersionedNeDll(VersionParts file_version, BlockFormat format = BlockFormat::SixteenBit);

}  // namespace quorsel::testing
