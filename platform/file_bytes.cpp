// CompareFileBytes on Linux: both files opened as the version reader opens them (a regular file
// alone, never waiting on a FIFO), and read by position.
#include "platform/file_bytes.h"

#include "platform/quorsel_services.h"
#include "platform/version/image_source.h"

DWORD CompareFileBytes(LPCSTR first_path, LPCSTR second_path, bool* differ) {
    using quorsel::platform::FileImageSource;
    if (first_path == nullptr || second_path == nullptr || differ == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    FileImageSource first;
    FileImageSource second;
    if (const DWORD error = quorsel::platform::OpenImageFile(first_path, &first); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = quorsel::platform::OpenImageFile(second_path, &second); error != ERROR_SUCCESS) {
        return error;
    }
    return quorsel::platform::CompareBlocks(
        [&first](std::uint64_t offset, std::span<std::byte> block, std::size_t* count) {
            return first.ReadAt(offset, block, count);
        },
        [&second](std::uint64_t offset, std::span<std::byte> block, std::size_t* count) {
            return second.ReadAt(offset, block, count);
        },
        differ);
}
