// The arena heap: blocks in order in the arena, pages of their own past it.
#include "platform/heap/arena_heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace quorsel::platform {
namespace {

// value rounded up to a multiple of unit (a power of two); false where that overflows.
bool RoundUp(std::size_t value, std::size_t unit, std::size_t* rounded) {
    if (value > std::numeric_limits<std::size_t>::max() - (unit - 1)) {
        return false;
    }
    *rounded = (value + unit - 1) & ~(unit - 1);
    return true;
}

void* OutOfMemory() {
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

bool ArenaHeap::IsLastInArena(const Header* header) const {
    std::size_t bytes = 0;
    return header->mapped_bytes == 0 && RoundUp(sizeof(Header) + header->size, kAlignment, &bytes) &&
           reinterpret_cast<const std::byte*>(header) + bytes == arena_.data() + used_;
}

void* ArenaHeap::Allocate(std::size_t size) {
    std::size_t bytes = 0;
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(Header) ||
        !RoundUp(sizeof(Header) + size, kAlignment, &bytes)) {
        return OutOfMemory();
    }
    if (bytes <= arena_.size() - used_) {
        auto* header = reinterpret_cast<Header*>(arena_.data() + used_);
        used_ += bytes;
        *header = Header{.size = size, .mapped_bytes = 0};
        return header + 1;
    }
    const auto page_bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (!RoundUp(bytes, page_bytes, &bytes)) {
        return OutOfMemory();
    }
    // An anonymous mapping takes no file: its descriptor is -1.
    // cppcheck-suppress invalidFunctionArg
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return OutOfMemory();
    }
    auto* header = static_cast<Header*>(pages);
    *header = Header{.size = size, .mapped_bytes = bytes};
    return header + 1;
}

void* ArenaHeap::AllocateZeroed(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
        return OutOfMemory();
    }
    void* block = Allocate(count * size);
    if (block != nullptr) {
        std::memset(block, 0, count * size);  // a block given back to the arena holds its old bytes
    }
    return block;
}

void* ArenaHeap::Resize(void* block, std::size_t size) {
    if (block == nullptr) {
        return Allocate(size);
    }
    if (size == 0) {
        Free(block);
        return nullptr;
    }
    Header* header = HeaderOf(block);
    if (size <= header->size && !IsLastInArena(header)) {
        return block;  // it holds the smaller size as it is
    }
    std::size_t bytes = 0;
    if (IsLastInArena(header) && size <= std::numeric_limits<std::size_t>::max() - sizeof(Header) &&
        RoundUp(sizeof(Header) + size, kAlignment, &bytes)) {
        const std::size_t start = static_cast<std::size_t>(reinterpret_cast<std::byte*>(header) - arena_.data());
        if (bytes <= arena_.size() - start) {
            used_ = start + bytes;
            header->size = size;
            return block;
        }
    }
    void* moved = Allocate(size);
    if (moved == nullptr) {
        return nullptr;  // the block stays as it was
    }
    std::memcpy(moved, block, header->size < size ? header->size : size);
    Free(block);
    return moved;
}

void ArenaHeap::Free(void* block) {
    if (block == nullptr) {
        return;
    }
    Header* header = HeaderOf(block);
    if (header->mapped_bytes != 0) {
        ::munmap(header, header->mapped_bytes);
        return;
    }
    if (IsLastInArena(header)) {
        used_ = static_cast<std::size_t>(reinterpret_cast<std::byte*>(header) - arena_.data());
    }
}

}  // namespace quorsel::platform
