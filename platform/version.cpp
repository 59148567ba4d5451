// The version-resource services: the size and copy of a file's version block, and the query
// of its root value, the fixed version record.
#include <cstring>
#include <string_view>

#include "platform/byte_reader.h"
#include "platform/image_source.h"
#include "platform/last_error.h"
#include "platform/pe_image.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::ByteReader;
using quorsel::platform::FileIdentity;
using quorsel::platform::ImageSource;
using quorsel::platform::ReadWindows;
using quorsel::platform::SetLastError;

constexpr std::uint64_t kOffsetOfKey = 6;
constexpr std::u16string_view kRootKey = u"VS_VERSION_INFO";
constexpr std::string_view kRootSubBlock = "\\";

// The root value of a version block: after the header and the NUL-terminated UTF-16 key,
// padded to 32 bits, and within the block's own length.
DWORD FindRootValue(const std::byte* block, std::uint64_t* value_offset, std::uint16_t* value_length) {
    std::uint16_t root_length = 0;
    if (!ByteReader(std::span(block, 2)).ReadU16(0, &root_length)) {
        return ERROR_INVALID_DATA;
    }
    const ByteReader root(std::span(block, root_length));
    if (!root.ReadU16(2, value_length)) {
        return ERROR_INVALID_DATA;
    }
    std::uint64_t key_end = kOffsetOfKey;
    std::size_t key_units = 0;
    for (;; key_end += 2, ++key_units) {
        std::uint16_t unit = 0;
        if (!root.ReadU16(key_end, &unit)) {
            return ERROR_INVALID_DATA;  // the key runs to the end without its terminator
        }
        if (unit == 0) {
            break;
        }
        if (key_units >= kRootKey.size() || unit != kRootKey[key_units]) {
            return ERROR_INVALID_DATA;
        }
    }
    if (key_units != kRootKey.size()) {
        return ERROR_INVALID_DATA;
    }
    const std::uint64_t aligned = (key_end + 2 + 3) & ~std::uint64_t{3};
    if (*value_length == 0) {
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    if (!root.Holds(aligned, *value_length)) {
        return ERROR_INVALID_DATA;
    }
    *value_offset = aligned;
    return ERROR_SUCCESS;
}

// This thread's windows on the file last looked up, and what they were read from. After a size
// query they are kept for the fill that follows it, which walks them again, with every offset
// and size checked, only if the file has kept its identity since, and otherwise reads the file
// anew. A write that leaves the identity as it was (within the resolution of the file system's
// clock) can at worst give the block the size was computed from: bytes that were in the file.
struct LastLookup {
    ReadWindows windows;
    FileIdentity identity;
    bool awaits_fill = false;
};

thread_local LastLookup last_lookup;

// A source that reads file through this thread's windows, emptied first.
ImageSource ThroughWindows(const ImageSource& file) {
    quorsel::platform::ResetReadWindows(&last_lookup.windows, file);
    return quorsel::platform::WindowedImageSource(&last_lookup.windows);
}

// Fills block from the windows of the size query just made on path, without opening the file;
// false when they cannot serve it.
bool CopyVersionBlockAsQueried(LPCSTR path, std::span<std::byte> block) {
    LastLookup& lookup = last_lookup;
    if (!lookup.awaits_fill) {
        return false;
    }
    lookup.awaits_fill = false;
    FileIdentity identity;
    if (quorsel::platform::ReadFileIdentity(path, &identity) != ERROR_SUCCESS || identity != lookup.identity) {
        return false;
    }
    // No file behind the windows: a read they do not hold fails the walk.
    lookup.windows.backing = ImageSource{identity.size, nullptr, nullptr};
    return quorsel::platform::CopyVersionBlock(quorsel::platform::WindowedImageSource(&lookup.windows), block) ==
           ERROR_SUCCESS;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle != nullptr) {
        *lpdwHandle = 0;
    }
    if (lptstrFilename == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    last_lookup.awaits_fill = false;
    quorsel::platform::ImageFile file;
    DWORD error = quorsel::platform::OpenImageFile(lptstrFilename, &file);
    DWORD size = 0;
    if (error == ERROR_SUCCESS) {
        error = quorsel::platform::GetVersionBlockSize(ThroughWindows(file.source), &size);
        last_lookup.windows.backing = ImageSource{};  // the file closes on return
        last_lookup.identity = file.identity;
        last_lookup.awaits_fill = error == ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return size;
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData) {
    if (lptstrFilename == nullptr || lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::span block(static_cast<std::byte*>(lpData), dwLen);
    if (CopyVersionBlockAsQueried(lptstrFilename, block)) {
        return TRUE;
    }
    quorsel::platform::ImageFile file;
    DWORD error = quorsel::platform::OpenImageFile(lptstrFilename, &file);
    if (error == ERROR_SUCCESS) {
        error = quorsel::platform::CopyVersionBlock(ThroughWindows(file.source), block);
        last_lookup.windows.backing = ImageSource{};
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr || puLen == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the root value, the fixed version record, is served.
    if (std::string_view(lpSubBlock) != kRootSubBlock) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    const auto* block = static_cast<const std::byte*>(pBlock);
    std::uint64_t value_offset = 0;
    std::uint16_t value_length = 0;
    if (const DWORD error = FindRootValue(block, &value_offset, &value_length); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    *lplpBuffer = const_cast<std::byte*>(block + value_offset);
    *puLen = value_length;
    return TRUE;
}
