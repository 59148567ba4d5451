// Where the image readers get their bytes from: one interface, a size and positioned reads, with a
// regular file, bytes in memory, and read windows over either behind it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace quorsel::platform {

// An image of a known size, read at offsets. ReadAt fills as much of buffer as the image holds
// at offset and says how much in *bytes_read: fewer at its end, 0 at or past it.
class ImageSource {
public:
    ImageSource() = default;
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;
    virtual ~ImageSource() = default;

    [[nodiscard]] virtual std::uint64_t Size() const = 0;
    [[nodiscard]] virtual DWORD ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::size_t* bytes_read) = 0;

protected:
    ImageSource(ImageSource&&) = default;
    ImageSource& operator=(ImageSource&&) = default;
};

// Bytes in memory, which the source does not own.
class MemoryImageSource final : public ImageSource {
public:
    explicit MemoryImageSource(std::span<const std::byte> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::uint64_t Size() const override { return bytes_.size(); }
    [[nodiscard]] DWORD ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::size_t* bytes_read) override;

private:
    std::span<const std::byte> bytes_;
};

// Which file a path named and in which state, as stat tells it: the file (device, inode), its
// size and its last-write and last-change times. Equal stamps mean the same bytes, but for a
// write within the tick of the file system's clock that leaves the size as it was.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t written_seconds = 0;
    std::int64_t written_nanoseconds = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file that path names now.
DWORD StampFile(const char* path, FileStamp* stamp);

// An open regular file, of the size it had when it was opened; a file cut short since then
// reads short.
class FileImageSource final : public ImageSource {
public:
    FileImageSource() = default;
    FileImageSource(UniqueFd fd, const FileStamp& stamp) : fd_(std::move(fd)), stamp_(stamp) {}
    FileImageSource(FileImageSource&&) = default;
    FileImageSource& operator=(FileImageSource&&) = default;
    ~FileImageSource() override = default;

    [[nodiscard]] std::uint64_t Size() const override { return stamp_.size; }
    [[nodiscard]] DWORD ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::size_t* bytes_read) override;
    // The file's stamp when it was opened.
    [[nodiscard]] const FileStamp& Stamp() const { return stamp_; }

private:
    UniqueFd fd_;
    FileStamp stamp_;
};

// Opens path for reading without blocking; anything but a regular file fails at once.
DWORD OpenImageFile(const char* path, FileImageSource* file);

constexpr std::size_t kReadWindowBytes = 4096;
// Enough for one version lookup: the headers, the three directories of the resource tree, the
// data entry and the version data, when each lies in a different part of the file.
constexpr std::size_t kReadWindowCount = 6;
// A window starts at the missed read's offset rounded down to this; a version block is read
// first at its wType, then whole from its start.
constexpr std::uint64_t kReadWindowLead = 64;

// Reads of another source through a few windows of a page each: a read inside a window is
// served from it, and a read that misses, if it fits in a window, loads the least recently used
// window from a little before its offset (kReadWindowLead), so that a structure's start read
// after one of its fields is served too; a larger read goes straight through. The PE reader's reads come in
// clusters (the headers, each directory of the resource tree, the version data), so a lookup
// costs one read of the file per cluster, whatever the file's size. The windows live as long
// as one lookup: nothing is kept from one call of the services to the next.
class ReadWindows final : public ImageSource {
public:
    explicit ReadWindows(ImageSource& backing) : backing_(backing) {}

    [[nodiscard]] std::uint64_t Size() const override { return backing_.Size(); }
    [[nodiscard]] DWORD ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::size_t* bytes_read) override;

private:
    struct Window {
        std::uint64_t offset = 0;
        std::size_t size = 0;
        std::uint64_t last_use = 0;  // 0 for a window that holds nothing
    };

    Window* Find(std::uint64_t offset, std::size_t count);
    DWORD Load(std::uint64_t read_offset, std::size_t count, Window** loaded);
    std::span<std::byte, kReadWindowBytes> BytesOf(const Window& window) {
        return bytes_[static_cast<std::size_t>(&window - windows_.data())];
    }

    ImageSource& backing_;
    std::array<Window, kReadWindowCount> windows_{};
    std::uint64_t uses_ = 0;
    // The windows' bytes, apart from their descriptions and left unset: they are read only as
    // far as a load filled them, and the pages of the stack that no load reaches stay untouched.
    std::array<std::array<std::byte, kReadWindowBytes>, kReadWindowCount>
        bytes_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
};

// Runs read (a function of ImageSource&) over image through fresh read windows.
template <typename Read>
DWORD ReadImage(ImageSource& image, const Read& read) {
    ReadWindows windows(image);
    return read(windows);
}

// Opens path and runs read over it as ReadImage does; the file closes before this returns.
template <typename Read>
DWORD ReadImageFile(const char* path, const Read& read) {
    FileImageSource file;
    if (const DWORD error = OpenImageFile(path, &file); error != ERROR_SUCCESS) {
        return error;
    }
    return ReadImage(file, read);
}

}  // namespace quorsel::platform
