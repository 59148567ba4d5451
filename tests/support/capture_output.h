// Captures what the code under test writes to standard output, in this process.
#pragma once

#include <functional>
#include <string>

namespace quorsel::testing {

// Runs action with standard output sent to a file, flushes the runtime's buffer, and returns
// the bytes written.
std::string CaptureStandardOutput(const std::function<void()>& action);

}  // namespace quorsel::testing
