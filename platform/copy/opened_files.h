// The copy's files opened by name: a regular file opened as a bare reference, then opened again
// for reading or writing as that very file; the source opened so for reading.
#pragma once

#include <sys/stat.h>

#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace quorsel::platform::copy {

// Opens a name (relative to directory_fd, links followed by the kernel) as a bare reference,
// which opens no device or pipe, and succeeds only for a regular file.
DWORD OpenRegularFile(int directory_fd, const char* name, UniqueFd* path_fd, struct stat* status);

// Opens the very file path_fd refers to for reading or writing, with the kernel's checks of that
// access (permissions, ACLs, leases, a running program). Where /proc is not mounted, the name is
// opened again and must still be that file.
DWORD Reopen(int directory_fd, const char* name, int path_fd, int flags, UniqueFd* fd);

// Opens the source for reading, a regular file, with its status.
DWORD OpenSource(const char* source, UniqueFd* fd, struct stat* status);

}  // namespace quorsel::platform::copy
