// The arena heap that quorsel's static builds allocate from: aligned blocks that hold what is
// written to them, the last block given back, pages of their own past the arena, and the C
// library's answers at the edges.
#include "platform/heap/arena_heap.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using quorsel::platform::ArenaHeap;

// Small enough that a test can ask for more than the arena holds, yet with room for the few short
// blocks that the tests expect inside it.
constexpr std::size_t kArenaBytes = 4096;

struct Arena {
    // The array stands before heap because members are initialized in the order of their
    // declaration, and heap is built on these bytes. The alignment gives the arena a start that is
    // itself a valid block address.
    alignas(ArenaHeap::kAlignment) std::array<std::byte, kArenaBytes> bytes{};
    ArenaHeap heap{bytes};

    [[nodiscard]] bool Holds(const void* block) const {
        const auto* byte = static_cast<const std::byte*>(block);
        // The end is exclusive: the address just past the last byte does not count as held. This
        // tells arena blocks from those in pages of their own.
        return byte >= bytes.data() && byte < bytes.data() + bytes.size();
    }
};

bool IsAligned(const void* block) { return reinterpret_cast<std::uintptr_t>(block) % ArenaHeap::kAlignment == 0; }

TEST(ArenaHeap, HandsOutAlignedBlocksThatKeepTheirBytes) {
    Arena arena;
    const struct {
        const char* name;
        std::size_t size;
        bool in_arena;
    } cases[] = {
        {.name = "an empty block", .size = 0, .in_arena = true},
        {.name = "one byte", .size = 1, .in_arena = true},
        {.name = "a block of an odd size", .size = 37, .in_arena = true},
        {.name = "the rest of the arena less a header", .size = 1024, .in_arena = true},
        {.name = "more than the arena holds", .size = 3 * kArenaBytes, .in_arena = false},
    };
    // The blocks are all kept until the end, so each one has to stay intact while the later ones
    // are allocated and filled.
    std::array<void*, std::size(cases)> blocks{};
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& test = cases[index];
        SCOPED_TRACE(test.name);
        blocks[index] = arena.heap.Allocate(test.size);
        ASSERT_NE(blocks[index], nullptr);
        EXPECT_TRUE(IsAligned(blocks[index]));
        EXPECT_EQ(arena.Holds(blocks[index]), test.in_arena);
        // Each block gets a value of its own, 1 for the first up to 5 for the last. Because the
        // check comes after all the writes, two blocks that overlap would show the later one's
        // value in the earlier one. The empty block has an address but no byte to write.
        std::memset(blocks[index], static_cast<int>(index + 1), test.size);
    }
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        const auto* bytes = static_cast<const unsigned char*>(blocks[index]);
        for (std::size_t offset = 0; offset < cases[index].size; ++offset) {
            ASSERT_EQ(bytes[offset], index + 1) << "at " << offset;
        }
    }
    for (void* block : blocks) {
        arena.heap.Free(block);
    }
}

TEST(ArenaHeap, TakesBackTheLastBlockAndKeepsTheOthersTaken) {
    Arena arena;
    void* first = arena.heap.Allocate(100);
    // The arena bytes taken by one block of 100, with whatever the heap adds to it. The checks
    // below measure against this amount.
    const std::size_t after_first = arena.heap.ArenaBytesUsed();
    void* second = arena.heap.Allocate(100);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    arena.heap.Free(first);  // not the last: it stays taken
    EXPECT_GT(arena.heap.ArenaBytesUsed(), after_first);
    arena.heap.Free(second);
    // Giving back the last block returns just its own space. The first block, freed earlier, is
    // not reclaimed along with it, or the count would fall below after_first.
    EXPECT_EQ(arena.heap.ArenaBytesUsed(), after_first);
    EXPECT_EQ(arena.heap.Allocate(100), second);  // the same place again

    arena.heap.Free(nullptr);  // no block, nothing done
    // The first block's space and the second's, taken again, are each after_first bytes, and
    // freeing null has changed nothing.
    EXPECT_EQ(arena.heap.ArenaBytesUsed(), 2 * after_first);
}

