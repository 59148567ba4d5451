// The command's version read over an image in memory.
#include "fuzz/version_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/version/image_source.h"
#include "platform/version/version_block.h"

namespace quorsel::fuzzing {
namespace {

using platform::ImageSource;

// Runs the version read over bytes in memory and records how far it got. It asks for the size,
// allocates a block, copies the version block into it, finds the root value and copies the record
// out. The first failure ends the run with its code in error, and the fields of later steps keep
// their defaults.
struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

using Block = std::unique_ptr<void, FreeBlock>;

Block Allocate(DWORD size, MemoryVersionRead* read) {
    ++read->allocations;
    // Counted before malloc is called, so a failed allocation is included.
    read->allocated_bytes += std::max<std::size_t>(size, 1);
    return Block(std::malloc(size));
}

}  // namespace

MemoryVersionRead ReadVersionFromMemory(std::span<const std::byte> image, DWORD block_size_limit) {
    MemoryVersionRead read;
    platform::MemoryImageSource source(image);
    read.error = platform::ReadImage(
        source, [&read](ImageSource& windows) { return platform::GetVersionBlockSize(windows, &read.size); });
    if (read.error != ERROR_SUCCESS) {
        return read;
    }
    // Exactly the block's size, so that the sanitizers catch a read one byte past it.
    read.block_size = std::min(read.size, block_size_limit);
    const Block block = Allocate(read.block_size, &read);
    if (!block) {
        read.error = ERROR_NOT_ENOUGH_MEMORY;
        return read;
    }
    const std::span bytes(static_cast<std::byte*>(block.get()), read.block_size);
    read.error = platform::ReadImage(
        source, [bytes](ImageSource& windows) { return platform::CopyVersionBlock(windows, bytes); });
    if (read.error != ERROR_SUCCESS) {
        return read;
    }
    read.copied = true;
    // The length is little-endian: bytes 0x34 0x12 give 0x1234. Reading it relies on a successful
    // copy having at least two bytes.
    read.copied_length = static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[0]) |
                                                    (std::to_integer<unsigned>(bytes[1]) << 8));
    platform::RootValue value;
    read.error = platform::FindRootValue(block.get(), &value);
    if (read.error != ERROR_SUCCESS) {
        return read;
    }
    // Stored before the length check, so a value too short for the record still shows where it
    // lay.
    read.value_offset = value.offset;
    read.value_length = value.length;
    if (read.value_length < sizeof(VS_FIXEDFILEINFO)) {
        read.error = ERROR_INVALID_DATA;
        return read;
    }
    // The offset counts from the start of the block, and memcpy needs no alignment there.
    std::memcpy(&read.record, bytes.subspan(static_cast<std::size_t>(value.offset)).data(), sizeof(VS_FIXEDFILEINFO));
    return read;
}

}  // namespace quorsel::fuzzing
