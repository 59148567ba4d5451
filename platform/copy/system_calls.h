// The system calls of the copy, through one table that a test may change, so that it can fail a
// call or run another writer's action between two of them; the real calls by default.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

// Every call that the copy's process makes, written once: its result type, its name, its
// parameters, its arguments, and the argument that tells one use of it from another (its flags,
// or 0). Each takes the arguments of the call it is named after and answers as it does: a result,
// or -1 with errno set. ficlone is ioctl(target_fd, FICLONE, source_fd). A new call is one line.
// The calls left out are said where they are made: the signal handler's, and the closing of
// descriptors and the end of the watching process. A seam that tells calls apart by their names
// reads each call's first text argument as the name or path it works on, and its second as the
// new name of a link or rename: every call here takes its texts in that order.
#define QUORSEL_COPY_SYSTEM_CALLS(X)                                                                                \
    X(int, open, (const char* path, int flags, mode_t mode), (path, flags, mode), flags)                            \
    X(int, openat, (int directory_fd, const char* name, int flags, mode_t mode), (directory_fd, name, flags, mode), \
      flags)                                                                                                        \
    X(int, stat, (const char* path, struct stat* status), (path, status), 0)                                        \
    X(int, fstat, (int fd, struct stat* status), (fd, status), 0)                                                   \
    X(int, fstatat, (int directory_fd, const char* name, struct stat* status, int flags),                           \
      (directory_fd, name, status, flags), flags)                                                                   \
    X(int, fstatfs, (int fd, struct statfs* status), (fd, status), 0)                                               \
    X(int, statx, (int directory_fd, const char* name, int flags, unsigned int mask, struct statx* status),         \
      (directory_fd, name, flags, mask, status), flags)                                                             \
    X(int, faccessat, (int directory_fd, const char* name, int mode, int flags), (directory_fd, name, mode, flags), \
      flags)                                                                                                        \
    X(ssize_t, readlinkat, (int directory_fd, const char* name, char* text, std::size_t size),                      \
      (directory_fd, name, text, size), 0)                                                                          \
    X(int, linkat,                                                                                                  \
      (int old_directory_fd, const char* old_name, int new_directory_fd, const char* new_name, int flags),          \
      (old_directory_fd, old_name, new_directory_fd, new_name, flags), flags)                                       \
    X(int, renameat2,                                                                                               \
      (int old_directory_fd, const char* old_name, int new_directory_fd, const char* new_name, unsigned int flags), \
      (old_directory_fd, old_name, new_directory_fd, new_name, flags), flags)                                       \
    X(int, unlinkat, (int directory_fd, const char* name, int flags), (directory_fd, name, flags), flags)           \
    X(int, flock, (int fd, int operation), (fd, operation), operation)                                              \
    X(int, ficlone, (int target_fd, int source_fd), (target_fd, source_fd), 0)                                      \
    X(ssize_t, copy_file_range,                                                                                     \
      (int source_fd, loff_t* source_offset, int target_fd, loff_t* target_offset, std::size_t length,              \
       unsigned int flags),                                                                                         \
      (source_fd, source_offset, target_fd, target_offset, length, flags), flags)                                   \
    X(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence), whence)                               \
    X(ssize_t, pread, (int fd, void* bytes, std::size_t size, off_t offset), (fd, bytes, size, offset), 0)          \
    X(ssize_t, pwrite, (int fd, const void* bytes, std::size_t size, off_t offset), (fd, bytes, size, offset), 0)   \
    X(int, ftruncate, (int fd, off_t size), (fd, size), 0)                                                          \
    X(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group), 0)                                       \
    X(int, fchmod, (int fd, mode_t mode), (fd, mode), 0)                                                            \
    X(int, futimens, (int fd, const struct timespec* times), (fd, times), 0)                                        \
    X(int, fsync, (int fd), (fd), 0)                                                                                \
    X(ssize_t, getrandom, (void* bytes, std::size_t size, unsigned int flags), (bytes, size, flags), flags)         \
    X(int, sigaction, (int signal, const struct sigaction* action, struct sigaction* previous),                     \
      (signal, action, previous), signal)                                                                           \
    X(int, pipe2, (int* ends, int flags), (ends, flags), flags)                                                     \
    X(pid_t, fork, (), (), 0)                                                                                       \
    X(ssize_t, read, (int fd, void* bytes, std::size_t size), (fd, bytes, size), 0)                                 \
    X(ssize_t, write, (int fd, const void* bytes, std::size_t size), (fd, bytes, size), 0)                          \
    X(pid_t, waitpid, (pid_t pid, int* status, int options), (pid, status, options), options)                       \
    X(int, kill, (pid_t pid, int signal), (pid, signal), signal)                                                    \
    X(int, nanosleep, (const struct timespec* duration, struct timespec* left), (duration, left), 0)

namespace quorsel::platform::copy {

struct SystemCalls {
// The arguments are a type, a name and a parameter list, pasted as they are.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define QUORSEL_COPY_SYSTEM_CALL_ENTRY(Result, name, Parameters, Arguments, Flags) Result(*name) Parameters;
    QUORSEL_COPY_SYSTEM_CALLS(QUORSEL_COPY_SYSTEM_CALL_ENTRY)
#undef QUORSEL_COPY_SYSTEM_CALL_ENTRY
};

// The calls that the kernel answers.
extern const SystemCalls kRealSystemCalls;

// The table the copy calls through, and the process that takes its names back after a SIGKILL,
// which inherits it.
extern SystemCalls system_calls;

}  // namespace quorsel::platform::copy
