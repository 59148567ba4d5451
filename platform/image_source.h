// Where the PE reader gets its bytes from: positioned reads of a regular file, or of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace quorsel::platform {

// A read-only view of an image of a known size. ReadAt fills as much of the buffer as the
// image holds at that offset and reports how much; 0 bytes means the offset is at or past the end.
struct ImageSource {
    std::uint64_t size = 0;
    const void* context = nullptr;
    DWORD (*read_at)(const void* context, std::uint64_t offset, std::span<std::byte> buffer,
                     std::size_t* bytes_read) = nullptr;
};

// Reads exactly buffer.size() bytes at offset; ERROR_INVALID_DATA when the image holds fewer.
DWORD ReadExactly(const ImageSource& image, std::uint64_t offset, std::span<std::byte> buffer);

ImageSource MemoryImageSource(const std::span<const std::byte>* bytes);

// An open regular file to read an image from. Its source points at its own descriptor, so it
// stays where it was opened.
struct ImageFile {
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    UniqueFd fd;
    ImageSource source;
};

// Opens path for reading without blocking; anything but a regular file fails at once.
DWORD OpenImageFile(const char* path, ImageFile* file);

}  // namespace quorsel::platform
