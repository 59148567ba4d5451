// The command's version read over an image held in memory, for the fuzzer and its seed corpus:
// the same calls in the same order as ReadFileVersion makes them, through the same read windows
// as the version services use, with no file in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "platform/win32.h"

namespace quorsel::fuzzing {

struct MemoryVersionRead {
    DWORD error = ERROR_SUCCESS;      // the first failure, or 0
    DWORD size = 0;                   // the block size the size query asked for
    DWORD block_size = 0;             // the block handed to the copy
    bool copied = false;              // whether the copy filled it
    bool filled_from_windows = false;  // whether the windows the size query left could fill it
    bool windows_agree = true;        // whether that fill equals a copy read from the image itself
    std::uint16_t copied_length = 0;  // the block's own length once copied
    std::uintptr_t value_offset = 0;  // where the root query's answer lies in the block
    UINT value_length = 0;
    VS_FIXEDFILEINFO record{};
    std::size_t allocations = 0;      // the heap blocks this read allocated itself
    std::size_t allocated_bytes = 0;  // and their bytes, malloc(0) counted as 1
};

// The size query through fresh windows; a block of that size (or of block_size_limit where that
// is smaller, as a caller would pass that got the size wrong); the fill from the windows alone,
// else through fresh windows over the image; the root query and the fixed record.
MemoryVersionRead ReadVersionFromMemory(std::span<const std::byte> image,
                                        DWORD block_size_limit = std::numeric_limits<DWORD>::max());

}  // namespace quorsel::fuzzing
