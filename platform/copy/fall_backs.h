// The errors that mean "try the next way", in one place, each with why: a kernel or file system
// without a feature says so with one of these, and the copy then takes its next way.
#pragma once

#include <cerrno>

namespace quorsel::platform::copy {

// No unnamed files (O_TMPFILE): EOPNOTSUPP from the file system, EISDIR from a kernel that does
// not know the flag and sees only its O_DIRECTORY, EINVAL from some that reject the pair.
constexpr bool LacksUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// No exchange of two names, or no refusal to replace one (renameat2 flags): EINVAL from a file
// system that does not know the flag (FUSE, most network file systems), ENOSYS and EOPNOTSUPP
// from older kernels and some file systems.
constexpr bool LacksExchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// No in-kernel range copy between these two files: ENOSYS (an old kernel), EXDEV (two file systems
// on a kernel that copies only within one), EOPNOTSUPP and EINVAL (a file system that cannot),
// EBADF and EPERM (what some kernels say for files opened in modes they do not take).
constexpr bool IsUnsupportedRangeCopy(int error) {
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
           error == EPERM;
}

// No hole search (SEEK_DATA, SEEK_HOLE): EINVAL from a file system that cannot tell; all of the
// file is then data.
constexpr bool LacksHoleSearch(int error) { return error == EINVAL; }

// A descriptor that cannot be linked by itself (AT_EMPTY_PATH): older kernels let only a
// privileged caller do it (ENOENT, EPERM), but anyone link the descriptor's path in /proc.
constexpr bool LinksOnlyThroughProc(int error) { return error == ENOENT || error == EPERM; }

// An owner that the caller may not give (EPERM: not root, not the owner) or that a user namespace
// does not map (EINVAL): the copy keeps the caller's.
constexpr bool OwnerNotGiven(int error) { return error == EPERM || error == EINVAL; }

// Write access that the kernel cannot be asked about without opening (faccessat with AT_EACCESS
// and AT_EMPTY_PATH): EINVAL and ENOSYS from older kernels and C libraries; the open decides.
constexpr bool CannotAskWriteAccess(int error) { return error == EINVAL || error == ENOSYS; }

// A descriptor that cannot be reopened through /proc (ENOENT: /proc is not mounted): the name is
// opened again and must still be that file.
constexpr bool NoProcToReopenThrough(int error) { return error == ENOENT; }

}  // namespace quorsel::platform::copy
