// Positioned reads for the PE reader, from a file descriptor or from memory.
#include "platform/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/last_error.h"

namespace quorsel::platform {
namespace {

// Serves positioned reads through one function shape, so that a caller holding an ImageSource need
// not know whether a file, memory or a set of cached windows lies behind it. A read past the end
// is a success with fewer bytes, and ReadExactly turns that shortfall into an error. OpenImageFile
// builds a source over a descriptor; ResetReadWindows, then WindowedImageSource, put the windows
// in front of another source. Sources hold bare pointers to their context, which must stay in
// place while they are used.
DWORD ReadFromFile(const void* context, std::uint64_t offset, std::span<std::byte> buffer,
                   std::size_t* bytes_read) {
    const int fd = static_cast<const UniqueFd*>(context)->Get();
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t position = offset + done;
        // No file offset goes beyond INT64_MAX, so such a position counts as the end, and the cast
        // to off_t below keeps its value.
        if (position > static_cast<std::uint64_t>(INT64_MAX)) {
            break;
        }
        const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                    static_cast<off_t>(position));
        if (got < 0) {
            // A signal came before any byte was read; the same position is tried again.
            if (errno == EINTR) {
                continue;
            }
            // bytes_read is left unwritten here, even if earlier passes filled part of the buffer.
            return ErrorCodeFromErrno(errno);
        }
        if (got == 0) {
            break;  // the file ends here, perhaps truncated since it was measured
        }
        // pread may return less than was asked, so the loop goes on from the new position until
        // the buffer is full or the file ends.
        done += static_cast<std::size_t>(got);
    }
    *bytes_read = done;
    return ERROR_SUCCESS;
}

DWORD ReadFromMemory(const void* context, std::uint64_t offset, std::span<std::byte> buffer,
                     std::size_t* bytes_read) {
    const auto& bytes = *static_cast<const std::span<const std::byte>*>(context);
    *bytes_read = 0;
    // This also keeps the subtraction below from wrapping and the offset within size_t.
    if (offset >= bytes.size()) {
        return ERROR_SUCCESS;
    }
    const std::size_t start = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(buffer.size(), bytes.size() - start);
    // An empty buffer may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (count > 0) {
        std::memcpy(buffer.data(), bytes.data() + start, count);
    }
    *bytes_read = count;
    return ERROR_SUCCESS;
}

// True if the whole range lies in the window; a partial overlap is a miss. Subtracting instead of
// adding avoids overflow at large offsets. With a window at 4096 of size 4096, an 8-byte read at
// 8188 starts 4092 bytes in, where 4 are left, so it misses.
bool WindowHolds(const ReadWindow& window, std::uint64_t offset, std::size_t count) {
    return window.last_use != 0 && offset >= window.offset && offset - window.offset <= window.size &&
           count <= window.size - (offset - window.offset);
}

// An empty window has last_use 0, below that of any window in use, so empty ones are taken before
// a loaded one is evicted.
ReadWindow& WindowToLoad(ReadWindows& windows) {
    ReadWindow* oldest = windows.windows.data();
    for (ReadWindow& window : windows.windows) {
        if (window.last_use < oldest->last_use) {
            oldest = &window;
        }
    }
    return *oldest;
}

