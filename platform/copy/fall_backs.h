// The errors that mean "try the next way", in one place, each with why and since when: a kernel
// or file system without a feature says so with one of these, and the copy then takes its next
// way. The dates are those of the Linux and glibc releases that brought each feature.
#pragma once

#include <cerrno>

namespace quorsel::platform::copy {

// No unnamed files (O_TMPFILE, since Linux 3.11, in each file system as it added it; NFS and FUSE
// servers without it have none): EOPNOTSUPP from such a file system, EISDIR from a kernel before
// 3.11, which does not know the flag and sees only its O_DIRECTORY, EINVAL from some that reject
// the pair.
constexpr bool LacksUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// No exchange of two names, or no refusal to replace one (renameat2's flags, since Linux 3.15 and
// glibc 2.28; RENAME_NOREPLACE in ext4 since 3.15, btrfs and tmpfs since 3.17, xfs since 4.0, most
// others since 4.9): EINVAL from a file system that does not know the flag (FUSE servers without
// it, most network file systems), ENOSYS from a kernel before 3.15, EOPNOTSUPP from some file
// systems and FUSE servers.
constexpr bool LacksExchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// No hard links to the copy (link(2)): EPERM from a file system that makes none (FAT, a FUSE
// server that refuses them), ENOSYS from a FUSE server without the operation (libfuse answers so
// for any it does not implement), EMLINK from one whose files take one name, EOPNOTSUPP from
// others.
constexpr bool LacksLinks(int error) {
    return error == EPERM || error == ENOSYS || error == EMLINK || error == EOPNOTSUPP;
}

// No in-kernel range copy between these two files (copy_file_range, since Linux 4.5 and glibc
// 2.27): ENOSYS from a kernel before 4.5, EXDEV between two file systems (before Linux 5.3, and
// since 5.19 between two of different types), EOPNOTSUPP (since 5.19) and EINVAL from a file
// system that cannot, EBADF and EPERM for files opened in modes that a kernel does not take.
constexpr bool IsUnsupportedRangeCopy(int error) {
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
           error == EPERM;
}

// No hole search (SEEK_DATA and SEEK_HOLE, since Linux 3.1): EINVAL from a kernel before 3.1 or a
// file system that cannot tell; all of the file is then data.
constexpr bool LacksHoleSearch(int error) { return error == EINVAL; }

// A descriptor that cannot be linked by itself (linkat's AT_EMPTY_PATH, since Linux 2.6.39): a
// caller without CAP_DAC_READ_SEARCH gets ENOENT, and sandboxes that refuse it EPERM; anyone may
// link the descriptor's path in /proc instead.
constexpr bool LinksOnlyThroughProc(int error) { return error == ENOENT || error == EPERM; }

// An owner that the caller may not give (EPERM: not root, not the owner) or that a user namespace
// does not map (EINVAL, since user namespaces, Linux 3.8): the copy keeps the caller's.
constexpr bool OwnerNotGiven(int error) { return error == EPERM || error == EINVAL; }

// Write access that the kernel cannot be asked about without opening (faccessat with AT_EACCESS
// and AT_EMPTY_PATH, which needs the faccessat2 call of Linux 5.8 and glibc 2.33): EINVAL from a
// C library that emulates the flags on an older kernel, ENOSYS from a kernel before 5.8 or a
// sandbox that does not know the call; the open decides.
constexpr bool CannotAskWriteAccess(int error) { return error == EINVAL || error == ENOSYS; }

// A descriptor that cannot be reopened through /proc (ENOENT: /proc is not mounted, as in a bare
// chroot or a container without it): the name is opened again and must still be that file.
constexpr bool NoProcToReopenThrough(int error) { return error == ENOENT; }

}  // namespace quorsel::platform::copy
