// The bytes: file1's data written into the new file, with the kernel's help where it can (a clone,
// range copies, holes kept), pseudo files read to their end, and the copy refused unless file1
// held still from start to end; then its owner, permission bits and times, flushed to disk.
#pragma once

#include <sys/stat.h>

#include "platform/win32.h"

namespace quorsel::platform::copy {

// Writes the source into the empty file fd and finishes it: the old target's owner and group
// (where old_target is given and the caller may give them), the source's permission bits and
// times, the whole file on disk. ERROR_SHARING_VIOLATION where the source changed meanwhile.
DWORD WriteCopy(int source_fd, const struct stat& source_status, const struct stat* old_target, int fd);

}  // namespace quorsel::platform::copy
