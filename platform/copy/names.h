// The copy's names: texts of a fixed size, the path of a descriptor, and the random names beside
// the target's.
#pragma once

#include <linux/limits.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/win32.h"

namespace quorsel::platform::copy {

// A path or a name, NUL-terminated, no longer than the kernel takes: the copy allocates nothing
// for names, so that no allocation can fail half-way.
using PathText = std::array<char, PATH_MAX>;
using NameText = std::array<char, NAME_MAX + 1>;

// Copies text, NUL-terminated, into out; false when it does not fit.
bool CopyText(std::string_view text, char* out, std::size_t capacity);

// The path under which this process reaches one of its open descriptors.
PathText DescriptorPath(int fd);

// What a name of the copy's beside the target's holds: the new file, or the old target while it
// is moved aside.
enum class NameFor { kCopy, kAside };

// A name beside the target's, hidden, unlikely to be taken, and of one length whatever the
// target's name, so that a target of any name the system takes can be copied:
// ".quorsel-0123456789abcdef.tmp" for the copy, ".quorsel-0123456789abcdef.old" for the old target.
DWORD RandomName(NameFor holder, NameText* name);

}  // namespace quorsel::platform::copy
