// The version services called as the command calls them, on a file.
#pragma once

#include <string>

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

}  // namespace quorsel::testing
