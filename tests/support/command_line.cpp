// The command-line table instantiated over the builds that this test program runs.
#include "tests/support/command_line.h"

namespace quorsel::testing {

INSTANTIATE_TEST_SUITE_P(Builds, CommandLine, ::testing::ValuesIn(BuildsOfThisProgram()),
                         [](const ::testing::TestParamInfo<Build>& info) { return BuildName(info.param); });

}  // namespace quorsel::testing
