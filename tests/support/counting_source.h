// An image source that passes reads on to another and counts what the reader asks of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image_source.h"

namespace quorsel::testing {

struct CountingSource {
    quorsel::platform::ImageSource inner;
    mutable std::size_t reads = 0;
    mutable std::uint64_t bytes_read = 0;
    mutable std::size_t largest_buffer = 0;

    // A source of inner's size that counts; it points at this.
    [[nodiscard]] quorsel::platform::ImageSource Source() const {
        return quorsel::platform::ImageSource{inner.size, this, &ReadAt};
    }

    static DWORD ReadAt(const void* context, std::uint64_t offset, std::span<std::byte> buffer,
                        std::size_t* bytes_read) {
        const auto& self = *static_cast<const CountingSource*>(context);
        const DWORD error = self.inner.read_at(self.inner.context, offset, buffer, bytes_read);
        ++self.reads;
        self.bytes_read += *bytes_read;
        self.largest_buffer = std::max(self.largest_buffer, buffer.size());
        return error;
    }
};

}  // namespace quorsel::testing
