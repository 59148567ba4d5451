// The command's version read over an image in memory.
#include "fuzz/version_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/image_source.h"
#include "platform/pe_image.h"

namespace quorsel::fuzzing {
namespace {

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

}  // namespace

MemoryVersionRead ReadVersionFromMemory(std::span<const std::byte> image, DWORD block_size_limit) {
    MemoryVersionRead read;
    const platform::ImageSource source = platform::MemoryImageSource(&image);
    read.error = platform::GetVersionBlockSize(source, &read.size);
    if (read.error != ERROR_SUCCESS) {
        return read;
    }
    // Exactly the block's size, so that the sanitizers catch a read one byte past it.
    read.block_size = std::min(read.size, block_size_limit);
    const std::unique_ptr<void, FreeBlock> block(std::malloc(read.block_size));
    if (!block) {
        read.error = ERROR_NOT_ENOUGH_MEMORY;
        return read;
    }
    auto* bytes = static_cast<std::byte*>(block.get());
    read.error = platform::CopyVersionBlock(source, std::span(bytes, read.block_size));
    if (read.error != ERROR_SUCCESS) {
        return read;
    }
    read.copied = true;
    read.copied_length = static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[0]) |
                                                    (std::to_integer<unsigned>(bytes[1]) << 8));
    LPVOID value = nullptr;
    if (VerQueryValueA(block.get(), "\\", &value, &read.value_length) == FALSE) {
        read.error = GetLastError();
        return read;
    }
    // As addresses, so that an answer outside the block is seen rather than undefined.
    read.value_offset = reinterpret_cast<std::uintptr_t>(value) - reinterpret_cast<std::uintptr_t>(bytes);
    if (read.value_length < sizeof(VS_FIXEDFILEINFO)) {
        read.error = ERROR_INVALID_DATA;
        return read;
    }
    std::memcpy(&read.record, value, sizeof(VS_FIXEDFILEINFO));
    return read;
}

}  // namespace quorsel::fuzzing
