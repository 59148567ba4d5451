// The capture of what this process writes to standard output, for the tests that call the
// command's own functions in the test's process.
#pragma once

#include <functional>
#include <string>

namespace quorsel::testing {

// Runs action with standard output sent to an anonymous file in memory, flushes the runtime's
// buffer, and returns the bytes written.
std::string CaptureStandardOutput(const std::function<void()>& action);

}  // namespace quorsel::testing
