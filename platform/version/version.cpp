// The version-resource services: the size and copy of a file's version block, and the query
// of its root value, the fixed version record. Each checks its arguments, makes one call into
// the image readers and sets the last error; the fill reads the file again, and leaves the
// record in the host's byte order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/last_error.h"
#include "platform/version/byte_reader.h"
#include "platform/version/image_source.h"
#include "platform/version/version_block.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::ImageSource;
using quorsel::platform::SetLastError;

constexpr std::string_view kRootSubBlock = "\\";

// The file holds the fixed version record little-endian; the caller reads it as a
// VS_FIXEDFILEINFO, DWORDs in the host's order. Each whole DWORD of the record in the filled
// block is rewritten in the host's order, once, as the fill leaves it; the query then hands out
// the block as it stands, and every other byte of the block stays as the file has it. Both find
// the record by the one lookup of either block format, so the record turned is the one handed
// out.
void PutFixedRecordInHostOrder(std::span<std::byte> block) {
    quorsel::platform::RootValue value;
    if (quorsel::platform::FindRootValue(block.data(), &value) != ERROR_SUCCESS) {
        return;  // no record, which the query finds again and reports
    }
    if (value.offset > block.size()) {
        return;
    }
    // Both within the block, which lies in memory, so each fits a std::size_t.
    const auto record_offset = static_cast<std::size_t>(value.offset);
    const std::size_t record_bytes =
        std::min<std::size_t>({value.length, sizeof(VS_FIXEDFILEINFO), block.size() - record_offset});
    const std::span record = block.subspan(record_offset, record_bytes);
    // A copy of the record to read from, so that no write goes through the reader's view.
    std::byte file_order[sizeof(VS_FIXEDFILEINFO)]{};
    std::copy(record.begin(), record.end(), file_order);
    quorsel::platform::MemoryImageSource source(std::span(file_order, record.size()));
    const quorsel::platform::ByteReader reader(source);
    for (std::uint64_t offset = 0; reader.Holds(offset, sizeof(DWORD)); offset += sizeof(DWORD)) {
        std::uint32_t field = 0;
        if (reader.ReadU32(offset, &field) != ERROR_SUCCESS) {
            return;
        }
        std::memcpy(record.data() + offset, &field, sizeof field);
    }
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
    DWORD size = 0;
    const DWORD error = quorsel::platform::ReadImageFile(
        lptstrFilename, [&size](ImageSource& image) { return quorsel::platform::GetVersionBlockSize(image, &size); });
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
    const DWORD error = quorsel::platform::ReadImageFile(
        lptstrFilename, [block](ImageSource& image) { return quorsel::platform::CopyVersionBlock(image, block); });
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    PutFixedRecordInHostOrder(block);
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
