// An image source that passes reads on to another and counts what is asked of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/version/image_source.h"

namespace quorsel::testing {

class CountingSource final : public platform::ImageSource {
public:
    explicit CountingSource(platform::ImageSource& inner) : inner_(inner) {}

    [[nodiscard]] std::uint64_t Size() const override { return inner_.Size(); }

    [[nodiscard]] DWORD ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::size_t* got) override {
        const DWORD error = inner_.ReadAt(offset, buffer, got);
        ++reads;
        bytes_read += *got;
        largest_buffer = std::max(largest_buffer, buffer.size());
        return error;
    }

    std::size_t reads = 0;
    std::uint64_t bytes_read = 0;
    std::size_t largest_buffer = 0;

private:
    platform::ImageSource& inner_;
};

}  // namespace quorsel::testing
