// CopyFileA: a whole copy of the source, with its permission bits and times, renamed over the
// target in one step, so that the target is always either as it was or a complete copy.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/last_error.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::ErrorCodeFromErrno;
using quorsel::platform::SetLastError;
using quorsel::platform::UniqueFd;

constexpr mode_t kTemporaryFileMode = 0600;  // nobody else reads the copy while it is written
constexpr mode_t kPermissionBits = 07777;
constexpr int kTemporaryNameAttempts = 16;
constexpr std::size_t kPlainCopyBufferBytes = 1 << 20;
constexpr std::size_t kRangeCopyChunkBytes = std::size_t{1} << 30;

// Holds off SIGXFSZ while the copy writes, so that a file-size limit fails the write with
// EFBIG instead of killing the process.
class FileSizeSignalHold {
public:
    FileSizeSignalHold() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        held_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
    }
    FileSizeSignalHold(const FileSizeSignalHold&) = delete;
    FileSizeSignalHold& operator=(const FileSizeSignalHold&) = delete;
    ~FileSizeSignalHold() {
        if (held_) {
            ::sigaction(SIGXFSZ, &previous_, nullptr);
        }
    }

private:
    struct sigaction previous_ {};
    bool held_ = false;
};

// The new file beside the target, removed again unless it was renamed over the target.
struct TemporaryFile {
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!name.empty() && !renamed) {
            ::unlinkat(directory_fd, name.c_str(), 0);
        }
    }

    int directory_fd = -1;
    std::string name;
    UniqueFd fd;
    bool renamed = false;
};

struct TargetPath {
    std::string directory;
    std::string base_name;
};

// The directory and name the new file is renamed to: a symbolic link is followed, so that
// the file it points to is replaced and the link stays.
DWORD ResolveTarget(const char* target, TargetPath* path) {
    std::string resolved = target;
    struct stat link_status {};
    if (::lstat(target, &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(target, nullptr), &std::free);
        if (!real) {
            return ErrorCodeFromErrno(errno);
        }
        resolved = real.get();
    }
    const std::size_t slash = resolved.find_last_of('/');
    if (slash == std::string::npos) {
        *path = TargetPath{".", resolved};
    } else {
        *path = TargetPath{slash == 0 ? "/" : resolved.substr(0, slash), resolved.substr(slash + 1)};
    }
    if (path->base_name.empty()) {
        return ERROR_ACCESS_DENIED;  // a path ending in a slash names a directory
    }
    return ERROR_SUCCESS;
}

DWORD CreateTemporaryFile(const TargetPath& target, int directory_fd, TemporaryFile* file) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::array<unsigned char, 8> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            return ErrorCodeFromErrno(errno);
        }
        std::array<char, 2 * random.size() + 1> suffix{};
        for (std::size_t index = 0; index < random.size(); ++index) {
            static_cast<void>(std::snprintf(&suffix[2 * index], 3, "%02x", random[index]));
        }
        std::string name = "." + target.base_name + "." + suffix.data() + ".tmp";
        const int fd = ::openat(directory_fd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kTemporaryFileMode);
        if (fd >= 0) {
            file->directory_fd = directory_fd;
            file->name = std::move(name);
            file->fd.Reset(fd);
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) {
            return ErrorCodeFromErrno(errno);
        }
    }
    return ERROR_FILE_EXISTS;
}

bool IsUnsupportedCopyError(int error) {
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EINVAL ||
           error == ENOTTY || error == EBADF || error == EPERM;
}

DWORD CopyWithReadWrite(int source_fd, int target_fd) {
    const std::unique_ptr<char[]> buffer(new char[kPlainCopyBufferBytes]);
    for (;;) {
        const ssize_t got = ::read(source_fd, buffer.get(), kPlainCopyBufferBytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ErrorCodeFromErrno(errno);
        }
        if (got == 0) {
            return ERROR_SUCCESS;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(target_fd, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                return ErrorCodeFromErrno(errno);
            }
            done += written;
        }
    }
}

// The bytes, with the kernel's help where it can: a shared-extent clone, else an in-kernel
// range copy, else a plain read and write loop.
DWORD CopyBytes(int source_fd, int target_fd) {
    if (::ioctl(target_fd, FICLONE, source_fd) == 0) {
        return ERROR_SUCCESS;
    }
    bool copied_any = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(source_fd, nullptr, target_fd, nullptr, kRangeCopyChunkBytes, 0);
        if (copied > 0) {
            copied_any = true;
            continue;
        }
        if (copied == 0) {
            return ERROR_SUCCESS;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!copied_any && IsUnsupportedCopyError(errno)) {
            return CopyWithReadWrite(source_fd, target_fd);
        }
        return ErrorCodeFromErrno(errno);
    }
}

DWORD CopyOver(const char* source, const char* target, bool fail_if_exists) {
    UniqueFd source_fd(::open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!source_fd.IsOpen()) {
        return ErrorCodeFromErrno(errno);
    }
    struct stat source_status {};
    if (::fstat(source_fd.Get(), &source_status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (!S_ISREG(source_status.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }

    TargetPath target_path;
    if (const DWORD error = ResolveTarget(target, &target_path); error != ERROR_SUCCESS) {
        return error;
    }
    UniqueFd directory_fd(::open(target_path.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_fd.IsOpen()) {
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorCodeFromErrno(errno);
    }
    struct stat target_status {};
    if (::fstatat(directory_fd.Get(), target_path.base_name.c_str(), &target_status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (fail_if_exists) {
            return ERROR_FILE_EXISTS;
        }
        // A read-only attribute is not a permission: it stops root as well.
        if (S_ISDIR(target_status.st_mode) || (target_status.st_mode & S_IWUSR) == 0) {
            return ERROR_ACCESS_DENIED;
        }
    } else if (errno != ENOENT) {
        return ErrorCodeFromErrno(errno);
    }

    TemporaryFile copy;
    if (const DWORD error = CreateTemporaryFile(target_path, directory_fd.Get(), &copy); error != ERROR_SUCCESS) {
        return error;
    }
    {
        const FileSizeSignalHold hold;
        if (const DWORD error = CopyBytes(source_fd.Get(), copy.fd.Get()); error != ERROR_SUCCESS) {
            return error;
        }
    }
    const std::array<struct timespec, 2> times = {source_status.st_atim, source_status.st_mtim};
    if (::fsync(copy.fd.Get()) != 0 || ::fchmod(copy.fd.Get(), source_status.st_mode & kPermissionBits) != 0 ||
        ::futimens(copy.fd.Get(), times.data()) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (::close(copy.fd.Release()) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    const unsigned int rename_flags = fail_if_exists ? RENAME_NOREPLACE : 0;
    if (::renameat2(directory_fd.Get(), copy.name.c_str(), directory_fd.Get(), target_path.base_name.c_str(),
                    rename_flags) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    copy.renamed = true;
    // The rename lasts only once the directory is on disk; by now the copy is in place.
    ::fsync(directory_fd.Get());
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD error = CopyOver(lpExistingFileName, lpNewFileName, bFailIfExists != FALSE);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
