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

constexpr std::size_t kTemporaryNameRandomBytes = 8;
// Leaves room for the dot, the random part and the extension within a 255-byte name.
constexpr std::size_t kTemporaryNameStemBytes = 200;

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

DWORD RandomName(const NameText& base_name, NameText* name) {
    constexpr std::string_view kHexDigits = "0123456789abcdef";
    constexpr std::string_view kExtension = ".tmp";
    std::array<unsigned char, kTemporaryNameRandomBytes> random{};
    if (system_calls.getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        return quorsel::platform::ErrorCodeFromErrno(errno);
    }
    const std::string_view stem(base_name.data(), std::min(std::strlen(base_name.data()), kTemporaryNameStemBytes));
    char* out = name->data();
    *out++ = '.';
    out = std::copy(stem.begin(), stem.end(), out);
    *out++ = '.';
    for (const unsigned char byte : random) {
        *out++ = kHexDigits[byte >> 4];
        *out++ = kHexDigits[byte & 0xFU];
    }
    out = std::copy(kExtension.begin(), kExtension.end(), out);
    *out = '\0';
    return ERROR_SUCCESS;
}

}  // namespace quorsel::platform::copy
