// The copy's files opened by name, through the kernel, and opened again as the very file found.
#include "platform/copy/opened_files.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/copy/fall_backs.h"
#include "platform/copy/file_identity.h"
#include "platform/copy/names.h"
#include "platform/copy/system_calls.h"
#include "platform/last_error.h"

namespace quorsel::platform::copy {

using quorsel::platform::ErrorCodeFromErrno;

DWORD OpenRegularFile(int directory_fd, const char* name, UniqueFd* path_fd, struct stat* status) {
    // O_PATH yields a reference without opening the file itself, so a FIFO cannot block here and a
    // device's driver is not run before the type check below.
    path_fd->Reset(system_calls.openat(directory_fd, name, O_PATH | O_CLOEXEC, 0));
    if (!path_fd->IsOpen() || system_calls.fstat(path_fd->Get(), status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return S_ISREG(status->st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD Reopen(int directory_fd, const char* name, int path_fd, int flags, UniqueFd* fd) {
    constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The /proc link leads to the file behind path_fd, not to its name: for descriptor 5 it opens
    // /proc/self/fd/5, so a rename since the first open cannot bring in another file.
    fd->Reset(system_calls.open(DescriptorPath(path_fd).data(), flags | kOpenFlags, 0));
    if (fd->IsOpen()) {
        return ERROR_SUCCESS;
    }
    if (!NoProcToReopenThrough(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    // The name may lead elsewhere by now, so both descriptors are compared before success is
    // reported.
    fd->Reset(system_calls.openat(directory_fd, name, flags | kOpenFlags, 0));
    struct stat opened {};
    struct stat expected {};
    if (!fd->IsOpen() || system_calls.fstat(fd->Get(), &opened) != 0 || system_calls.fstat(path_fd, &expected) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    // On a mismatch fd still holds the other file, so it is usable only after ERROR_SUCCESS.
    return SameFile(opened, expected) ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

DWORD OpenSource(const char* source, UniqueFd* fd, struct stat* status) {
    UniqueFd path_fd;
    // The status comes from the reference, before the file is opened for reading.
    if (const DWORD error = OpenRegularFile(AT_FDCWD, source, &path_fd, status); error != ERROR_SUCCESS) {
        return error;
    }
    return Reopen(AT_FDCWD, source, path_fd.Get(), O_RDONLY, fd);
}

}  // namespace quorsel::platform::copy
