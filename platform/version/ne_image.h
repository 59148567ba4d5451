// The NE image reader behind the version services: it finds the version resource of a 16-bit
// NE image (Windows 3.x executables, libraries, drivers and fonts) through its resource table.
#pragma once

#include "platform/version/byte_reader.h"
#include "platform/win32.h"

namespace quorsel::platform {

// The version resource's data in image, whose NE header begins ne_header: the bytes of
// resource ID 1 of type 16 as far as the file holds them, at least a block's header.
// ERROR_BAD_EXE_FORMAT, ERROR_RESOURCE_DATA_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_,
// ERROR_INVALID_DATA or the code of a failed read otherwise.
DWORD FindNeVersionResource(const ByteReader& image, const ByteReader& ne_header, ByteReader* resource);

}  // namespace quorsel::platform
