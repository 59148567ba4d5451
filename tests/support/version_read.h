// The version services called as the command calls them, on a file, with the checks every test
// makes of their answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/version_services.h"

namespace quorsel::testing {

// CallVersionServices, failing the test where the size query leaves its handle other than 0 or
// the root value lies outside the block.
VersionRead ReadVersion(const std::string& path);

// ReadVersion of a file that holds image, written in a temporary folder of its own.
VersionRead ReadImageVersion(const std::vector<std::byte>& image);

}  // namespace quorsel::testing
