// A bounds-checked view of bytes read from an image: every read names its offset and fails
// instead of reaching past the bytes that are really there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorsel::platform {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::uint64_t Size() const { return bytes_.size(); }

    // True when [offset, offset + count) lies within the bytes; computed so it cannot wrap.
    [[nodiscard]] bool Holds(std::uint64_t offset, std::uint64_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }

    [[nodiscard]] bool ReadU16(std::uint64_t offset, std::uint16_t* value) const {
        return ReadLittleEndian(offset, value);
    }

    [[nodiscard]] bool ReadU32(std::uint64_t offset, std::uint32_t* value) const {
        return ReadLittleEndian(offset, value);
    }

    // The sub-view [offset, offset + count), which cannot reach past this one.
    [[nodiscard]] bool Slice(std::uint64_t offset, std::uint64_t count, ByteReader* slice) const {
        if (!Holds(offset, count)) {
            return false;
        }
        *slice = ByteReader(bytes_.subspan(static_cast<std::size_t>(offset),
                                           static_cast<std::size_t>(count)));
        return true;
    }

    [[nodiscard]] std::span<const std::byte> Bytes() const { return bytes_; }

private:
    template <typename Unsigned>
    bool ReadLittleEndian(std::uint64_t offset, Unsigned* value) const {
        if (!Holds(offset, sizeof(Unsigned))) {
            return false;
        }
        const std::byte* start = bytes_.data() + offset;
        Unsigned result = 0;
        for (std::size_t index = 0; index < sizeof(Unsigned); ++index) {
            result = static_cast<Unsigned>(
                result | static_cast<Unsigned>(static_cast<Unsigned>(start[index]) << (8 * index)));
        }
        *value = result;
        return true;
    }

    std::span<const std::byte> bytes_;
};

}  // namespace quorsel::platform
