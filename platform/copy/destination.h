// Where file2's name lies: file2 checked (a regular file the caller may write, or no file), found
// link by link to the name in the directory that holds it, and locked against other copies onto it.
#pragma once

#include <sys/stat.h>

#include "platform/copy/names.h"
#include "platform/quorsel_services.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace quorsel::platform::copy {

// Where the copy goes: the directory that holds the target file's name, and that name. For a
// target reached through a symbolic link, that is the directory of the file the link names.
struct Destination {
    UniqueFd directory;
    NameText name{};
    bool target_exists = false;
    struct stat target_status {};
    UniqueFd lock;  // the checked target, locked against other copies onto it
};

// Only a regular file that the caller may write, or no file at all, may be replaced. The
// read-only attribute is not a permission, so it stops root as well. A link that points nowhere
// is not written through: it fails as the file it names is not found. With expected, the target
// must be that file, unchanged, once it is locked: else ERROR_SHARING_VIOLATION.
DWORD FindDestination(const char* target, bool fail_if_exists, const FileIdentity* expected, Destination* destination);

// Whether the copy may take a name in the destination's directory and rename it from there:
// refused for an append-only directory and an append-only or immutable target.
DWORD RefuseRenameThatCannotBeTakenBack(const Destination& destination);

// Whether the file system does not say whether the directory is append-only or immutable.
bool AttributesUnknown(int directory_fd);

}  // namespace quorsel::platform::copy
