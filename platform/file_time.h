// Unix times as Windows file times: 100-ns ticks since 1601-01-01 UTC.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace quorsel::platform {

// Full precision down to 100 ns; a time before 1601 is 0, and one too late for 64 bits is the
// latest there is.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);

}  // namespace quorsel::platform
