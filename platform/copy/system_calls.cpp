// The copy's system calls as the kernel answers them.
#include "platform/copy/system_calls.h"

#include <linux/fs.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorsel::platform::copy {
namespace {

int OpenAt(int directory_fd, const char* name, int flags, mode_t mode) {
    return ::openat(directory_fd, name, flags, mode);
}

int Clone(int target_fd, int source_fd) { return ::ioctl(target_fd, FICLONE, source_fd); }

ssize_t CopyFileRange(int source_fd, loff_t* source_offset, int target_fd, loff_t* target_offset, std::size_t length,
                      unsigned int flags) {
    return ::copy_file_range(source_fd, source_offset, target_fd, target_offset, length, flags);
}

}  // namespace

const SystemCalls kRealSystemCalls = {
    .openat = OpenAt,
    .fstatat = ::fstatat,
    .statx = ::statx,
    .linkat = ::linkat,
    .renameat2 = ::renameat2,
    .unlinkat = ::unlinkat,
    .flock = ::flock,
    .clone = Clone,
    .copy_file_range = CopyFileRange,
    .lseek = ::lseek,
    .fork = ::fork,
};

SystemCalls system_calls = kRealSystemCalls;

}  // namespace quorsel::platform::copy
