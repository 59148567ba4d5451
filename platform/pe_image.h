// Finds the version resource of a PE image (PE32 or PE32+) with positioned reads of just the
// headers, the section table, the resource directories walked and the version data.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image_source.h"
#include "platform/win32.h"

namespace quorsel::platform {

// Where the root block of the version resource lies in the image, and its length in bytes.
struct VersionResourceLocation {
    std::uint64_t offset = 0;
    std::uint16_t root_length = 0;
};

// 0 with the location, or ERROR_BAD_EXE_FORMAT (not a PE image), ERROR_RESOURCE_DATA_NOT_FOUND
// (no resources), ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_ / _LANG_ (no version resource),
// ERROR_INVALID_DATA (damaged), or the code of a failed read.
DWORD FindVersionResource(const ImageSource& image, VersionResourceLocation* location);

// The size a version block needs: the root block's length.
DWORD GetVersionBlockSize(const ImageSource& image, DWORD* size);

// Fills block with as much of the root block as fits and sets the copy's own length to what
// was copied, so that nothing reading the block can go past it.
DWORD CopyVersionBlock(const ImageSource& image, std::span<std::byte> block);

}  // namespace quorsel::platform