TEST(ArenaHeap, ResizesInPlaceAtTheEndAndMovesOtherwise) {
    Arena arena;
    auto* first = static_cast<char*>(arena.heap.Allocate(16));
    ASSERT_NE(first, nullptr);
    // Fifteen characters and the terminator make 16 bytes. The sizes asked for below are all at
    // least that, so the whole text must survive each resize.
    std::memcpy(first, "fifteen letters", 16);

    // The rows are steps in one sequence, each resizing the block the row before left. It goes
    // from 16 bytes to 64, to 20, then to 8192, which the 4096-byte arena cannot hold, and last to
    // 30, which would fit the arena again but stays in its own pages.
    const struct {
        const char* name;
        std::size_t size;
        bool same_place;
        bool in_arena;
    } cases[] = {
        {.name = "grown, the last block", .size = 64, .same_place = true, .in_arena = true},
        {.name = "shrunk, the last block", .size = 20, .same_place = true, .in_arena = true},
        {.name = "grown past the arena", .size = 2 * kArenaBytes, .same_place = false, .in_arena = false},
        {.name = "shrunk, a block of pages of its own", .size = 30, .same_place = true, .in_arena = false},
    };
    char* block = first;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        char* resized = static_cast<char*>(arena.heap.Resize(block, test.size));
        ASSERT_NE(resized, nullptr);
        EXPECT_EQ(resized == block, test.same_place);
        EXPECT_EQ(arena.Holds(resized), test.in_arena);
        EXPECT_STREQ(resized, "fifteen letters");
        // The old address may no longer be valid after a move, so the next step goes on from the
        // new one.
        block = resized;
    }

    // A block that is not the last moves when it grows, and keeps its bytes.
    auto* earlier = static_cast<char*>(arena.heap.Allocate(16));
    // Takes the place after the earlier block, which is then no longer the last and cannot grow
    // where it is.
    void* later = arena.heap.Allocate(16);
    ASSERT_NE(earlier, nullptr);
    ASSERT_NE(later, nullptr);
    std::memcpy(earlier, "sixteen letters", 16);
    auto* grown = static_cast<char*>(arena.heap.Resize(earlier, 200));
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, earlier);
    EXPECT_STREQ(grown, "sixteen letters");

    // Size 0 frees the block and returns null, and a null block below is a plain allocation, as
    // with the C library's realloc.
    EXPECT_EQ(arena.heap.Resize(grown, 0), nullptr);  // freed
    EXPECT_NE(arena.heap.Resize(nullptr, 8), nullptr);
    arena.heap.Free(block);
}

TEST(ArenaHeap, ZeroesWhatItGivesBackAndRefusesWhatOverflows) {
    Arena arena;
    auto* used = static_cast<unsigned char*>(arena.heap.Allocate(64));
    ASSERT_NE(used, nullptr);
    // The arena starts out as zeros, so fresh bytes would pass the check below even if nothing
    // cleared them. Dirtying the block first makes the zeroing visible.
    std::memset(used, 0xAB, 64);
    arena.heap.Free(used);
    auto* zeroed = static_cast<unsigned char*>(arena.heap.AllocateZeroed(8, 8));
    ASSERT_EQ(zeroed, used);  // the same bytes, given back
    for (std::size_t offset = 0; offset < 64; ++offset) {
        ASSERT_EQ(zeroed[offset], 0) << "at " << offset;
    }

    const std::size_t largest = std::numeric_limits<std::size_t>::max();
    // The first row overflows in the product itself. The others have valid products, but adding a
    // header or rounding up would wrap round: largest - 8 plus 16 comes to 7, and a tiny block
    // would be handed out for a huge request.
    const struct {
        const char* name;
        std::size_t count;
        std::size_t size;
    } cases[] = {
        {.name = "a count times a size past the largest size", .count = largest / 2, .size = 3},
        {.name = "the largest size", .count = 1, .size = largest},
        {.name = "the largest size less a header", .count = 1, .size = largest - 8},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Successful calls need not clear errno, so it is reset to make sure that ENOMEM comes
        // from the call under test.
        errno = 0;
        EXPECT_EQ(arena.heap.AllocateZeroed(test.count, test.size), nullptr);
        EXPECT_EQ(errno, ENOMEM);
    }
    errno = 0;
    EXPECT_EQ(arena.heap.Allocate(largest), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
