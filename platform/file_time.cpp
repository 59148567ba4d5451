// The conversion of Unix times to Windows file times.
#include "platform/file_time.h"

#include <limits>

namespace quorsel::platform {
namespace {

// Shifts Unix seconds to a 1601 base, scales them to 100-ns ticks and splits the 64-bit result
// into two DWORDs, clamping at both ends instead of wrapping.
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;  // 100-ns ticks
constexpr std::uint64_t kNanosecondsPerFileTimeTick = 100;
constexpr std::int64_t kUnixEpochInSecondsSince1601 = 11'644'473'600;

FILETIME MakeFileTime(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
    if (seconds < -kUnixEpochInSecondsSince1601) {
        return MakeFileTime(0);
    }
    const std::uint64_t latest = std::numeric_limits<std::uint64_t>::max();
    // Tested by subtraction, since adding first could overflow a signed integer, which is
    // undefined.
    if (seconds > std::numeric_limits<std::int64_t>::max() - kUnixEpochInSecondsSince1601) {
        return MakeFileTime(latest);
    }
    // The sum is now between 0 and INT64_MAX: second 0 becomes 11644473600.
    const auto seconds_since_1601 = static_cast<std::uint64_t>(seconds + kUnixEpochInSecondsSince1601);
    const std::uint64_t sub_second_ticks = nanoseconds / kNanosecondsPerFileTimeTick;
    // Dividing keeps the test from overflowing; passing it means the product plus the sub-second
    // ticks fits.
    if (seconds_since_1601 > (latest - sub_second_ticks) / kFileTimeTicksPerSecond) {
        return MakeFileTime(latest);
    }
    return MakeFileTime(seconds_since_1601 * kFileTimeTicksPerSecond + sub_second_ticks);
}

}  // namespace quorsel::platform
