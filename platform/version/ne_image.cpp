// The NE image reader: the NE header, the resource table walked and the version data, each
// field read through the one bounds-checked reader.
#include "platform/version/ne_image.h"

#include "platform/version/image_layouts.h"

namespace quorsel::platform {
namespace {

// Type and resource IDs with the high bit set are integers; without it, offsets of names,
// which are never the version resource.
constexpr std::uint16_t kVersionResourceType = 0x8000 | 16;  // RT_VERSION
constexpr std::uint16_t kVersionResourceId = 0x8000 | 1;

// The platform shifts the units in 32 bits, by the shift's low five bits, as an x86 shift
// does: a shift of 36 is one of 4, and a file offset past 4 GiB wraps.
constexpr std::uint32_t kShiftMask = 31;

std::uint32_t UnitsToBytes(std::uint16_t units, std::uint16_t shift) {
    return static_cast<std::uint32_t>((std::uint64_t{units} << (shift & kShiftMask)) & 0xFFFFFFFF);
}

struct VersionRecord {
    std::uint16_t offset_units = 0;
    std::uint16_t length_units = 0;
};

// Looks for ID 1 among the count NAMEINFO records from first_record.
DWORD FindVersionId(const ByteReader& table, std::uint64_t first_record, std::uint16_t count, VersionRecord* record) {
    for (std::uint64_t index = 0; index < count; ++index) {
        std::uint16_t id = 0;
        if (const DWORD error =
                table.ReadStructure(first_record + index * NameInfo::kBytes, NameInfo::kBytes,
                                    Field{NameInfo::rnOffset, &record->offset_units},
                                    Field{NameInfo::rnLength, &record->length_units}, Field{NameInfo::rnID, &id});
            error != ERROR_SUCCESS) {
            return error;
        }
        if (id == kVersionResourceId) {
            return ERROR_SUCCESS;
        }
    }
    return ERROR_RESOURCE_NAME_NOT_FOUND;
}

// The platform looks in the first type 16 alone, and in it for ID 1 alone: a version
// resource of another ID, or in a later type 16, is none. The walk ends with the table, which
// is less than 64 KiB: each step moves on by at least a TYPEINFO.
DWORD FindVersionRecord(const ByteReader& table, VersionRecord* record) {
    std::uint64_t type_offset = ResourceTable::rscTypes;
    while (true) {
        std::uint16_t type_id = 0;
        if (const DWORD error = table.ReadU16(type_offset + TypeInfo::rtTypeID, &type_id); error != ERROR_SUCCESS) {
            return error;
        }
        if (type_id == 0) {
            return ERROR_RESOURCE_TYPE_NOT_FOUND;
        }
        std::uint16_t count = 0;
        if (const DWORD error =
                table.ReadStructure(type_offset, TypeInfo::kBytes, Field{TypeInfo::rtResourceCount, &count});
            error != ERROR_SUCCESS) {
            return error;
        }
        if (type_id == kVersionResourceType) {
            return FindVersionId(table, type_offset + TypeInfo::kBytes, count, record);
        }
        type_offset += TypeInfo::kBytes + std::uint64_t{count} * NameInfo::kBytes;
    }
}

}  // namespace

DWORD FindNeVersionResource(const ByteReader& image, const ByteReader& ne_header, ByteReader* resource) {
    std::uint16_t resource_table = 0;
    std::uint16_t resident_name_table = 0;
    if (const DWORD error = ne_header.ReadStructure(0, NeHeader::kBytes, Field{NeHeader::ne_rsrctab, &resource_table},
                                                    Field{NeHeader::ne_restab, &resident_name_table});
        error != ERROR_SUCCESS) {
        return HeaderError(error);
    }
    // The platform reads the table whole, from its offset to the resident name table's, and
    // finds nothing in one that the file does not hold or that holds no records.
    ByteReader table = ne_header;
    std::uint16_t shift = 0;
    if (resident_name_table <= resource_table ||
        !ne_header.Slice(resource_table, resident_name_table - resource_table, &table) ||
        table.ReadU16(ResourceTable::rscAlignShift, &shift) != ERROR_SUCCESS) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    VersionRecord record;
    if (const DWORD error = FindVersionRecord(table, &record); error != ERROR_SUCCESS) {
        return error;
    }
    // The platform takes the resource's length for the block whatever the root's wLength says,
    // and reads as much of it as the file holds.
    ByteReader data = image;
    if (!image.From(UnitsToBytes(record.offset_units, shift), &data)) {
        return ERROR_INVALID_DATA;
    }
    *resource = data.First(UnitsToBytes(record.length_units, shift));
    return resource->Size() < VsVersionInfo::kHeaderBytes ? ERROR_INVALID_DATA : ERROR_SUCCESS;
}

}  // namespace quorsel::platform
