// CopyFileA: a whole copy of the source, with its permission bits and last-write time, put in the
// target's place in one step, so that the target is always either as it was or a complete copy.
// Every name is resolved by the kernel (so that its protections against link races apply), every
// check is made on what was opened, and every change is made in a directory that was checked.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "platform/last_error.h"
#include "platform/signal_hold.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::ErrorCodeFromErrno;
using quorsel::platform::SetLastError;
using quorsel::platform::SignalHold;
using quorsel::platform::UniqueFd;

constexpr mode_t kCopyFileMode = 0600;  // nobody else reads the copy while it is written
// The permission bits alone: a set-user-ID or set-group-ID bit would hand the source owner's
// rights to whoever owns the copy.
constexpr mode_t kPermissionBits = 0777;
constexpr int kTemporaryNameAttempts = 16;
constexpr std::size_t kTemporaryNameRandomBytes = 8;
// Leaves room for the dot, the random part and the extension within a 255-byte name.
constexpr std::size_t kTemporaryNameStemBytes = 200;
constexpr std::size_t kPlainCopyBufferBytes = std::size_t{1} << 20;
constexpr std::size_t kRangeCopyChunkBytes = std::size_t{1} << 30;

// A path or a name, NUL-terminated, no longer than the kernel takes: the copy allocates nothing
// for names, so that no allocation can fail half-way.
using PathText = std::array<char, PATH_MAX>;
using NameText = std::array<char, NAME_MAX + 1>;

