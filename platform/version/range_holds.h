// Whether a range lies within a size, computed so that it cannot wrap: for the image sources'
// windows and the bounds-checked reader above them.
#pragma once

#include <cstdint>

namespace quorsel::platform {

// True when [offset, offset + count) lies within [0, size).
constexpr bool RangeHolds(std::uint64_t size, std::uint64_t offset, std::uint64_t count) {
    return offset <= size && count <= size - offset;
}

}  // namespace quorsel::platform
