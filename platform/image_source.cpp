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

DWORD ReadFromFile(const void* context, std::uint64_t offset, std::span<std::byte> buffer,
                   std::size_t* bytes_read) {
    const int fd = static_cast<const UniqueFd*>(context)->Get();
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t position = offset + done;
        if (position > static_cast<std::uint64_t>(INT64_MAX)) {
            break;
        }
        const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                    static_cast<off_t>(position));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ErrorCodeFromErrno(errno);
        }
        if (got == 0) {
            break;  // the file ends here, perhaps truncated since it was measured
        }
        done += static_cast<std::size_t>(got);
    }
    *bytes_read = done;
    return ERROR_SUCCESS;
}

DWORD ReadFromMemory(const void* context, std::uint64_t offset, std::span<std::byte> buffer,
                     std::size_t* bytes_read) {
    const auto& bytes = *static_cast<const std::span<const std::byte>*>(context);
    *bytes_read = 0;
    if (offset >= bytes.size()) {
        return ERROR_SUCCESS;
    }
    const std::size_t start = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(buffer.size(), bytes.size() - start);
    if (count > 0) {
        std::memcpy(buffer.data(), bytes.data() + start, count);
    }
    *bytes_read = count;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD ReadExactly(const ImageSource& image, std::uint64_t offset, std::span<std::byte> buffer) {
    std::size_t bytes_read = 0;
    const DWORD error = image.read_at(image.context, offset, buffer, &bytes_read);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    return bytes_read == buffer.size() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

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
    if (::fstat(fd.Get(), &status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!S_ISREG(status.st_mode)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    file->fd = std::move(fd);
    file->source = ImageSource{static_cast<std::uint64_t>(status.st_size), &file->fd, &ReadFromFile};
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform
