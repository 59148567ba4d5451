// Where the PE reader gets its bytes from: positioned reads of a regular file, or of memory.
#pragma once

#include <array>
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

// What tells that a file is still the one, with the same bytes, that was read before: writing
// to a file changes its size or its change time, and replacing it changes the inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t change_seconds = 0;
    std::int64_t change_nanoseconds = 0;
    std::int64_t modification_seconds = 0;
    std::int64_t modification_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// An open regular file to read an image from. Its source points at its own descriptor, so it
// stays where it was opened.
struct ImageFile {
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    UniqueFd fd;
    ImageSource source;
    FileIdentity identity;
};

// Opens path for reading without blocking; anything but a regular file fails at once.
DWORD OpenImageFile(const char* path, ImageFile* file);

// The identity of the file at path, without opening it.
DWORD ReadFileIdentity(const char* path, FileIdentity* identity);

constexpr std::size_t kReadWindowBytes = 4096;
// Enough for one version lookup: the headers, the three directories of the resource tree, the
// data entry and the version data, when each lies in a different part of the file.
constexpr std::size_t kReadWindowCount = 6;

struct ReadWindow {
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::uint64_t last_use = 0;  // 0 for a window that holds nothing
    std::array<std::byte, kReadWindowBytes> bytes{};
};

// Reads of an image through a few windows of a page each: a read inside a window costs no
// system call, and a read that misses, if it fits in a window, loads the least recently used
// window at its offset. The PE reader's reads come in clusters (the headers, each directory of
// the resource tree, the version data), so that a lookup costs one read per cluster, whatever
// the size of the file. With no read_at in backing, a read that misses fails, so that what the
// windows hold can be walked again without touching the file.
struct ReadWindows {
    ImageSource backing;
    std::array<ReadWindow, kReadWindowCount> windows{};
    std::uint64_t uses = 0;
};

// Empties the windows and sets what they read from.
void ResetReadWindows(ReadWindows* windows, const ImageSource& backing);

// A source of backing's size that reads through the windows; it points at them.
ImageSource WindowedImageSource(ReadWindows* windows);

}  // namespace quorsel::platform
