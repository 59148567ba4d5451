// ReadFileIdentity, and the check of a file's status against an identity taken before.
#include "platform/copy/file_identity.h"

#include <cerrno>
#include <cstdint>

#include "platform/copy/system_calls.h"
#include "platform/last_error.h"
#include "platform/quorsel_services.h"

namespace quorsel::platform::copy {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t Nanoseconds(const struct timespec& time) {
    // Seconds are widened to 64 bits before the multiplication, so a 32-bit time_t cannot
    // overflow: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& status) {
    FileIdentity identity{};
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file_number = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.last_write_time = Nanoseconds(status.st_mtim);
    identity.change_time = Nanoseconds(status.st_ctim);
    return identity;
}

// Inode numbers are unique only within one file system, so the device must match too; size and
// times may differ.
bool SameFile(const struct stat& first, const struct stat& second) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool Unchanged(const struct stat& status, const FileIdentity& identity) {
    // An identity that describes no file matches no status, whatever its fields hold.
    return !DescribesNoFile(identity) && SameFileIdentity(IdentityOf(status), identity);
}

bool UnchangedSaveItsChangeTime(const struct stat& status, const FileIdentity& identity) {
    FileIdentity now = IdentityOf(status);
    // Taking over the identity's change time makes that field equal, so the comparison rests on
    // the others.
    now.change_time = identity.change_time;
    return !DescribesNoFile(identity) && SameFileIdentity(now, identity);
}

}  // namespace quorsel::platform::copy

BOOL ReadFileIdentity(LPCSTR path, FileIdentity* identity) {
    // Checked before the reset below, which writes through the pointer.
    if (identity == nullptr) {
        quorsel::platform::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *identity = FileIdentity{};
    // From here on a failure leaves the caller an empty identity, not an earlier file's.
    if (path == nullptr) {
        quorsel::platform::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat status {};
    // stat follows symbolic links, so a link yields its target's identity, which LockTarget later
    // compares.
    if (quorsel::platform::copy::system_calls.stat(path, &status) != 0) {
        quorsel::platform::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    *identity = quorsel::platform::copy::IdentityOf(status);
    return TRUE;
}
