// The builds that a test program of the Windows programs runs its command-line table against,
// under Wine.
#include "tests/support/command_builds.h"

namespace quorsel::testing {

// Those of the two that this build makes: a Windows program that it does not make has no rows.
std::vector<Build> BuildsOfThisProgram() {
    std::vector<Build> builds;
    for (const Build build : {Build::WindowsX86, Build::WindowsX64}) {
        if (MadeByThisBuild(build)) {
            builds.push_back(build);
        }
    }
    return builds;
}

}  // namespace quorsel::testing