DWORD ReadThroughWindows(const void* context, std::uint64_t offset, std::span<std::byte> buffer,
                         std::size_t* bytes_read) {
    // The windows change as they are read through; the source's context is const only so that
    // every source can share one shape.
    auto& windows = *const_cast<ReadWindows*>(static_cast<const ReadWindows*>(context));
    *bytes_read = 0;
    // Answered before the lookup, so an empty read neither evicts a window nor fails when there is
    // no backing.
    if (buffer.empty()) {
        return ERROR_SUCCESS;
    }
    ReadWindow* found = nullptr;
    for (ReadWindow& window : windows.windows) {
        if (WindowHolds(window, offset, buffer.size())) {
            found = &window;
            break;
        }
    }
    if (found == nullptr) {
        if (windows.backing.read_at == nullptr) {
            return ERROR_INVALID_DATA;  // only what the windows hold can be read
        }
        // A read too large for a window goes straight to the backing and leaves the windows as
        // they were.
        if (buffer.size() > kReadWindowBytes) {
            return windows.backing.read_at(windows.backing.context, offset, buffer, bytes_read);
        }
        // Up to the size the image had when it was opened, so that no read asks past its end;
        // from a file cut short since then the load comes back shorter, and the window ends
        // where the file does.
        ReadWindow& window = WindowToLoad(windows);
        // Marked empty before the load, because a failed read may have overwritten some of the
        // bytes while offset and size still describe the old contents.
        window.last_use = 0;
        const std::uint64_t size = windows.backing.size;
        // For an image of 5000 bytes, a miss at 4096 loads min(4096, 904) = 904 bytes; at or past
        // the end nothing is loaded.
        const std::size_t wanted =
            offset < size ? static_cast<std::size_t>(std::min<std::uint64_t>(kReadWindowBytes, size - offset)) : 0;
        std::size_t loaded = 0;
        if (wanted > 0) {
            const DWORD error = windows.backing.read_at(windows.backing.context, offset,
                                                        std::span(window.bytes).first(wanted), &loaded);
            if (error != ERROR_SUCCESS) {
                return error;
            }
        }
        window.offset = offset;
        window.size = loaded;
        found = &window;
    }
    // Incremented first, so that the first use is 1 and a window in use is not mistaken for an
    // empty one.
    found->last_use = ++windows.uses;
    const std::size_t start = static_cast<std::size_t>(offset - found->offset);
    // A hit holds the whole request, but a window just loaded near the end may hold less; the
    // count then tells the caller how much there was.
    const std::size_t count = std::min(buffer.size(), found->size - start);
    std::copy_n(found->bytes.begin() + static_cast<std::ptrdiff_t>(start), count, buffer.begin());
    *bytes_read = count;
    return ERROR_SUCCESS;
}

FileIdentity IdentityFromStatus(const struct stat& status) {
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),  static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::uint64_t>(status.st_size), status.st_ctim.tv_sec,
                        status.st_ctim.tv_nsec,                      status.st_mtim.tv_sec,
                        status.st_mtim.tv_nsec};
}

}  // namespace

// A short read is no error to read_at, so the count has to be compared as well.
DWORD ReadExactly(const ImageSource& image, std::uint64_t offset, std::span<std::byte> buffer) {
    std::size_t bytes_read = 0;
    const DWORD error = image.read_at(image.context, offset, buffer, &bytes_read);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    return bytes_read == buffer.size() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// The source keeps the pointer to the span itself, not a copy, so both the span and its bytes must
// outlive the source.
ImageSource MemoryImageSource(const std::span<const std::byte>* bytes) {
    return ImageSource{bytes->size(), bytes, &ReadFromMemory};
}

DWORD OpenImageFile(const char* path, ImageFile* file) {
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting; they are refused below.
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen()) {
        return ErrorCodeFromErrno(errno);
    }
    struct stat status {};
    // Asked of the descriptor, not the path, so that the type, size and identity belong to the
    // file that was opened even if the path is replaced meanwhile.
    if (::fstat(fd.Get(), &status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!S_ISREG(status.st_mode)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    // The caller's file is changed only once every check has passed.
    file->fd = std::move(fd);
    // The context must be the descriptor's final place in file; the local fd ends with this
    // function.
    file->source = ImageSource{static_cast<std::uint64_t>(status.st_size), &file->fd, &ReadFromFile};
    file->identity = IdentityFromStatus(status);
    return ERROR_SUCCESS;
}

// Like the open in OpenImageFile, stat follows symbolic links, so the two identities can be
// compared. The file's type is not checked here.
DWORD ReadFileIdentity(const char* path, FileIdentity* identity) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    *identity = IdentityFromStatus(status);
    return ERROR_SUCCESS;
}

// Clearing last_use is enough to empty a window: its old bytes and offset are ignored until the
// next load replaces them.
void ResetReadWindows(ReadWindows* windows, const ImageSource& backing) {
    windows->backing = backing;
    windows->uses = 0;
    for (ReadWindow& window : windows->windows) {
        window.last_use = 0;
    }
}

// The size is copied from the backing now, so call this after ResetReadWindows, and again after
// each later reset.
ImageSource WindowedImageSource(ReadWindows* windows) {
    return ImageSource{windows->backing.size, windows, &ReadThroughWindows};
}

}  // namespace quorsel::platform
