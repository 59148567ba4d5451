// The read-only attribute as the Linux layer stands for it, for the file services and the copy.
#pragma once

#include <sys/stat.h>

namespace quorsel::platform {

// A file whose owner may not write it is read-only. The attribute is not a permission, so it
// holds for root as well.
constexpr bool IsReadOnly(mode_t mode) { return (mode & S_IWUSR) == 0; }

}  // namespace quorsel::platform
