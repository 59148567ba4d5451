// The builds that a test program of the Windows programs runs its command-line table against,
// under Wine.
#include "tests/support/command_builds.h"

namespace quorsel::testing {

std::vector<Build> BuildsOfThisProgram() { return {Build::WindowsX86, Build::WindowsX64}; }

}  // namespace quorsel::testing