bool CopyText(std::string_view text, char* out, std::size_t capacity) {
    if (text.size() >= capacity) {
        return false;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// The path under which this process reaches one of its open descriptors.
PathText DescriptorPath(int fd) {
    constexpr std::string_view kDescriptors = "/proc/self/fd/";
    PathText path{};
    std::memcpy(path.data(), kDescriptors.data(), kDescriptors.size());
    // The array is zero-filled and far longer than any number: the text ends in a NUL.
    std::to_chars(path.data() + kDescriptors.size(), path.data() + path.size() - 1, fd);
    return path;
}

bool SameFile(const struct stat& first, const struct stat& second) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// A write past a file-size limit fails with EFBIG instead of ending the process.
constexpr std::array<int, 1> kFileSizeSignal = {SIGXFSZ};
// The signals that end a process which is asked to stop.
constexpr std::array<int, 3> kTerminationSignals = {SIGTERM, SIGINT, SIGHUP};

// Where a named copy lies while it is written, for the handler that removes it when a signal
// ends the process. Only the named fall-back needs it; an unnamed copy vanishes by itself.
struct NamedCopyOnDisk {
    int directory_fd = -1;
    NameText name{};
};
NamedCopyOnDisk named_copy_on_disk;
volatile sig_atomic_t named_copy_armed = 0;

void RemoveNamedCopyAndStop(int signal) {
    if (named_copy_armed != 0) {
        ::unlinkat(named_copy_on_disk.directory_fd, named_copy_on_disk.name.data(), 0);
    }
    // The handler was reset on entry: the signal, raised again, ends the process as it would have.
    (void)::raise(signal);
}

// Removes the named copy if a termination signal arrives while it exists. A signal the process
// ignores stays ignored.
class NamedCopyRemovalOnSignals {
public:
    NamedCopyRemovalOnSignals(int directory_fd, const NameText& name) {
        named_copy_on_disk.directory_fd = directory_fd;
        named_copy_on_disk.name = name;
        named_copy_armed = 1;
        struct sigaction removal {};
        removal.sa_handler = RemoveNamedCopyAndStop;
        removal.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&removal.sa_mask);
        for (std::size_t index = 0; index < kTerminationSignals.size(); ++index) {
            const int signal = kTerminationSignals[index];
            installed_[index] = ::sigaction(signal, nullptr, &previous_[index]) == 0 &&
                                previous_[index].sa_handler != SIG_IGN && ::sigaction(signal, &removal, nullptr) == 0;
        }
    }
    NamedCopyRemovalOnSignals(const NamedCopyRemovalOnSignals&) = delete;
    NamedCopyRemovalOnSignals& operator=(const NamedCopyRemovalOnSignals&) = delete;
    ~NamedCopyRemovalOnSignals() {
        for (std::size_t index = 0; index < kTerminationSignals.size(); ++index) {
            if (installed_[index]) {
                ::sigaction(kTerminationSignals[index], &previous_[index], nullptr);
            }
        }
        named_copy_armed = 0;
    }

private:
    std::array<struct sigaction, kTerminationSignals.size()> previous_{};
    std::array<bool, kTerminationSignals.size()> installed_{};
};

// Opens a name (relative to directory_fd, links followed by the kernel) as a bare reference,
// which opens no device or pipe, and succeeds only for a regular file.
DWORD OpenRegularFile(int directory_fd, const char* name, UniqueFd* path_fd, struct stat* status) {
    path_fd->Reset(::openat(directory_fd, name, O_PATH | O_CLOEXEC));
    if (!path_fd->IsOpen() || ::fstat(path_fd->Get(), status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return S_ISREG(status->st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Opens the very file path_fd refers to for reading or writing, with the kernel's checks of that
// access (permissions, ACLs, leases, a running program). Where /proc is not mounted, the name is
// opened again and must still be that file.
DWORD Reopen(int directory_fd, const char* name, int path_fd, int flags, UniqueFd* fd) {
    constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd->Reset(::open(DescriptorPath(path_fd).data(), flags | kOpenFlags));
    if (fd->IsOpen()) {
        return ERROR_SUCCESS;
    }
    if (errno != ENOENT) {
        return ErrorCodeFromErrno(errno);
    }
    fd->Reset(::openat(directory_fd, name, flags | kOpenFlags));
    struct stat opened {};
    struct stat expected {};
    if (!fd->IsOpen() || ::fstat(fd->Get(), &opened) != 0 || ::fstat(path_fd, &expected) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return SameFile(opened, expected) ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

DWORD OpenSource(const char* source, UniqueFd* fd, struct stat* status) {
    UniqueFd path_fd;
    if (const DWORD error = OpenRegularFile(AT_FDCWD, source, &path_fd, status); error != ERROR_SUCCESS) {
        return error;
    }
    return Reopen(AT_FDCWD, source, path_fd.Get(), O_RDONLY, fd);
}

// A path cut at its last slash, both parts copied out: the directory that holds the name, and
// the name.
struct SplitPath {
    PathText directory{};
    NameText name{};
};

DWORD Split(std::string_view path, SplitPath* split) {
    const std::size_t slash = path.find_last_of('/');
    std::string_view directory = ".";
    if (slash != std::string_view::npos) {
        directory = slash == 0 ? std::string_view("/") : path.substr(0, slash);
        path.remove_prefix(slash + 1);
    }
    if (path.empty()) {
        return ERROR_ACCESS_DENIED;  // a path ending in a slash names a directory
    }
    if (!CopyText(path, split->name.data(), split->name.size()) ||
        !CopyText(directory, split->directory.data(), split->directory.size())) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    return ERROR_SUCCESS;
}

DWORD OpenDirectory(const char* path, UniqueFd* fd) {
    // Search permission is all the copy needs of a directory, so it is not opened for reading.
    fd->Reset(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd->IsOpen()) {
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorCodeFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

// Where the copy goes: the directory that holds the target file's name, and that name. For a
// target reached through a symbolic link, that is the directory of the file the link names.
struct Destination {
    UniqueFd directory;
    NameText name{};
    bool target_exists = false;
    struct stat target_status {};
};

// Finds the name of the opened target within a directory, as the kernel names the open file;
// that name must still be that very file.
DWORD LocateOpenedTarget(int path_fd, const struct stat& opened, Destination* destination) {
    PathText kernel_path{};
    const ssize_t length = ::readlink(DescriptorPath(path_fd).data(), kernel_path.data(), kernel_path.size());
    if (length < 0) {
        return ErrorCodeFromErrno(errno);
    }
    SplitPath split;
    if (static_cast<std::size_t>(length) >= kernel_path.size() ||
        Split(std::string_view(kernel_path.data(), static_cast<std::size_t>(length)), &split) != ERROR_SUCCESS) {
        return ERROR_SHARING_VIOLATION;
    }
    UniqueFd directory;
    struct stat named {};
    if (OpenDirectory(split.directory.data(), &directory) != ERROR_SUCCESS ||
        ::fstatat(directory.Get(), split.name.data(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, opened)) {
        return ERROR_SHARING_VIOLATION;  // the file was moved or replaced while the copy looked at it
    }
    destination->directory = std::move(directory);
    destination->name = split.name;
    return ERROR_SUCCESS;
}

// Only a regular file that the caller may write, or no file at all, may be replaced. The
// read-only attribute is not a permission, so it stops root as well. A link that points nowhere
// is not written through: it fails as the file it names is not found.
DWORD FindDestination(const char* target, bool fail_if_exists, Destination* destination) {
    if (*target == '\0') {
        return ERROR_PATH_NOT_FOUND;
    }
    SplitPath split;
    UniqueFd directory;
    if (const DWORD error = Split(target, &split); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = OpenDirectory(split.directory.data(), &directory); error != ERROR_SUCCESS) {
        return error;
    }
    struct stat named {};
    const bool name_exists = ::fstatat(directory.Get(), split.name.data(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (fail_if_exists && name_exists) {
        return ERROR_FILE_EXISTS;
    }
    UniqueFd path_fd;
    struct stat& status = destination->target_status;
    if (const DWORD error = OpenRegularFile(directory.Get(), split.name.data(), &path_fd, &status);
        error != ERROR_SUCCESS) {
        if (error != ERROR_FILE_NOT_FOUND || name_exists) {
            return error;
        }
        destination->directory = std::move(directory);
        destination->name = split.name;
        return ERROR_SUCCESS;
    }
    if ((status.st_mode & S_IWUSR) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    // Closed again at once: a writer held open would keep others from running the old file.
    UniqueFd writer;
    if (const DWORD error = Reopen(directory.Get(), split.name.data(), path_fd.Get(), O_WRONLY, &writer);
        error != ERROR_SUCCESS) {
        return error;
    }
    destination->target_exists = true;
    if (name_exists && SameFile(named, status)) {
        destination->directory = std::move(directory);
        destination->name = split.name;
        return ERROR_SUCCESS;
    }
    return LocateOpenedTarget(path_fd.Get(), status, destination);
}

// A name beside the target's, hidden and unlikely to be taken: ".name.0123456789abcdef.tmp".
DWORD RandomName(const NameText& base_name, NameText* name) {
    constexpr std::string_view kHexDigits = "0123456789abcdef";
    constexpr std::string_view kExtension = ".tmp";
    std::array<unsigned char, kTemporaryNameRandomBytes> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        return ErrorCodeFromErrno(errno);
    }
    const std::string_view stem(base_name.data(), std::min(std::strlen(base_name.data()), kTemporaryNameStemBytes));
    char* out = name->data();
    *out++ = '.';
    out = std::copy(stem.begin(), stem.end(), out);
    *out++ = '.';
    for (const unsigned char byte : random) {
        *out++ = kHexDigits[byte >> 4];
        *out++ = kHexDigits[byte & 0xFU];
    }
    out = std::copy(kExtension.begin(), kExtension.end(), out);
    *out = '\0';
    return ERROR_SUCCESS;
}

// The new file, in the destination's directory: unnamed while it is written where the file
// system allows, so that nothing is left behind whatever ends the process, and named otherwise.
// Removed again unless it took the target's name.
struct CopyFile {
    CopyFile() = default;
    CopyFile(const CopyFile&) = delete;
    CopyFile& operator=(const CopyFile&) = delete;
    ~CopyFile() { RemoveName(); }

    void RemoveName() {
        if (named && !placed) {
            ::unlinkat(directory_fd, name.data(), 0);
            named = false;
        }
    }

    int directory_fd = -1;
    UniqueFd fd;
    NameText name{};
    bool named = false;
    bool placed = false;
};

// The errors with which a file system says it has no unnamed files (EISDIR: a kernel that does
// not know O_TMPFILE sees only its O_DIRECTORY).
bool LacksUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Gives the copy a random name beside the target through take_name, which fails with EEXIST
// for a name in use and is then tried with another.
template <typename TakeName>
DWORD NameCopy(const NameText& base_name, CopyFile* copy, TakeName take_name) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        if (const DWORD error = RandomName(base_name, &copy->name); error != ERROR_SUCCESS) {
            return error;
        }
        if (take_name(copy->name.data())) {
            copy->named = true;
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) {
            return ErrorCodeFromErrno(errno);
        }
    }
    return ERROR_FILE_EXISTS;
}

DWORD CreateNamedCopy(const NameText& base_name, CopyFile* copy) {
    return NameCopy(base_name, copy, [copy](const char* name) {
        copy->fd.Reset(::openat(copy->directory_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                kCopyFileMode));
        return copy->fd.IsOpen();
    });
}

DWORD CreateCopy(const Destination& destination, CopyFile* copy) {
    copy->directory_fd = destination.directory.Get();
    copy->fd.Reset(::openat(copy->directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kCopyFileMode));
    if (copy->fd.IsOpen()) {
        return ERROR_SUCCESS;
    }
    if (!LacksUnnamedFiles(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    return CreateNamedCopy(destination.name, copy);
}

// The errors with which an in-kernel range copy says it cannot copy between these two files.
bool IsUnsupportedRangeCopy(int error) {
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
           error == EPERM;
}

// The plain way, through a buffer allocated once for the whole copy: a failed allocation is
// reported, never thrown.
struct PlainCopyBuffer {
    std::unique_ptr<char[]> bytes;
};

DWORD WriteAllAt(int fd, const char* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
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

DWORD CopyRangeWithReadWrite(int source_fd, int target_fd, off_t offset, off_t end, PlainCopyBuffer* buffer) {
    if (offset < end && !buffer->bytes) {
        buffer->bytes.reset(new (std::nothrow) char[kPlainCopyBufferBytes]);
    }
    if (offset < end && !buffer->bytes) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    while (offset < end) {
        const auto wanted = std::min(static_cast<std::size_t>(end - offset), kPlainCopyBufferBytes);
        const ssize_t got = ::pread(source_fd, buffer->bytes.get(), wanted, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);  // the source grew shorter
        }
        if (const DWORD error = WriteAllAt(target_fd, buffer->bytes.get(), static_cast<std::size_t>(got), offset);
            error != ERROR_SUCCESS) {
            return error;
        }
        offset += got;
    }
    return ERROR_SUCCESS;
}

// One run of the source's data, [offset, end), to the same place in the copy: in the kernel
// where it can, else through the buffer.
DWORD CopyRange(int source_fd, int target_fd, off_t offset, off_t end, bool* range_copy_works,
                PlainCopyBuffer* buffer) {
    while (*range_copy_works && offset < end) {
        loff_t source_offset = offset;
        loff_t target_offset = offset;
        const auto wanted = std::min(static_cast<std::size_t>(end - offset), kRangeCopyChunkBytes);
        const ssize_t copied = ::copy_file_range(source_fd, &source_offset, target_fd, &target_offset, wanted, 0);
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
    return CopyRangeWithReadWrite(source_fd, target_fd, offset, end, buffer);
}

// The bytes, with the kernel's help where it can: a shared-extent clone, else the source's data
// runs alone, so that its holes stay holes, and the copy's size set last. Nothing is written at
// or past the source's size, so that a file-size limit that the source fits lets the copy fit.
DWORD CopyBytes(int source_fd, off_t source_size, int target_fd) {
    if (::ioctl(target_fd, FICLONE, source_fd) == 0) {
        return ERROR_SUCCESS;
    }
    bool range_copy_works = true;
    PlainCopyBuffer buffer;
    for (off_t offset = 0; offset < source_size;) {
        off_t data = ::lseek(source_fd, offset, SEEK_DATA);
        off_t hole = data < 0 ? data : ::lseek(source_fd, data, SEEK_HOLE);
        if (hole < 0 && errno == ENXIO) {
            break;  // nothing but a hole from here on, or the source grew shorter
        }
        if (hole < 0 && errno != EINVAL) {
            return ErrorCodeFromErrno(errno);
        }
        if (hole < 0) {
            data = offset;  // a file system that cannot tell: all of it is data
            hole = source_size;
        }
        hole = std::min(hole, source_size);
        if (data >= hole) {
            break;
        }
        if (const DWORD error = CopyRange(source_fd, target_fd, data, hole, &range_copy_works, &buffer);
            error != ERROR_SUCCESS) {
            return error;
        }
        offset = hole;
    }
    return ::ftruncate(target_fd, source_size) == 0 ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
}

// The old target's owner and group where the caller may give them (root, or their owner), the
// source's permission bits and times, then the whole file on disk before it takes the target's
// place. The owner goes first: changing it may clear permission bits.
DWORD FinishCopy(const struct stat& source_status, const Destination& destination, int fd) {
    if (destination.target_exists &&
        ::fchown(fd, destination.target_status.st_uid, destination.target_status.st_gid) != 0 && errno != EPERM) {
        return ErrorCodeFromErrno(errno);
    }
    const std::array<timespec, 2> times = {source_status.st_atim, source_status.st_mtim};
    if (::fchmod(fd, source_status.st_mode & kPermissionBits) != 0 || ::futimens(fd, times.data()) != 0 ||
        ::fsync(fd) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD WriteCopy(int source_fd, const struct stat& source_status, const Destination& destination, int fd) {
    const SignalHold hold(kFileSizeSignal, kFileSizeSignal);
    if (const DWORD error = CopyBytes(source_fd, source_status.st_size, fd); error != ERROR_SUCCESS) {
        return error;
    }
    return FinishCopy(source_status, destination, fd);
}

// Gives the unnamed copy a name; fails with EEXIST where the name is taken.
int LinkUnnamed(int fd, int directory_fd, const char* name) {
    if (::linkat(fd, "", directory_fd, name, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    // Older kernels let only a privileged caller link a descriptor itself, but anyone link the
    // descriptor's path.
    if (errno != ENOENT && errno != EPERM) {
        return -1;
    }
    return ::linkat(AT_FDCWD, DescriptorPath(fd).data(), directory_fd, name, AT_SYMLINK_FOLLOW);
}

DWORD NameUnnamedCopy(const NameText& base_name, CopyFile* copy) {
    return NameCopy(base_name, copy,
                    [copy](const char* name) { return LinkUnnamed(copy->fd.Get(), copy->directory_fd, name) == 0; });
}

// Puts the whole, flushed copy in the target's place: a name given where there was none, else a
// rename over the target within the directory that was checked. A termination signal waits
// until the copy is in place or removed, so that no named copy is left between the two steps.
DWORD Place(const Destination& destination, CopyFile* copy) {
    const char* name = destination.name.data();
    if (!copy->named && !destination.target_exists) {
        if (LinkUnnamed(copy->fd.Get(), copy->directory_fd, name) != 0) {
            return ErrorCodeFromErrno(errno);
        }
    } else {
        if (!copy->named) {
            if (const DWORD error = NameUnnamedCopy(destination.name, copy); error != ERROR_SUCCESS) {
                return error;
            }
        }
        const unsigned int flags = destination.target_exists ? 0 : RENAME_NOREPLACE;
        if (::renameat2(copy->directory_fd, copy->name.data(), copy->directory_fd, name, flags) != 0) {
            return ErrorCodeFromErrno(errno);
        }
    }
    copy->placed = true;
    return ERROR_SUCCESS;
}

DWORD PlaceCopy(const Destination& destination, CopyFile* copy) {
    const SignalHold hold(kTerminationSignals, {});
    if (const DWORD error = Place(destination, copy); error != ERROR_SUCCESS) {
        copy->RemoveName();
        return error;
    }
    // The new name lasts only once the directory is on disk; a directory the caller may search
    // but not read cannot be flushed. The copy is in place either way, so a failure here is not
    // the copy's.
    const UniqueFd directory(::openat(copy->directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.IsOpen()) {
        ::fsync(directory.Get());
    }
    return ERROR_SUCCESS;
}

DWORD CopyOver(const char* source, const char* target, bool fail_if_exists) {
    UniqueFd source_fd;
    struct stat source_status {};
    if (const DWORD error = OpenSource(source, &source_fd, &source_status); error != ERROR_SUCCESS) {
        return error;
    }
    Destination destination;
    if (const DWORD error = FindDestination(target, fail_if_exists, &destination); error != ERROR_SUCCESS) {
        return error;
    }
    CopyFile copy;
    if (const DWORD error = CreateCopy(destination, &copy); error != ERROR_SUCCESS) {
        return error;
    }
    std::optional<NamedCopyRemovalOnSignals> removal;
    if (copy.named) {
        removal.emplace(copy.directory_fd, copy.name);
    }
    if (const DWORD error = WriteCopy(source_fd.Get(), source_status, destination, copy.fd.Get());
        error != ERROR_SUCCESS) {
        return error;
    }
    return PlaceCopy(destination, &copy);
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
