// Positioned reads for the image readers: from memory, from a regular file, and through read windows.
#include "platform/version/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/last_error.h"
#include "platform/version/range_holds.h"

// The build's _FILE_OFFSET_BITS=64: every position and size of a file fits an off_t.
static_assert(sizeof(off_t) == sizeof(std::int64_t));

namespace quorsel::platform {

DWORD MemoryImageSource::ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::size_t* bytes_read) {
    *bytes_read = 0;
    if (offset >= bytes_.size()) {
        return ERROR_SUCCESS;
    }
    const auto available = bytes_.subspan(static_cast<std::size_t>(offset));
    *bytes_read = std::min(buffer.size(), available.size());
    std::copy_n(available.begin(), *bytes_read, buffer.begin());
    return ERROR_SUCCESS;
}

DWORD FileImageSource::ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::size_t* bytes_read) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t position = offset + done;
        if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            break;
        }
        const ssize_t got =
            ::pread(fd_.Get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(position));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ErrorCodeFromErrno(errno);
        }
        if (got == 0) {
            break;  // the file ends here, perhaps cut short since it was opened
        }
        done += static_cast<std::size_t>(got);
    }
    *bytes_read = done;
    return ERROR_SUCCESS;
}

namespace {

FileStamp StampOf(const struct stat& status) {
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.written_seconds = status.st_mtim.tv_sec;
    stamp.written_nanoseconds = status.st_mtim.tv_nsec;
    stamp.changed_seconds = status.st_ctim.tv_sec;
    stamp.changed_nanoseconds = status.st_ctim.tv_nsec;
    return stamp;
}

}  // namespace

DWORD StampFile(const char* path, FileStamp* stamp) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    *stamp = StampOf(status);
    return ERROR_SUCCESS;
}

DWORD OpenImageFile(const char* path, FileImageSource* file) {
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting; they are refused below.
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen()) {
        return ErrorCodeFromErrno(errno);
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!S_ISREG(status.st_mode)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    *file = FileImageSource(std::move(fd), StampOf(status));
    return ERROR_SUCCESS;
}

ReadWindows::Window* ReadWindows::Find(std::uint64_t offset, std::size_t count) {
    for (Window& window : windows_) {
        if (window.last_use != 0 && offset >= window.offset && RangeHolds(window.size, offset - window.offset, count)) {
            return &window;
        }
    }
    return nullptr;
}

// Loads the least recently used window from a little before offset, up to the size the image had
// when it was opened, so that no read asks past its end; from a file cut short since then the
// load comes back shorter, and the window ends where the file does.
DWORD ReadWindows::Load(std::uint64_t read_offset, std::size_t count, Window** loaded) {
    // Without the lead where the read that missed would not fit in the window after it.
    const std::uint64_t lead = read_offset % kReadWindowLead;
    const std::uint64_t offset = lead + count <= kReadWindowBytes ? read_offset - lead : read_offset;
    Window* oldest = windows_.data();
    for (Window& window : windows_) {
        if (window.last_use < oldest->last_use) {
            oldest = &window;
        }
    }
    oldest->last_use = 0;
    const std::uint64_t size = backing_.Size();
    const std::size_t wanted =
        offset < size ? static_cast<std::size_t>(std::min<std::uint64_t>(kReadWindowBytes, size - offset)) : 0;
    std::size_t size_loaded = 0;
    if (wanted > 0) {
        if (const DWORD error = backing_.ReadAt(offset, BytesOf(*oldest).first(wanted), &size_loaded);
            error != ERROR_SUCCESS) {
            return error;
        }
    }
    oldest->offset = offset;
    oldest->size = size_loaded;
    *loaded = oldest;
    return ERROR_SUCCESS;
}

DWORD ReadWindows::ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::size_t* bytes_read) {
    *bytes_read = 0;
    if (buffer.empty()) {
        return ERROR_SUCCESS;
    }
    if (buffer.size() > kReadWindowBytes) {
        return backing_.ReadAt(offset, buffer, bytes_read);
    }
    Window* window = Find(offset, buffer.size());
    if (window == nullptr) {
        if (const DWORD error = Load(offset, buffer.size(), &window); error != ERROR_SUCCESS) {
            return error;
        }
    }
    window->last_use = ++uses_;
    // A window loaded from before offset may end before it, where the file was cut short.
    const auto held = BytesOf(*window)
                          .first(window->size)
                          .subspan(std::min(static_cast<std::size_t>(offset - window->offset), window->size));
    *bytes_read = std::min(buffer.size(), held.size());
    std::copy_n(held.begin(), *bytes_read, buffer.begin());
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform
