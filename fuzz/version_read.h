// The command's version read over an image held in memory, for the fuzzer and its seed corpus:
// the reader's functions that the version services call, in the order ReadFileVersion calls
// the services, each through fresh read windows as the services read a file.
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
    std::uint16_t copied_length = 0;  // the block's own length once copied
    std::uint64_t value_offset = 0;   // where the root value lies in the block
    UINT value_length = 0;
    VS_FIXEDFILEINFO record{};
    std::size_t allocations = 0;      // the heap blocks this read allocated itself
    std::size_t allocated_bytes = 0;  // and their bytes, malloc(0) counted as 1
};

// The size of the version block; a block of that size (or of block_size_limit where that is
// smaller, as a caller would pass that got the size wrong); its copy; its root value and the
// fixed record there.
MemoryVersionRead ReadVersionFromMemory(std::span<const std::byte> image,
                                        DWORD block_size_limit = std::numeric_limits<DWORD>::max());

}  // namespace quorsel::fuzzing
