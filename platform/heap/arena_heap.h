// A heap in a fixed arena, for a short run that allocates a few small blocks: blocks handed out
// in order, the last one given back to the arena when it is freed, and the system's pages
// (mmap) for any block that the arena cannot hold. It keeps no list of free blocks: a block
// freed before a later one stays taken until the arena is spent, which bounds it.
#pragma once

#include <cstddef>
#include <span>

namespace quorsel::platform {

class ArenaHeap {
public:
    // Every block is aligned as the C library's are, for any object of a fundamental type.
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);

    // constexpr, so that a heap of the program's own data is ready before any code runs.
    constexpr explicit ArenaHeap(std::span<std::byte> arena) noexcept : arena_(arena) {}

    // The C library's contracts: null, with errno ENOMEM, where no block can be had; Free and
    // Resize take null as no block; Resize to 0 frees and gives null.
    [[nodiscard]] void* Allocate(std::size_t size);
    [[nodiscard]] void* AllocateZeroed(std::size_t count, std::size_t size);
    [[nodiscard]] void* Resize(void* block, std::size_t size);
    void Free(void* block);

    // The arena's bytes in use, blocks and their headers.
    [[nodiscard]] std::size_t ArenaBytesUsed() const { return used_; }

private:
    struct alignas(kAlignment) Header {
        std::size_t size;          // what the caller asked for
        std::size_t mapped_bytes;  // the pages of a block outside the arena; 0 for one within
    };

    static Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }
    [[nodiscard]] bool IsLastInArena(const Header* header) const;

    std::span<std::byte> arena_;
    std::size_t used_ = 0;
};

}  // namespace quorsel::platform
