// The version services called as the command calls them, on a file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace quorsel::testing {

struct VersionRead {
    DWORD error = ERROR_SUCCESS;
    UINT length = 0;  // of the root value
    VS_FIXEDFILEINFO record{};  // as much of it as the root value holds
};

// The size query, the fill of a block of the size asked for, and the root query, in that order;
// the error is the last error after the first of them that fails.
VersionRead ReadVersion(const std::string& path);

// How a read ends for the command: its error, and ERROR_INVALID_DATA for a root value too
// short for the fixed record, which is read but holds no version record.
DWORD RecordReadError(const VersionRead& read);

// ReadVersion of a file that holds image, written in a temporary folder of its own.
VersionRead ReadImageVersion(const std::vector<std::byte>& image);

}  // namespace quorsel::testing
