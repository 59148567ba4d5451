// The builds that a test program of the Linux command runs its command-line table against.
#include "tests/support/command_builds.h"

namespace quorsel::testing {

std::vector<Build> BuildsOfThisProgram() { return {Build::Linux}; }

}  // namespace quorsel::testing
