// The version-resource services: the size and copy of a file's version block, and the query
// of its root value, the fixed version record. Each checks its arguments, makes one call into
// the image readers and sets the last error; the fill reads the file again.
#include <string_view>

#include "platform/version/image_source.h"
#include "platform/last_error.h"
#include "platform/version/version_block.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::ImageSource;
using quorsel::platform::SetLastError;

constexpr std::string_view kRootSubBlock = "\\";

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle != nullptr) {
        *lpdwHandle = 0;
    }
    if (lptstrFilename == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD size = 0;
    const DWORD error = quorsel::platform::ReadImageFile(lptstrFilename, [&size](ImageSource& image) {
        return quorsel::platform::GetVersionBlockSize(image, &size);
    });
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
    const DWORD error = quorsel::platform::ReadImageFile(lptstrFilename, [block](ImageSource& image) {
        return quorsel::platform::CopyVersionBlock(image, block);
    });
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
    quorsel::platform::RootValue value;
    if (const DWORD error = quorsel::platform::FindRootValue(pBlock, &value); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // The platform's signature hands a pointer into the caller's own block back as writable.
    *lplpBuffer = const_cast<std::byte*>(static_cast<const std::byte*>(pBlock) + value.offset);
    *puLen = value.length;
    return TRUE;
}
