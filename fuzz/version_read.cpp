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

using Block = std::unique_ptr<void, FreeBlock>;

// The reader's windows, kept like the version services' own between the size query and the fill.
thread_local platform::ReadWindows windows;

Block Allocate(DWORD size, MemoryVersionRead* read) {
    ++read->allocations;
    read->allocated_bytes += std::max<std::size_t>(size, 1);
    return Block(std::malloc(size));
}

// Fills block as GetFileVersionInfoA does after a size query on the same, unchanged image.
DWORD Fill(const platform::ImageSource& image, std::span<std::byte> block, MemoryVersionRead* read) {
    windows.backing = platform::ImageSource{image.size, nullptr, nullptr};
    if (platform::CopyVersionBlock(platform::WindowedImageSource(&windows), block) == ERROR_SUCCESS) {
        read->filled_from_windows = true;
        // What the windows served must be what the image holds.
        const Block direct = Allocate(static_cast<DWORD>(block.size()), read);
        if (!direct) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        const std::span direct_block(static_cast<std::byte*>(direct.get()), block.size());
        read->windows_agree = platform::CopyVersionBlock(image, direct_block) == ERROR_SUCCESS &&
                              std::memcmp(direct_block.data(), block.data(), block.size()) == 0;
        return ERROR_SUCCESS;
    }
    platform::ResetReadWindows(&windows, image);
    return platform::CopyVersionBlock(platform::WindowedImageSource(&windows), block);
}

}  // namespace

MemoryVersionRead ReadVersionFromMemory(std::span<const std::byte> image, DWORD block_size_limit) {
    MemoryVersionRead read;
    const platform::ImageSource source = platform::MemoryImageSource(&image);
    platform::ResetReadWindows(&windows, source);
    read.error = platform::GetVersionBlockSize(platform::WindowedImageSource(&windows), &read.size);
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
    auto* bytes = static_cast<std::byte*>(block.get());
    read.error = Fill(source, std::span(bytes, read.block_size), &read);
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
