// CopyFileA: a whole copy of the source, with its permission bits and last-write time, put in the
// target's place in one step, so that the target is always either as it was or a complete copy.
// Every name is opened through the kernel (so that its protections against link races apply),
// every check is made on what was opened, every change is made in a directory that was checked,
// and the target is replaced only if it is still the file that was checked.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "platform/copy/system_calls.h"
#include "platform/last_error.h"
#include "platform/signal_hold.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::ErrorCodeFromErrno;
using quorsel::platform::SetLastError;
using quorsel::platform::SignalHold;
using quorsel::platform::UniqueFd;
using quorsel::platform::copy::system_calls;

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
constexpr off_t kDefaultBlockBytes = 4096;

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

// The errors with which a file system says it cannot exchange two names, or refuse to replace one.
bool LacksExchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// A write past a file-size limit fails with EFBIG instead of ending the process.
constexpr std::array<int, 1> kFileSizeSignal = {SIGXFSZ};
// A write to the pipe of a process that is gone fails with EPIPE instead of ending this one.
constexpr std::array<int, 1> kPipeSignal = {SIGPIPE};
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

// Removes the named copy if a termination signal arrives while it exists. Installed before the
// name is made, and told the name while the signals wait, so that no signal finds a name it does
// not know. A signal the process ignores stays ignored.
class NamedCopyRemovalOnSignals {
public:
    explicit NamedCopyRemovalOnSignals(int directory_fd) {
        named_copy_armed = 0;
        named_copy_on_disk.directory_fd = directory_fd;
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

    // Called with the termination signals held, once the name exists.
    static void Arm(const NameText& name) {
        named_copy_on_disk.name = name;
        named_copy_armed = 1;
    }

private:
    std::array<struct sigaction, kTerminationSignals.size()> previous_{};
    std::array<bool, kTerminationSignals.size()> installed_{};
};

// The names the copy holds in the target's directory while it works, for the process that takes
// them back: the copy's own name, the target's, and the name that the old target is moved aside
// to where the file system cannot exchange two names.
struct HeldNames {
    NameText copy{};
    NameText target{};
    NameText aside{};
    struct stat copy_status {};
    bool target_exists = false;
    struct stat target_status {};
};

// Whether the name holds the given file (the same device and inode), asked of the kernel itself.
bool NameHolds(int directory_fd, const char* name, const struct stat& file) {
    struct stat found {};
    return ::fstatat(directory_fd, name, &found, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(found, file);
}

bool NameExists(int directory_fd, const char* name) {
    struct stat found {};
    return ::fstatat(directory_fd, name, &found, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// What the process that outlives a SIGKILL does with the names left behind: the old target (or a
// file that came out in its stead) goes back to the target's name where that is empty; a file that
// an exchange brought out while the target's name holds the copy is exchanged back; then the
// copy's name is removed if it holds the copy, and the aside name if it holds the old target. A
// third file is never removed.
void TakeNamesBack(int directory_fd, const HeldNames& names) {
    const char* copy_name = names.copy.data();
    const char* target_name = names.target.data();
    const char* aside_name = names.aside.data();
    if (names.target_exists && NameExists(directory_fd, aside_name) && !NameExists(directory_fd, target_name) &&
        ::linkat(directory_fd, aside_name, directory_fd, target_name, 0) == 0) {
        ::unlinkat(directory_fd, aside_name, 0);
    }
    if (names.target_exists && NameHolds(directory_fd, aside_name, names.target_status)) {
        ::unlinkat(directory_fd, aside_name, 0);
    }
    struct stat found {};
    if (::fstatat(directory_fd, copy_name, &found, AT_SYMLINK_NOFOLLOW) == 0 && !SameFile(found, names.copy_status) &&
        !(names.target_exists && SameFile(found, names.target_status)) &&
        NameHolds(directory_fd, target_name, names.copy_status)) {
        ::renameat2(directory_fd, copy_name, directory_fd, target_name, RENAME_EXCHANGE);
    }
    if (NameHolds(directory_fd, copy_name, names.copy_status) ||
        (names.target_exists && NameHolds(directory_fd, copy_name, names.target_status))) {
        ::unlinkat(directory_fd, copy_name, 0);
    }
}

// A process of this one's own that outlives it long enough to take the names back. While the copy
// holds a name beside the target's, it waits on a pipe; where this process ends without
// dismissing it (a SIGKILL, which nothing can hold off or catch), it takes the names back as
// TakeNamesBack says. Where no process can be made, the copy goes on without one.
class NameWatch {
public:
    NameWatch() = default;
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;
    ~NameWatch() { Dismiss(); }

    void Start(int directory_fd, const HeldNames& names) {
        Dismiss();
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            return;
        }
        UniqueFd waiting_end(ends[0]);
        UniqueFd dismissing_end(ends[1]);
        const pid_t pid = system_calls.fork();
        if (pid == 0) {
            Watch(directory_fd, ends[0], ends[1], names);
        }
        if (pid > 0) {
            pid_ = pid;
            dismissing_end_ = std::move(dismissing_end);
        }
    }

    [[nodiscard]] bool Watching() const { return pid_ > 0; }

    // Tells the watching process that its work is not needed and waits for it to end. Where it is
    // gone already, the write finds a closed pipe: that says no more than that it is gone.
    void Dismiss() {
        if (pid_ <= 0) {
            return;
        }
        {
            const SignalHold hold(kPipeSignal, kPipeSignal);
            const char done = 1;
            while (::write(dismissing_end_.Get(), &done, 1) < 0 && errno == EINTR) {
            }
        }
        dismissing_end_.Reset(-1);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    // The watching process: only system calls, and no exit handlers of the program that forked it.
    [[noreturn]] static void Watch(int directory_fd, int waiting_end, int dismissing_end, const HeldNames& names) {
        ::close(dismissing_end);
        // It keeps the directory, its end of the pipe and the standard streams, which it holds
        // until its work is done, so that whoever reads this process's output to its end sees
        // the names taken back; every other file of the caller's it closes.
        std::array<unsigned int, 5> kept = {0, 1, 2, static_cast<unsigned int>(directory_fd),
                                            static_cast<unsigned int>(waiting_end)};
        std::sort(kept.begin(), kept.end());
        unsigned int from = 0;
        for (const unsigned int fd : kept) {
            if (fd > from) {
                ::close_range(from, fd - 1, 0);
            }
            from = std::max(from, fd + 1);
        }
        ::close_range(from, ~0U, 0);
        char done = 0;
        ssize_t got = -1;
        while ((got = ::read(waiting_end, &done, 1)) < 0 && errno == EINTR) {
        }
        if (got == 0) {
            TakeNamesBack(directory_fd, names);
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    UniqueFd dismissing_end_;
};

// Opens a name (relative to directory_fd, links followed by the kernel) as a bare reference,
// which opens no device or pipe, and succeeds only for a regular file.
DWORD OpenRegularFile(int directory_fd, const char* name, UniqueFd* path_fd, struct stat* status) {
    path_fd->Reset(system_calls.openat(directory_fd, name, O_PATH | O_CLOEXEC, 0));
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
    fd->Reset(system_calls.openat(directory_fd, name, flags | kOpenFlags, 0));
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
    UniqueFd lock;  // the checked target, locked against other copies onto it
};

constexpr int kSymbolicLinksFollowedAtMost = 40;  // as many as the kernel follows in one path

// Where the symbolic link name in directory leads: the directory that holds the name it gives,
// and that name. Any change to the link under the walk is a file moved while the copy looked.
DWORD FollowLink(UniqueFd* directory, NameText* name) {
    PathText link_text{};
    const ssize_t length = ::readlinkat(directory->Get(), name->data(), link_text.data(), link_text.size());
    if (length < 0) {
        return errno == ENOENT || errno == EINVAL ? ERROR_SHARING_VIOLATION : ErrorCodeFromErrno(errno);
    }
    if (static_cast<std::size_t>(length) >= link_text.size()) {
        return ERROR_SHARING_VIOLATION;  // rewritten longer than the kernel followed
    }
    SplitPath split;
    if (const DWORD error = Split(std::string_view(link_text.data(), static_cast<std::size_t>(length)), &split);
        error != ERROR_SUCCESS) {
        return error;
    }
    UniqueFd next(system_calls.openat(directory->Get(), split.directory.data(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!next.IsOpen()) {
        return errno == ENOENT || errno == ENOTDIR ? ERROR_SHARING_VIOLATION : ErrorCodeFromErrno(errno);
    }
    *directory = std::move(next);
    *name = split.name;
    return ERROR_SUCCESS;
}

// Finds the name of the opened target by following the symbolic links from the name it was
// opened by, link by link, each relative to the directory that holds it (no /proc needed); the
// name reached must still be that very file.
DWORD LocateOpenedTarget(UniqueFd directory, const NameText& link_name, const struct stat& opened,
                         Destination* destination) {
    NameText name = link_name;
    for (int followed = 0; followed <= kSymbolicLinksFollowedAtMost; ++followed) {
        struct stat named {};
        if (system_calls.fstatat(directory.Get(), name.data(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name gone from under the walk: the file was moved while the copy looked at it.
            return errno == ENOENT || errno == ENOTDIR ? ERROR_SHARING_VIOLATION : ErrorCodeFromErrno(errno);
        }
        if (!S_ISLNK(named.st_mode)) {
            if (!SameFile(named, opened)) {
                return ERROR_SHARING_VIOLATION;  // replaced while the copy looked at it
            }
            destination->directory = std::move(directory);
            destination->name = name;
            return ERROR_SUCCESS;
        }
        if (const DWORD error = FollowLink(&directory, &name); error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_CANT_RESOLVE_FILENAME;
}

// A name in an append-only directory can be made but never removed or renamed again, and an
// append-only or immutable file cannot be replaced: such a place is refused before anything is
// made in it, so that no name is made that cannot be taken back.
bool CannotBeTakenBack(int directory_fd, const char* name) {
    constexpr std::uint64_t kFixedAttributes = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx status {};
    return system_calls.statx(directory_fd, name, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &status) == 0 &&
           (status.stx_attributes & status.stx_attributes_mask & kFixedAttributes) != 0;
}

// Whether the file system does not say whether the directory is append-only or immutable.
bool AttributesUnknown(int directory_fd) {
    constexpr std::uint64_t kFixedAttributes = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx status {};
    return system_calls.statx(directory_fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &status) != 0 ||
           (status.stx_attributes_mask & kFixedAttributes) != kFixedAttributes;
}

// Renames a name of the copy's to a fresh one of its own; where the file system cannot refuse to
// replace, plainly (the fresh name is random, and nobody else's).
int RenameNoReplace(int directory_fd, const char* from, const char* to) {
    if (system_calls.renameat2(directory_fd, from, directory_fd, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (!LacksExchange(errno)) {
        return -1;
    }
    return system_calls.renameat2(directory_fd, from, directory_fd, to, 0);
}

// Whether the copy may take a name in the destination's directory and rename it from there.
DWORD RefuseRenameThatCannotBeTakenBack(const Destination& destination) {
    const int directory_fd = destination.directory.Get();
    if (CannotBeTakenBack(directory_fd, "") ||
        (destination.target_exists && CannotBeTakenBack(directory_fd, destination.name.data()))) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// Whether the caller may write the file, asked by its permissions and ACLs without opening it, so
// that a copy they refuse never opens the target for writing. Where the kernel cannot be asked so,
// the open decides.
DWORD CheckWriteAccess(int path_fd) {
    if (::faccessat(path_fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 || errno == EINVAL || errno == ENOSYS) {
        return ERROR_SUCCESS;
    }
    return ErrorCodeFromErrno(errno);
}

// Copies onto one target at once are kept apart by an advisory lock on the checked target: a copy
// that finds it taken is refused as the file in use, as another copy of the platform's would be.
// Once the lock is taken the target's name must still hold the checked file, or another copy has
// replaced it since the look. A file system without locks keeps only the exchange's check.
DWORD LockTarget(const Destination& destination) {
    if (system_calls.flock(destination.lock.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return ERROR_SHARING_VIOLATION;
    }
    struct stat now {};
    if (system_calls.fstatat(destination.directory.Get(), destination.name.data(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(now, destination.target_status)) {
        return ERROR_SHARING_VIOLATION;
    }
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
    const bool name_exists = system_calls.fstatat(directory.Get(), split.name.data(), &named, AT_SYMLINK_NOFOLLOW) == 0;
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
    if (const DWORD error = CheckWriteAccess(path_fd.Get()); error != ERROR_SUCCESS) {
        return error;
    }
    destination->target_exists = true;
    if (name_exists && SameFile(named, status)) {
        destination->directory = std::move(directory);
        destination->name = split.name;
    } else if (const DWORD error = LocateOpenedTarget(std::move(directory), split.name, status, destination);
               error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = RefuseRenameThatCannotBeTakenBack(*destination); error != ERROR_SUCCESS) {
        return error;
    }
    // Only a running program, or a lease another process holds, is told by opening for writing
    // alone: asked last, once every other check has passed. Closed again at once, unless it is the
    // only way to lock the file: a writer held open would keep others from running the old file.
    UniqueFd writer;
    if (const DWORD error =
            Reopen(destination->directory.Get(), destination->name.data(), path_fd.Get(), O_WRONLY, &writer);
        error != ERROR_SUCCESS) {
        return error;
    }
    if (Reopen(destination->directory.Get(), destination->name.data(), path_fd.Get(), O_RDONLY,
               &destination->lock) != ERROR_SUCCESS) {
        destination->lock = std::move(writer);
    }
    return LockTarget(*destination);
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

    // Removes the copy's name, only while it holds the copy: an exchange may have left another
    // file there.
    void RemoveName() {
        struct stat found {};
        if (named && !placed && system_calls.fstatat(directory_fd, name.data(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(found, status)) {
            system_calls.unlinkat(directory_fd, name.data(), 0);
        }
        named = false;
    }

    // Starts the watch on the names about to be held beside the target's.
    void StartWatch(const Destination& destination) {
        HeldNames names;
        names.copy = name;
        names.target = destination.name;
        names.copy_status = status;
        names.target_exists = destination.target_exists;
        names.target_status = destination.target_status;
        if (destination.target_exists && RandomName(destination.name, &aside) == ERROR_SUCCESS) {
            names.aside = aside;
        }
        watch.Start(directory_fd, names);
    }

    int directory_fd = -1;
    UniqueFd fd;
    struct stat status {};  // the copy's, once it has a name
    NameText name{};
    NameText aside{};  // where the old target is moved while the copy takes its name, if need be
    bool named = false;
    bool placed = false;
    NameWatch watch;  // dismissed after the destructor has removed the name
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

// Where the directory's attributes cannot be learned (a FUSE file system reports none), the copy's
// name is renamed once while the file is still empty: a directory whose names cannot be renamed
// (append-only) refuses the copy before a byte is written, and leaves at most that empty name.
DWORD ProbeRename(const Destination& destination, CopyFile* copy) {
    NameText probed{};
    if (const DWORD error = RandomName(destination.name, &probed); error != ERROR_SUCCESS) {
        return error;
    }
    if (RenameNoReplace(copy->directory_fd, copy->name.data(), probed.data()) != 0) {
        return errno == EPERM ? ERROR_ACCESS_DENIED : ErrorCodeFromErrno(errno);
    }
    copy->name = probed;
    NamedCopyRemovalOnSignals::Arm(copy->name);
    return ERROR_SUCCESS;
}

// The named fall-back, for a file system without unnamed files: the removal on signals is in
// place before the name is made, and the signals wait until it knows the name and the watch has
// started.
DWORD CreateNamedCopy(const Destination& destination, CopyFile* copy,
                      std::optional<NamedCopyRemovalOnSignals>* removal) {
    if (const DWORD error = RefuseRenameThatCannotBeTakenBack(destination); error != ERROR_SUCCESS) {
        return error;
    }
    const SignalHold hold(kTerminationSignals, {});
    removal->emplace(copy->directory_fd);
    const DWORD error = NameCopy(destination.name, copy, [copy](const char* name) {
        copy->fd.Reset(system_calls.openat(copy->directory_fd, name,
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyFileMode));
        return copy->fd.IsOpen();
    });
    if (error != ERROR_SUCCESS) {
        return error;
    }
    NamedCopyRemovalOnSignals::Arm(copy->name);
    if (::fstat(copy->fd.Get(), &copy->status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    if (AttributesUnknown(copy->directory_fd)) {
        if (const DWORD probe_error = ProbeRename(destination, copy); probe_error != ERROR_SUCCESS) {
            return probe_error;
        }
    }
    copy->StartWatch(destination);
    return ERROR_SUCCESS;
}

DWORD CreateCopy(const Destination& destination, CopyFile* copy, std::optional<NamedCopyRemovalOnSignals>* removal) {
    copy->directory_fd = destination.directory.Get();
    copy->fd.Reset(system_calls.openat(copy->directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kCopyFileMode));
    if (copy->fd.IsOpen()) {
        return ERROR_SUCCESS;
    }
    if (!LacksUnnamedFiles(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    return CreateNamedCopy(destination, copy, removal);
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
        buffer->bytes.reset(new (std::nothrow) char[kPlainCopyBufferBytes]);
    }
    if (offset < end && !buffer->bytes) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    while (offset < end) {
        const auto wanted = static_cast<std::size_t>(std::min(end - offset, static_cast<off_t>(kPlainCopyBufferBytes)));
        const ssize_t got = ::pread(source_fd, buffer->bytes.get(), wanted, offset);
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
        const ssize_t copied = system_calls.copy_file_range(source_fd, &source_offset, target_fd, &target_offset, wanted, 0);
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
    if (hole < 0 && errno != EINVAL) {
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
    if (system_calls.clone(target_fd, source_fd) == 0) {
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
    return ::ftruncate(target_fd, source_end->offset) == 0 ? ERROR_SUCCESS : ErrorCodeFromErrno(errno);
}

bool SameTime(const timespec& first, const timespec& second) {
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

// Whether the copy holds the source as it was from start to end: the same size and times, and
// data that ran to its size. A pseudo file, which holds no blocks and whose stated size says
// nothing, may end before it; a real file cannot without its size or times changing.
DWORD CheckSourceHeldStill(int source_fd, const struct stat& at_start, const SourceEnd& source_end) {
    struct stat at_end {};
    if (::fstat(source_fd, &at_end) != 0) {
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
DWORD FinishCopy(const struct stat& source_status, const Destination& destination, int fd) {
    if (destination.target_exists &&
        ::fchown(fd, destination.target_status.st_uid, destination.target_status.st_gid) != 0 && errno != EPERM &&
        errno != EINVAL) {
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
    SourceEnd source_end;
    if (const DWORD error = CopyBytes(source_fd, source_status, fd, &source_end); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = CheckSourceHeldStill(source_fd, source_status, source_end); error != ERROR_SUCCESS) {
        return error;
    }
    return FinishCopy(source_status, destination, fd);
}

// Gives the unnamed copy a name; fails with EEXIST where the name is taken.
int LinkUnnamed(int fd, int directory_fd, const char* name) {
    if (system_calls.linkat(fd, "", directory_fd, name, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    // Older kernels let only a privileged caller link a descriptor itself, but anyone link the
    // descriptor's path.
    if (errno != ENOENT && errno != EPERM) {
        return -1;
    }
    return system_calls.linkat(AT_FDCWD, DescriptorPath(fd).data(), directory_fd, name, AT_SYMLINK_FOLLOW);
}

// Links the unnamed copy under a random name beside the target's, with the watch started on
// that name before the link, so that it is taken back whatever ends the process.
DWORD NameUnnamedCopy(const Destination& destination, CopyFile* copy) {
    if (::fstat(copy->fd.Get(), &copy->status) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    return NameCopy(destination.name, copy, [&destination, copy](const char* name) {
        copy->StartWatch(destination);
        if (LinkUnnamed(copy->fd.Get(), copy->directory_fd, name) == 0) {
            return true;
        }
        const int error = errno;
        copy->watch.Dismiss();
        errno = error;
        return false;
    });
}


// After an exchange that brought out a file other than the checked target (a newcomer renamed
// over it), that file goes back to the target's name, if the name still holds the copy; the copy's
// name then holds the copy again, and is removed as the copy is. Where the target's name no longer
// holds the copy (yet another file renamed over it), the newcomer stays under the copy's name.
void PutNewcomerBack(const Destination& destination, CopyFile* copy) {
    const int directory_fd = copy->directory_fd;
    struct stat at_target {};
    if (system_calls.fstatat(directory_fd, destination.name.data(), &at_target, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(at_target, copy->status)) {
        system_calls.renameat2(directory_fd, destination.name.data(), directory_fd, copy->name.data(),
                               RENAME_EXCHANGE);
    }
}

// The plain rename over the target, after one more look: a file moved over the target between
// that look and the rename is replaced.
DWORD RenameOver(const Destination& destination, CopyFile* copy) {
    struct stat now {};
    if (system_calls.fstatat(copy->directory_fd, destination.name.data(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(now, destination.target_status)) {
        return ERROR_SHARING_VIOLATION;
    }
    if (system_calls.renameat2(copy->directory_fd, copy->name.data(), copy->directory_fd, destination.name.data(),
                               0) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    copy->placed = true;
    return ERROR_SUCCESS;
}

// Where the file system cannot exchange two names: the target is moved aside to a name of the
// copy's, must be the file that was checked there, and the copy is then linked to the target's
// name, which fails rather than replace a file moved there meanwhile. The target's name is empty
// between the two steps; a SIGKILL there finds the watch, which puts the old target back. Without
// a watch (no process could be made), or where the file system has no links, the target is looked
// at once more and the copy renamed over it.
DWORD ReplaceWithoutExchange(const Destination& destination, CopyFile* copy) {
    const int directory_fd = copy->directory_fd;
    const char* target_name = destination.name.data();
    const char* aside_name = copy->aside.data();
    if (!copy->watch.Watching() || *aside_name == '\0') {
        return RenameOver(destination, copy);
    }
    struct stat now {};
    if (RenameNoReplace(directory_fd, target_name, aside_name) != 0) {
        return errno == ENOENT ? ERROR_SHARING_VIOLATION : ErrorCodeFromErrno(errno);
    }
    if (system_calls.fstatat(directory_fd, aside_name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(now, destination.target_status)) {
        // A newcomer was moved aside: it goes back, unless yet another took the name meanwhile.
        if (system_calls.linkat(directory_fd, aside_name, directory_fd, target_name, 0) == 0) {
            system_calls.unlinkat(directory_fd, aside_name, 0);
        }
        return ERROR_SHARING_VIOLATION;
    }
    if (system_calls.linkat(directory_fd, copy->name.data(), directory_fd, target_name, 0) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            // A newcomer took the empty name and stays; the old target, which it would have
            // replaced, goes.
            system_calls.unlinkat(directory_fd, aside_name, 0);
            return ERROR_SHARING_VIOLATION;
        }
        if (system_calls.renameat2(directory_fd, copy->name.data(), directory_fd, target_name, 0) != 0) {
            const DWORD rename_error = ErrorCodeFromErrno(errno);
            if (system_calls.linkat(directory_fd, aside_name, directory_fd, target_name, 0) == 0) {
                system_calls.unlinkat(directory_fd, aside_name, 0);
            }
            return rename_error;
        }
        copy->placed = true;
        system_calls.unlinkat(directory_fd, aside_name, 0);
        return ERROR_SUCCESS;
    }
    copy->placed = true;
    system_calls.unlinkat(directory_fd, copy->name.data(), 0);
    system_calls.unlinkat(directory_fd, aside_name, 0);
    return ERROR_SUCCESS;
}

// Puts the named copy in the place of the existing target, holding the check that the target is
// the file that was checked at the very moment of the replacement: the two are exchanged, and
// what came out must be that file, else it goes back and the copy is refused. A target moved away
// meanwhile is, as one replaced, a file in use.
DWORD ReplaceTarget(const Destination& destination, CopyFile* copy) {
    const int directory_fd = copy->directory_fd;
    const char* target_name = destination.name.data();
    if (system_calls.renameat2(directory_fd, copy->name.data(), directory_fd, target_name, RENAME_EXCHANGE) == 0) {
        struct stat came_out {};
        if (system_calls.fstatat(directory_fd, copy->name.data(), &came_out, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(came_out, destination.target_status)) {
            // The old target, under the copy's name. Where it cannot be removed (a failing disk),
            // it stays there: the copy is in place all the same.
            system_calls.unlinkat(directory_fd, copy->name.data(), 0);
            copy->placed = true;
            return ERROR_SUCCESS;
        }
        PutNewcomerBack(destination, copy);
        return ERROR_SHARING_VIOLATION;
    }
    if (errno == ENOENT) {
        return ERROR_SHARING_VIOLATION;
    }
    if (!LacksExchange(errno)) {
        return ErrorCodeFromErrno(errno);
    }
    return ReplaceWithoutExchange(destination, copy);
}

// Puts the whole, flushed copy in the target's place: a name given where there was none, else a
// name beside the target's and, at once, the replacement. A termination signal waits until the
// copy is in place or removed, so that no named copy is left between the two steps.
DWORD Place(const Destination& destination, CopyFile* copy) {
    if (!copy->named && !destination.target_exists) {
        if (LinkUnnamed(copy->fd.Get(), copy->directory_fd, destination.name.data()) != 0) {
            return ErrorCodeFromErrno(errno);
        }
        copy->placed = true;
        return ERROR_SUCCESS;
    }
    if (!copy->named) {
        if (const DWORD error = NameUnnamedCopy(destination, copy); error != ERROR_SUCCESS) {
            return error;
        }
    }
    if (destination.target_exists) {
        return ReplaceTarget(destination, copy);
    }
    if (system_calls.renameat2(copy->directory_fd, copy->name.data(), copy->directory_fd, destination.name.data(),
                    RENAME_NOREPLACE) != 0) {
        return ErrorCodeFromErrno(errno);
    }
    copy->placed = true;
    return ERROR_SUCCESS;
}

DWORD PlaceCopy(const Destination& destination, CopyFile* copy) {
    const SignalHold hold(kTerminationSignals, {});
    const DWORD error = Place(destination, copy);
    if (error != ERROR_SUCCESS) {
        copy->RemoveName();
    }
    copy->watch.Dismiss();
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The new name lasts only once the directory is on disk; a directory the caller may search
    // but not read cannot be flushed. The copy is in place either way, so a failure here is not
    // the copy's.
    const UniqueFd directory(system_calls.openat(copy->directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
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
    // Declared before the copy, so that it still removes the named copy on a signal while the
    // copy's own clean-up runs.
    std::optional<NamedCopyRemovalOnSignals> removal;
    CopyFile copy;
    if (const DWORD error = CreateCopy(destination, &copy, &removal); error != ERROR_SUCCESS) {
        return error;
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
