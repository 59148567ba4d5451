// The system calls of the copy, through one table that a test may change, so that it can fail a
// call or run another writer's action between two of them; the real calls by default.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace quorsel::platform::copy {

// Each entry takes the arguments of the call it is named after and answers as it does: a result,
// or -1 with errno set. clone is ioctl(target_fd, FICLONE, source_fd).
struct SystemCalls {
    int (*openat)(int directory_fd, const char* name, int flags, mode_t mode);
    int (*fstatat)(int directory_fd, const char* name, struct stat* status, int flags);
    int (*statx)(int directory_fd, const char* name, int flags, unsigned int mask, struct statx* status);
    int (*linkat)(int old_directory_fd, const char* old_name, int new_directory_fd, const char* new_name, int flags);
    int (*renameat2)(int old_directory_fd, const char* old_name, int new_directory_fd, const char* new_name,
                     unsigned int flags);
    int (*unlinkat)(int directory_fd, const char* name, int flags);
    int (*flock)(int fd, int operation);
    int (*clone)(int target_fd, int source_fd);
    ssize_t (*copy_file_range)(int source_fd, loff_t* source_offset, int target_fd, loff_t* target_offset,
                               std::size_t length, unsigned int flags);
    off_t (*lseek)(int fd, off_t offset, int whence);
    pid_t (*fork)();
};

// The calls that the kernel answers.
extern const SystemCalls kRealSystemCalls;

// The table the copy calls through. The process that takes a name back after a SIGKILL calls the
// kernel directly: whatever a test puts here stays in the process that it runs in.
extern SystemCalls system_calls;

}  // namespace quorsel::platform::copy
