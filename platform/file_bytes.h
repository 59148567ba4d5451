// The one loop by which CompareFileBytes compares two opened files on every system.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/win32.h"

namespace quorsel::platform {

// 0 with *differ telling whether the bytes that read_first and read_second give differ, or the
// code of the read that failed. Each read fills its block from an offset as far as the file holds
// it, and gives the count; fewer than the block only at the file's end.
template <typename ReadFirst, typename ReadSecond>
DWORD CompareBlocks(const ReadFirst& read_first, const ReadSecond& read_second, bool* differ) {
    constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;
    std::array<std::byte, kBlockBytes> first_block{};
    std::array<std::byte, kBlockBytes> second_block{};
    for (std::uint64_t offset = 0;; offset += kBlockBytes) {
        std::size_t first_count = 0;
        std::size_t second_count = 0;
        if (const DWORD error = read_first(offset, std::span(first_block), &first_count); error != ERROR_SUCCESS) {
            return error;
        }
        if (const DWORD error = read_second(offset, std::span(second_block), &second_count); error != ERROR_SUCCESS) {
            return error;
        }
        if (first_count != second_count ||
            !std::equal(first_block.begin(), first_block.begin() + static_cast<std::ptrdiff_t>(first_count),
                        second_block.begin())) {
            *differ = true;
            return ERROR_SUCCESS;
        }
        if (first_count < kBlockBytes) {
            *differ = false;
            return ERROR_SUCCESS;
        }
    }
}

}  // namespace quorsel::platform
