// The command's allocator in its static builds, in place of the C library's: the C library's
// own start-up allocates (the path of the program, its search paths), and the first allocation
// sets up the C library's allocator with a getrandom and three brk calls, about 7 us of a run
// of 500 us, side by side with the same run without them. A run of quorsel allocates a few
// blocks of a few KiB and the C++ runtime's reserve for exceptions; an arena in the program's
// zero-filled data holds them, touched only as far as it is used, and anything larger has
// pages of its own.
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "platform/heap/arena_heap.h"

namespace {

constexpr std::size_t kArenaBytes = std::size_t{512} << 10;

alignas(quorsel::platform::ArenaHeap::kAlignment) std::byte arena[kArenaBytes];
// Ready before the C library's start-up makes its first allocation, before any constructor runs.
constinit quorsel::platform::ArenaHeap heap{arena};
// The command runs on one thread; the lock keeps the heap whole should anything start another.
constinit std::atomic_flag heap_lock;

class HeapLock {
public:
    HeapLock() {
        while (heap_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;
    ~HeapLock() { heap_lock.clear(std::memory_order_release); }
};

}  // namespace

// The C library's names, which the static link takes from here rather than from the library.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name): the C library's own
// parameter names are reserved ones.
extern "C" {

void* malloc(std::size_t size) noexcept {
    const HeapLock lock;
    return heap.Allocate(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    const HeapLock lock;
    return heap.AllocateZeroed(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
    const HeapLock lock;
    return heap.Resize(block, size);
}

void free(void* block) noexcept {
    const HeapLock lock;
    heap.Free(block);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
