// The file services: attributes and last-write times from stat, and the order of file times.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_time.h"
#include "platform/last_error.h"
#include "platform/quorsel_services.h"
#include "platform/read_only.h"
#include "platform/win32.h"

// The build's _FILE_OFFSET_BITS=64 and _TIME_BITS=64: stat gives every file's size and time, and
// fails with EOVERFLOW for none.
static_assert(sizeof(off_t) == sizeof(std::int64_t) && sizeof(time_t) == sizeof(std::int64_t));

namespace {

using quorsel::platform::FileTimeFromUnix;
using quorsel::platform::IsReadOnly;
using quorsel::platform::SetLastErrorFromErrno;

FILETIME FileTimeFromStatx(const struct statx_timestamp& timestamp) {
    return FileTimeFromUnix(timestamp.tv_sec, timestamp.tv_nsec);
}

// Builds the attributes bit by bit from the whole mode, type bits included. FILE_ATTRIBUTE_NORMAL
// is returned only when no other bit is set, as for a writable regular file.
DWORD AttributesFromMode(std::uint32_t mode) {
    DWORD attributes = 0;
    if (S_ISDIR(mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if (IsReadOnly(static_cast<mode_t>(mode))) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

// stat follows links, so a link reports its target's attributes, and a dangling one fails;
// FindFirstFileA describes the link itself instead.
DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat status {};
    if (::stat(lpFileName, &status) != 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesFromMode(status.st_mode);
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    if (lpFileName == nullptr || lpFileInformation == nullptr || fInfoLevelId != GetFileExInfoStandard) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // statx rather than stat, since struct stat carries no birth time on Linux.
    struct statx status {};
    constexpr unsigned int kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME;
    // Flags of 0 follow a final link, as stat does. The caller's structure is written only after
    // this succeeds, so a failure leaves it untouched.
    if (::statx(AT_FDCWD, lpFileName, 0, kWanted, &status) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    data->dwFileAttributes = AttributesFromMode(status.stx_mode);
    // Set before the creation time, which may fall back on it.
    data->ftLastWriteTime = FileTimeFromStatx(status.stx_mtime);
    data->ftLastAccessTime = FileTimeFromStatx(status.stx_atime);
    // Where the file system keeps no birth time, the last-write time is the nearest there is.
    data->ftCreationTime =
        (status.stx_mask & STATX_BTIME) != 0 ? FileTimeFromStatx(status.stx_btime) : data->ftLastWriteTime;
    // A directory's own st_size depends on the file system, so 0 is reported.
    const std::uint64_t size = S_ISDIR(status.stx_mode) ? 0 : status.stx_size;
    // The size is split into two 32-bit halves: 5 GiB, 0x140000000, gives high 1 and low
    // 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    return TRUE;
}

// Both pointers must be non-null. The order comes from comparing the joined 64-bit ticks, not from
// subtracting them, as a difference may not fit a LONG.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    const std::uint64_t first = FileTimeTicks(*lpFileTime1);
    const std::uint64_t second = FileTimeTicks(*lpFileTime2);
    if (first < second) {
        return -1;
    }
    return first > second ? 1 : 0;
}
