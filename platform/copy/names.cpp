// The copy's names: the texts, the descriptor paths and the random names.
#include "platform/copy/names.h"

#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/copy/system_calls.h"
#include "platform/last_error.h"

namespace quorsel::platform::copy {
namespace {

constexpr std::string_view kTemporaryNamePrefix = ".quorsel-";
constexpr std::size_t kTemporaryNameRandomBytes = 8;
constexpr std::string_view kCopyNameEnding = ".tmp";
constexpr std::string_view kAsideNameEnding = ".old";
static_assert(kTemporaryNamePrefix.size() + 2 * kTemporaryNameRandomBytes + kCopyNameEnding.size() <= NAME_MAX &&
              kAsideNameEnding.size() == kCopyNameEnding.size());

}  // namespace

bool CopyText(std::string_view text, char* out, std::size_t capacity) {
    if (text.size() >= capacity) {
        return false;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

PathText DescriptorPath(int fd) {
    constexpr std::string_view kDescriptors = "/proc/self/fd/";
    PathText path{};
    std::memcpy(path.data(), kDescriptors.data(), kDescriptors.size());
    // The array is zero-filled and far longer than any number: the text ends in a NUL.
    std::to_chars(path.data() + kDescriptors.size(), path.data() + path.size() - 1, fd);
    return path;
}

DWORD RandomName(NameFor holder, NameText* name) {
    constexpr std::string_view kHexDigits = "0123456789abcdef";
    std::array<unsigned char, kTemporaryNameRandomBytes> random{};
    if (system_calls.getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        return quorsel::platform::ErrorCodeFromErrno(errno);
    }
    char* out = std::copy(kTemporaryNamePrefix.begin(), kTemporaryNamePrefix.end(), name->data());
    for (const unsigned char byte : random) {
        *out++ = kHexDigits[byte >> 4];
        *out++ = kHexDigits[byte & 0xFU];
    }
    const std::string_view ending = holder == NameFor::kCopy ? kCopyNameEnding : kAsideNameEnding;
    out = std::copy(ending.begin(), ending.end(), out);
    *out = '\0';
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform::copy
