// The last error of each thread and the errno-to-code table.
#include "platform/last_error.h"

#include <cerrno>

namespace quorsel::platform {
namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

struct ErrnoMapping {
    int errno_value;
    DWORD code;
};

constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    // A lease another process holds, or a mandatory lock (EWOULDBLOCK is the same value).
    {EAGAIN, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    // A size, a time or a number of the file that the caller's type cannot hold: the platform's
    // code for a result too large for its width, not a failing device.
    {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
    {EIO, ERROR_IO_DEVICE},
    {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

}  // namespace

void SetLastError(DWORD code) { last_error = code; }

DWORD ErrorCodeFromErrno(int errno_value) {
    for (const ErrnoMapping& mapping : kErrnoMappings) {
        if (mapping.errno_value == errno_value) {
            return mapping.code;
        }
    }
    return ERROR_GEN_FAILURE;
}

void SetLastErrorFromErrno(int errno_value) { SetLastError(ErrorCodeFromErrno(errno_value)); }

}  // namespace quorsel::platform

DWORD GetLastError() { return quorsel::platform::last_error; }

void SetLastError(DWORD dwErrCode) { quorsel::platform::SetLastError(dwErrCode); }
