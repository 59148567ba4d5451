// Which file a path names and its state: the identity that the comparison takes of file2, and that
// the copy checks before it replaces file2.
#pragma once

#include <sys/stat.h>

#include "platform/quorsel_services.h"
#include "platform/win32.h"

namespace quorsel::platform::copy {

// The identity of the file that status describes: device and inode, size, and the last-write and
// change times in nanoseconds.
FileIdentity IdentityOf(const struct stat& status);

// Whether two statuses are of the same file: the same device and inode.
bool SameFile(const struct stat& first, const struct stat& second);

// Whether status describes the file of identity, unchanged since identity was taken.
bool Unchanged(const struct stat& status, const FileIdentity& identity);

// Whether status describes the file of identity, unchanged but for its change time: what a rename
// leaves of an unchanged file, and an overlay's copy-up (see destination.cpp), each of which moves
// the change time on.
bool UnchangedSaveItsChangeTime(const struct stat& status, const FileIdentity& identity);

}  // namespace quorsel::platform::copy
