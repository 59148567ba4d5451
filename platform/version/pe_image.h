// The PE image reader behind the version services: it finds the version resource of a PE image
// (PE32 or PE32+) through its headers, section table and resource directories.
#pragma once

#include "platform/version/byte_reader.h"
#include "platform/win32.h"

namespace quorsel::platform {

// The version resource's data in image, whose NT headers begin nt_headers: its Size bytes,
// which hold at least a block's header and lie wholly within the image. ERROR_BAD_EXE_FORMAT,
// ERROR_RESOURCE_DATA_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_ / _LANG_,
// ERROR_INVALID_DATA or the code of a failed read otherwise.
DWORD FindPeVersionResource(const ByteReader& image, const ByteReader& nt_headers, ByteReader* resource);

}  // namespace quorsel::platform
