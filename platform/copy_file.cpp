// CopyFileA: a whole copy of the source, with its permission bits and last-write time, renamed
// over the target in one step, so that the target is always either as it was or a complete copy.
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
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
// The permission bits alone: a set-user-ID or set-group-ID bit would hand the source owner's
// rights to whoever owns the copy.
constexpr mode_t kPermissionBits = 0777;
constexpr int kTemporaryNameAttempts = 16;
constexpr std::size_t kTemporaryNameRandomBytes = 8;
// Leaves room for the dot, the random part and the extension within a 255-byte name.
constexpr std::size_t kTemporaryNameStemBytes = 200;
constexpr std::size_t kPlainCopyBufferBytes = std::size_t{1} << 20;
constexpr std::size_t kRangeCopyChunkBytes = std::size_t{1} << 30;

// Blocks SIGXFSZ in this thread while the copy writes, so that a file-size limit fails the write
// with EFBIG instead of killing the process, and takes back the signal that write raised before
// the thread's mask is restored. Only this thread's mask changes, never the process's handlers.
class FileSizeSignalHold {
public:
    FileSizeSignalHold() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        held_ = ::pthread_sigmask(SIG_BLOCK, &signal_, &previous_mask_) == 0;
        sigset_t pending{};
        pending_before_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    }
    FileSizeSignalHold(const FileSizeSignalHold&) = delete;
    FileSizeSignalHold& operator=(const FileSizeSignalHold&) = delete;
    ~FileSizeSignalHold() {
        if (!held_) {
            return;
        }
        if (!pending_before_) {
            const timespec no_wait{};
            while (::sigtimedwait(&signal_, nullptr, &no_wait) == SIGXFSZ) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }

private:
    sigset_t signal_{};
    sigset_t previous_mask_{};
    bool held_ = false;
    bool pending_before_ = false;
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

// Opens the source only once it is known to be a regular file, so that no device or pipe is
// ever opened, and checks again what was opened.
DWORD OpenSource(const char* source, UniqueFd* fd, struct stat* status) {
    if (::stat(source, status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (!S_ISREG(status->st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    fd->Reset(::open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd->IsOpen() || ::fstat(fd->Get(), status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return S_ISREG(status->st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The directory and name the new file is renamed to: a symbolic link is followed, so that the
// file it points to is replaced and the link stays. A link that points nowhere is not written
// through: it fails as the file it names is not found.
DWORD ResolveTarget(const char* target, TargetPath* path) {
    if (*target == '\0') {
        return ERROR_PATH_NOT_FOUND;
    }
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

// Only a writable regular file, or no file at all, may be replaced. The read-only attribute is
// not a permission, so it stops root as well.
DWORD CheckTarget(int directory_fd, const std::string& base_name) {
    struct stat status {};
    if (::fstatat(directory_fd, base_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
    }
    if (!S_ISREG(status.st_mode) || (status.st_mode & S_IWUSR) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

DWORD RandomHex(std::string* hex) {
    constexpr char kHexDigits[] = "0123456789abcdef";
    std::array<unsigned char, kTemporaryNameRandomBytes> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        return ErrorCodeFromErrno(errno);
    }
    hex->clear();
    for (const unsigned char byte : random) {
        *hex += kHexDigits[byte >> 4];
        *hex += kHexDigits[byte & 0xF];
    }
    return ERROR_SUCCESS;
}

DWORD CreateTemporaryFile(const TargetPath& target, int directory_fd, TemporaryFile* file) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string random;
        if (const DWORD error = RandomHex(&random); error != ERROR_SUCCESS) {
            return error;
        }
        std::string name = ".";
        name.append(target.base_name, 0, kTemporaryNameStemBytes).append(".").append(random).append(".tmp");
        const int fd = ::openat(directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                kTemporaryFileMode);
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

// The errors with which an in-kernel range copy says it cannot copy between these two files.
bool IsUnsupportedRangeCopy(int error) {
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
           error == EPERM;
}

DWORD WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return ErrorCodeFromErrno(errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return ERROR_SUCCESS;
}

DWORD CopyWithReadWrite(int source_fd, int target_fd) {
    const std::unique_ptr<char[]> buffer(new char[kPlainCopyBufferBytes]);
    for (;;) {
        const ssize_t got = ::read(source_fd, buffer.get(), kPlainCopyBufferBytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
        }
        if (const DWORD error = WriteAll(target_fd, buffer.get(), static_cast<std::size_t>(got));
            error != ERROR_SUCCESS) {
            return error;
        }
    }
}

// The bytes, with the kernel's help where it can: a shared-extent clone, else an in-kernel range
// copy, else a plain read and write loop.
DWORD CopyBytes(int source_fd, off_t source_size, int target_fd) {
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
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        // Some file systems copy nothing and say so with success; the loop reads what they hold.
        const bool copied_nothing = copied == 0 && !copied_any && source_size > 0;
        if (copied_nothing || (copied < 0 && !copied_any && IsUnsupportedRangeCopy(errno))) {
            return CopyWithReadWrite(source_fd, target_fd);
        }
        return copied == 0 ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
    }
}

// The source's permission bits and times, then the whole file on disk before it takes the
// target's place.
DWORD FinishCopy(const struct stat& source_status, UniqueFd* fd) {
    const std::array<timespec, 2> times = {source_status.st_atim, source_status.st_mtim};
    if (::fchmod(fd->Get(), source_status.st_mode & kPermissionBits) != 0 ||
        ::futimens(fd->Get(), times.data()) != 0 || ::fsync(fd->Get()) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return ::close(fd->Release()) == 0 ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
}

DWORD WriteCopy(int source_fd, const struct stat& source_status, TemporaryFile* copy) {
    const FileSizeSignalHold hold;
    if (const DWORD error = CopyBytes(source_fd, source_status.st_size, copy->fd.Get()); error != ERROR_SUCCESS) {
        return error;
    }
    return FinishCopy(source_status, &copy->fd);
}

DWORD ReplaceTarget(int directory_fd, const std::string& base_name, bool fail_if_exists, TemporaryFile* copy) {
    const unsigned int flags = fail_if_exists ? RENAME_NOREPLACE : 0;
    if (::renameat2(directory_fd, copy->name.c_str(), directory_fd, base_name.c_str(), flags) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    copy->renamed = true;
    // The rename lasts only once the directory is on disk; the copy is in place either way, so a
    // failure here is not the copy's.
    ::fsync(directory_fd);
    return ERROR_SUCCESS;
}

bool NameExists(const char* path) {
    struct stat status {};
    return ::lstat(path, &status) == 0;
}

DWORD CopyOver(const char* source, const char* target, bool fail_if_exists) {
    UniqueFd source_fd;
    struct stat source_status {};
    if (const DWORD error = OpenSource(source, &source_fd, &source_status); error != ERROR_SUCCESS) {
        return error;
    }
    if (fail_if_exists && NameExists(target)) {
        return ERROR_FILE_EXISTS;
    }
    TargetPath target_path;
    if (const DWORD error = ResolveTarget(target, &target_path); error != ERROR_SUCCESS) {
        return error;
    }
    const UniqueFd directory_fd(::open(target_path.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_fd.IsOpen()) {
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorCodeFromErrno(errno);
    }
    if (const DWORD error = CheckTarget(directory_fd.Get(), target_path.base_name); error != ERROR_SUCCESS) {
        return error;
    }
    TemporaryFile copy;
    if (const DWORD error = CreateTemporaryFile(target_path, directory_fd.Get(), &copy); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = WriteCopy(source_fd.Get(), source_status, &copy); error != ERROR_SUCCESS) {
        return error;
    }
    return ReplaceTarget(directory_fd.Get(), target_path.base_name, fail_if_exists, &copy);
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
