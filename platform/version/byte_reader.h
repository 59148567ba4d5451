// The one bounds-checked reader of image bytes: a view of a range of an image source, whose
// every read names its offset in the view and fails instead of reaching past the view's end or
// past the bytes the source really holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/version/image_source.h"
#include "platform/version/range_holds.h"
#include "platform/win32.h"

namespace quorsel::platform {

// A header that the image does not hold whole makes it no image of its kind; a read that
// failed keeps its own code.
constexpr DWORD HeaderError(DWORD read_error) {
    return read_error == ERROR_INVALID_DATA ? ERROR_BAD_EXE_FORMAT : read_error;
}

// A field of a structure to read: its offset in the structure and where its value goes.
template <typename Unsigned>
struct Field {
    std::uint64_t offset;
    Unsigned* value;
};
template <typename Unsigned>
Field(std::uint64_t, Unsigned*) -> Field<Unsigned>;

class ByteReader {
public:
    // The whole of image.
    explicit ByteReader(ImageSource& image) : image_(&image), size_(image.Size()) {}

    [[nodiscard]] std::uint64_t Size() const { return size_; }

    [[nodiscard]] bool Holds(std::uint64_t offset, std::uint64_t count) const {
        return RangeHolds(size_, offset, count);
    }

    // The sub-view [offset, offset + count), which cannot reach past this one.
    [[nodiscard]] bool Slice(std::uint64_t offset, std::uint64_t count, ByteReader* slice) const {
        if (!Holds(offset, count)) {
            return false;
        }
        *slice = *this;
        slice->start_ = start_ + offset;
        slice->size_ = count;
        return true;
    }

    // The sub-view from offset to the end of this one.
    [[nodiscard]] bool From(std::uint64_t offset, ByteReader* rest) const {
        return offset <= size_ && Slice(offset, size_ - offset, rest);
    }

    // The first count bytes of the view, or all of it where it is shorter.
    [[nodiscard]] ByteReader First(std::uint64_t count) const {
        ByteReader first = *this;
        first.size_ = count < size_ ? count : size_;
        return first;
    }

    // Fills buffer from offset: ERROR_INVALID_DATA when the view or the image holds fewer
    // bytes there, or the code of a read that failed.
    [[nodiscard]] DWORD Read(std::uint64_t offset, std::span<std::byte> buffer) const {
        if (!Holds(offset, buffer.size())) {
            return ERROR_INVALID_DATA;
        }
        std::size_t bytes_read = 0;
        if (const DWORD error = image_->ReadAt(start_ + offset, buffer, &bytes_read); error != ERROR_SUCCESS) {
            return error;
        }
        return bytes_read == buffer.size() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }

    [[nodiscard]] DWORD ReadU8(std::uint64_t offset, std::uint8_t* value) const {
        return ReadLittleEndian(offset, value);
    }

    [[nodiscard]] DWORD ReadU16(std::uint64_t offset, std::uint16_t* value) const {
        return ReadLittleEndian(offset, value);
    }

    [[nodiscard]] DWORD ReadU32(std::uint64_t offset, std::uint32_t* value) const {
        return ReadLittleEndian(offset, value);
    }

    // Reads each field in turn, up to the first that fails, and returns that one's code.
    template <typename... Unsigned>
    [[nodiscard]] DWORD ReadFields(const Field<Unsigned>&... fields) const {
        DWORD error = ERROR_SUCCESS;
        static_cast<void>((((error = ReadLittleEndian(fields.offset, fields.value)) == ERROR_SUCCESS) && ...));
        return error;
    }

    // Reads fields of the structure of count bytes at offset, which must lie wholly in the view.
    template <typename... Unsigned>
    [[nodiscard]] DWORD ReadStructure(std::uint64_t offset, std::uint64_t count,
                                      const Field<Unsigned>&... fields) const {
        ByteReader structure = *this;
        if (!Slice(offset, count, &structure)) {
            return ERROR_INVALID_DATA;
        }
        return structure.ReadFields(fields...);
    }

private:
    template <typename Unsigned>
    DWORD ReadLittleEndian(std::uint64_t offset, Unsigned* value) const {
        std::byte bytes[sizeof(Unsigned)]{};
        if (const DWORD error = Read(offset, bytes); error != ERROR_SUCCESS) {
            return error;
        }
        Unsigned result = 0;
        for (std::size_t index = 0; index < sizeof(Unsigned); ++index) {
            result = static_cast<Unsigned>(result |
                                           static_cast<Unsigned>(static_cast<Unsigned>(bytes[index]) << (8 * index)));
        }
        *value = result;
        return ERROR_SUCCESS;
    }

    ImageSource* image_;
    std::uint64_t start_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace quorsel::platform
