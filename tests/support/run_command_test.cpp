// The run of a child by the tests' harness: where it cannot make the pipes it needs, it runs
// nothing and leaves no descriptor behind.
#include "tests/support/run_command.h"

#include <gtest/gtest.h>

#include "tests/support/processes.h"

namespace {

TEST(RunCommand, LeavesNoPipeOpenWhereItCannotMakeAll) {
    const struct {
        const char* name;
        int files_left;  // that can be opened when the run begins
        bool standard_output_pipe_closed = false;
    } cases[] = {
        {.name = "the standard error's pipe cannot be made", .files_left = 2},
        {.name = "the closed pipe for standard output cannot be made",
         .files_left = 4,
         .standard_output_pipe_closed = true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const int lowest_free = quorsel::testing::LowestFreeDescriptor();
        ASSERT_GE(lowest_free, 0);
        quorsel::testing::RunOptions options;
        options.standard_output_pipe_closed = test.standard_output_pipe_closed;
        quorsel::testing::CommandOutcome outcome;
        {
            const quorsel::testing::OpenFilesLeft limit(test.files_left);
            ASSERT_TRUE(limit.Lowered());
            outcome = quorsel::testing::RunProgram({"/bin/true"}, options);
        }
        EXPECT_EQ(outcome.exit_status, -1);  // nothing ran
        EXPECT_EQ(quorsel::testing::LowestFreeDescriptor(), lowest_free);
    }
}

}  // namespace
