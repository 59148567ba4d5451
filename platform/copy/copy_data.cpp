// The bytes of the copy, and the source's stillness while they are copied.
#include "platform/copy/copy_data.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>

#include "platform/copy/fall_backs.h"
#include "platform/copy/system_calls.h"
#include "platform/last_error.h"
#include "platform/signal_hold.h"

namespace quorsel::platform::copy {
namespace {

using quorsel::platform::ErrorCodeFromErrno;
using quorsel::platform::SignalHold;

// The permission bits alone: a set-user-ID or set-group-ID bit would hand the source owner's
// rights to whoever owns the copy.
constexpr mode_t kPermissionBits = 0777;
constexpr std::size_t kPlainCopyBufferBytes = std::size_t{1} << 20;
constexpr std::size_t kRangeCopyChunkBytes = std::size_t{1} << 30;
constexpr off_t kDefaultBlockBytes = 4096;
// A write past a file-size limit fails with EFBIG instead of ending the process.
constexpr std::array<int, 1> kFileSizeSignal = {SIGXFSZ};

// The plain way, through a buffer allocated once for the whole copy: a failed allocation is
// reported, never thrown.
// Taken from malloc rather than nothrow new, which in GCC 12's C++ runtime throws and catches
// std::bad_alloc inside, and aborts where no memory is left for the exception itself.
struct FreeCopyBuffer {
    void operator()(char* bytes) const { std::free(bytes); }
};
struct PlainCopyBuffer {
    std::unique_ptr<char, FreeCopyBuffer> bytes;
};

DWORD WriteAllAt(int fd, const char* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = system_calls.pwrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? ErrorCodeFromErrno(errno) : ERROR_DISK_FULL;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return ERROR_SUCCESS;
}

// Where the source's data was found to end: at its size, or earlier where a read ran out first.
struct SourceEnd {
    off_t offset = 0;
    bool before_size = false;
};

// Writes what was read at offset; with hole_block_bytes, block by block, leaving each block of
// zeros a hole (the copy's size, set at the end, covers it).
DWORD WriteRead(int target_fd, std::span<const char> read, off_t offset, off_t hole_block_bytes) {
    if (hole_block_bytes <= 0) {
        return WriteAllAt(target_fd, read.data(), read.size(), offset);
    }
    const auto block = static_cast<std::size_t>(hole_block_bytes);
    for (std::size_t start = 0; start < read.size(); start += block) {
        const std::span<const char> piece = read.subspan(start, std::min(block, read.size() - start));
        if (std::all_of(piece.begin(), piece.end(), [](char byte) { return byte == 0; })) {
            continue;
        }
        if (const DWORD error = WriteAllAt(target_fd, piece.data(), piece.size(), offset + static_cast<off_t>(start));
            error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

// Copies [offset, end) through the buffer; a read that runs out first marks where the data ended.
DWORD CopyRangeWithReadWrite(int source_fd, int target_fd, off_t offset, off_t end, off_t hole_block_bytes,
                             PlainCopyBuffer* buffer, SourceEnd* source_end) {
    if (offset < end && !buffer->bytes) {
        buffer->bytes.reset(static_cast<char*>(std::malloc(kPlainCopyBufferBytes)));
    }
    if (offset < end && !buffer->bytes) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    while (offset < end) {
        const auto wanted = static_cast<std::size_t>(std::min(end - offset, static_cast<off_t>(kPlainCopyBufferBytes)));
        const ssize_t got = system_calls.pread(source_fd, buffer->bytes.get(), wanted, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ErrorCodeFromErrno(errno);
        }
        if (got == 0) {
            source_end->offset = offset;
            source_end->before_size = true;
            return ERROR_SUCCESS;
        }
        const std::span<const char> read(buffer->bytes.get(), static_cast<std::size_t>(got));
        if (const DWORD error = WriteRead(target_fd, read, offset, hole_block_bytes); error != ERROR_SUCCESS) {
            return error;
        }
        offset += got;
    }
    return ERROR_SUCCESS;
}

// One run of the source's data, [offset, end), to the same place in the copy: in the kernel
// where it can, else through the buffer.
DWORD CopyRange(int source_fd, int target_fd, off_t offset, off_t end, bool* range_copy_works, PlainCopyBuffer* buffer,
                SourceEnd* source_end) {
    while (*range_copy_works && offset < end) {
        loff_t source_offset = offset;
        loff_t target_offset = offset;
        const auto wanted = static_cast<std::size_t>(std::min(end - offset, static_cast<off_t>(kRangeCopyChunkBytes)));
        const ssize_t copied =
            system_calls.copy_file_range(source_fd, &source_offset, target_fd, &target_offset, wanted, 0);
        if (copied > 0) {
            offset += copied;
            continue;
        }
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        // Some file systems copy nothing and say so with success; the buffer reads what they hold.
        if (copied < 0 && !IsUnsupportedRangeCopy(errno)) {
            return ErrorCodeFromErrno(errno);
        }
        *range_copy_works = false;
    }
    return CopyRangeWithReadWrite(source_fd, target_fd, offset, end, 0, buffer, source_end);
}

// Whether a file that a hole search calls all data holds fewer blocks on disk than its size: it
// has holes that the file system does not report.
bool HasUnreportedHoles(const struct stat& status) {
    constexpr off_t kBlockUnitBytes = 512;  // the unit of st_blocks
    return status.st_blocks >= 0 && status.st_blocks < status.st_size / kBlockUnitBytes;
}

// The unit in which zeros are left holes: the file system's block.
off_t HoleBlockBytes(const struct stat& status) {
    return status.st_blksize > 0 ? static_cast<off_t>(status.st_blksize) : kDefaultBlockBytes;
}

// The next run of data at or after offset, and where it ends: [data, hole), cut at size; empty
// where nothing but a hole follows.
struct DataRun {
    off_t data = 0;
    off_t hole = 0;
};

DWORD FindDataRun(int source_fd, off_t offset, off_t size, DataRun* run) {
    const off_t data = system_calls.lseek(source_fd, offset, SEEK_DATA);
    const off_t hole = data < 0 ? data : system_calls.lseek(source_fd, data, SEEK_HOLE);
    if (hole < 0 && errno == ENXIO) {
        *run = {size, size};
        return ERROR_SUCCESS;
    }
    if (hole < 0 && !LacksHoleSearch(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    // A file system that cannot tell: all of it is data.
    *run = hole < 0 ? DataRun{offset, size} : DataRun{data, std::min(hole, size)};
    return ERROR_SUCCESS;
}

// The bytes, with the kernel's help where it can: a shared-extent clone, else the source's data
// runs alone, so that its holes stay holes, then whatever reading finds past the size it stated
// (a pseudo file's stated size says nothing of its contents), and the copy's size set last, to
// where the data ended. Nothing is written at or past the source's size unless it is read there,
// so that a file-size limit that the source fits lets the copy fit.
DWORD CopyBytes(int source_fd, const struct stat& source_status, int target_fd, SourceEnd* source_end) {
    const off_t source_size = source_status.st_size;
    source_end->offset = source_size;
    if (system_calls.ficlone(target_fd, source_fd) == 0) {
        return ERROR_SUCCESS;
    }
    bool range_copy_works = true;
    PlainCopyBuffer buffer;
    off_t hole_block_bytes = 0;
    for (off_t offset = 0; offset < source_size && !source_end->before_size;) {
        DataRun run;
        if (const DWORD error = FindDataRun(source_fd, offset, source_size, &run); error != ERROR_SUCCESS) {
            return error;
        }
        if (run.data >= run.hole) {
            break;  // nothing but a hole from here on, or the source grew shorter
        }
        const off_t data = run.data;
        const off_t hole = run.hole;
        if (data == 0 && hole == source_size && HasUnreportedHoles(source_status)) {
            hole_block_bytes = HoleBlockBytes(source_status);
        }
        const DWORD error =
            hole_block_bytes > 0
                ? CopyRangeWithReadWrite(source_fd, target_fd, data, hole, hole_block_bytes, &buffer, source_end)
                : CopyRange(source_fd, target_fd, data, hole, &range_copy_works, &buffer, source_end);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        offset = hole;
    }
    if (!source_end->before_size) {
        if (const DWORD error = CopyRangeWithReadWrite(source_fd, target_fd, source_size,
                                                       std::numeric_limits<off_t>::max(), 0, &buffer, source_end);
            error != ERROR_SUCCESS) {
            return error;
        }
        source_end->before_size = source_end->offset < source_size;
    }
    return system_calls.ftruncate(target_fd, source_end->offset) == 0 ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
}

bool SameTime(const timespec& first, const timespec& second) {
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

// Whether the copy holds the source as it was from start to end: the same size and times, and
// data that ran to its size. A pseudo file, which holds no blocks and whose stated size says
// nothing, may end before it; a real file cannot without its size or times changing.
DWORD CheckSourceHeldStill(int source_fd, const struct stat& at_start, const SourceEnd& source_end) {
    struct stat at_end {};
    if (system_calls.fstat(source_fd, &at_end) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    const bool unchanged = at_end.st_size == at_start.st_size && SameTime(at_end.st_mtim, at_start.st_mtim) &&
                           SameTime(at_end.st_ctim, at_start.st_ctim);
    const bool ended_where_stated = !source_end.before_size || (at_start.st_blocks == 0 && at_end.st_blocks == 0);
    return unchanged && ended_where_stated ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

// The old target's owner and group where the caller may give them (root, or their owner; not an
// owner that a user namespace does not map, which fails with EINVAL), the
// source's permission bits and times, then the whole file on disk before it takes the target's
// place. The owner goes first: changing it may clear permission bits.
DWORD FinishCopy(const struct stat& source_status, const struct stat* old_target, int fd) {
    if (old_target != nullptr && system_calls.fchown(fd, old_target->st_uid, old_target->st_gid) != 0 &&
        !OwnerNotGiven(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    const std::array<timespec, 2> times = {source_status.st_atim, source_status.st_mtim};
    if (system_calls.fchmod(fd, source_status.st_mode & kPermissionBits) != 0 ||
        system_calls.futimens(fd, times.data()) != 0 || system_calls.fsync(fd) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD WriteCopy(int source_fd, const struct stat& source_status, const struct stat* old_target, int fd) {
    const SignalHold hold(kFileSizeSignal, kFileSizeSignal);
    SourceEnd source_end;
    if (const DWORD error = CopyBytes(source_fd, source_status, fd, &source_end); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = CheckSourceHeldStill(source_fd, source_status, source_end); error != ERROR_SUCCESS) {
        return error;
    }
    return FinishCopy(source_status, old_target, fd);
}

}  // namespace quorsel::platform::copy
