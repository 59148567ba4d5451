// The copy killed at the exact points that decide what a kill leaves, reached through its table of
// system calls, and its process that takes the names back killed or stopped itself. The copy is
// made as the command makes it; each test checks what the target holds and every name of the
// directory.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tests/platform/copy/seam_scene.h"
#include "tests/support/processes.h"

namespace {

using namespace quorsel::testing;

// Kills the process the copy made to take its names back, and waits until it is gone (not
// reaped: the copy waits for it).
void KillHelper(const Scene& scene) {
    siginfo_t info{};
    if (scene.seam.last_fork <= 0 || ::kill(scene.seam.last_fork, SIGKILL) != 0 ||
        ::waitid(P_PID, static_cast<id_t>(scene.seam.last_fork), &info, WEXITED | WNOWAIT) != 0) {
        ADD_FAILURE() << "no helper process to kill";
    }
}

// Stops the process the copy made to take its names back, and waits until it is stopped.
void StopHelper(const Scene& scene) {
    siginfo_t info{};
    if (scene.seam.last_fork <= 0 || ::kill(scene.seam.last_fork, SIGSTOP) != 0 ||
        ::waitid(P_PID, static_cast<id_t>(scene.seam.last_fork), &info, WSTOPPED | WNOWAIT) != 0) {
        ADD_FAILURE() << "no helper process to stop";
    }
}

// The process that takes the names back, killed or stopped while the copy works.
const SeamRow kHelperRows[] = {
    // Gone (killed alone) when the copy dismisses it: the copy ends as usual.
    {.name = "HelperGone",
     .arrange =
         [](Scene& scene) { scene.seam.Add({.matches = IsExchange, .before = [&scene] { KillHelper(scene); }}); },
     .result = TRUE,
     .names_after = kCopied},
    // Stopped (SIGSTOP) when the copy dismisses it: the copy waits for it a while (each pause cut
    // short here), then ends it, and answers as usual.
    {.name = "HelperStopped",
     .arrange =
         [](Scene& scene) {
             // The pauses before the copy ends the helper are cut short; those after, while the
             // kernel ends it, are not.
             auto ended = std::make_shared<bool>(false);
             FailEvery(
                 scene, [ended](const CallSeen& seen) { return seen.call == Call::nanosleep && !*ended; }, EINTR);
             scene.seam.Add({.matches = Is(Call::kill), .before = [ended] { *ended = true; }});
             scene.seam.Add({.matches = IsExchange, .before = [&scene] { StopHelper(scene); }});
         },
     .result = TRUE,
     .names_after = kCopied,
     .check =
         [](const Scene& scene) {
             // Ended and waited for: no process of that number is left.
             EXPECT_TRUE(::kill(scene.seam.last_fork, 0) != 0 && errno == ESRCH)
                 << "the helper process was left behind";
         }},
};

class CopyWithItsHelper : public ::testing::TestWithParam<std::size_t> {};
TEST_P(CopyWithItsHelper, AnswersAsUsual) { RunSeamRow(kHelperRows[GetParam()]); }
INSTANTIATE_TEST_SUITE_P(Rows, CopyWithItsHelper, ::testing::Range(std::size_t{0}, std::size(kHelperRows)),
                         SeamRowNames(kHelperRows));

// Runs the copy in a child process with the steps that arrange adds there, and waits until the
// child and the helper process it made are done (the helper holds the child's output until its
// work is done); the child's wait status.
int CopyInAChild(Scene& scene, const std::function<void(Scene&)>& arrange) {
    const int status = RunInAChild([&scene, &arrange] {
        scene.seam.RunHere();
        arrange(scene);
        CopyAsTheCommandDoes(scene.source, scene.target);
    });
    if (status == -1) {
        ADD_FAILURE() << "cannot run the copy in a child process";
    }
    return status;
}

bool KilledBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// A SIGKILL right after an exchange that brought out a newcomer renamed over the target: the
// process that outlives the copy puts the newcomer back at the target's name and removes the
// copy.
TEST(CopyKilledAtASeam, PutsANewcomerBroughtOutByTheExchangeBack) {
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(WriteFiles(scene));
    const int status = CopyInAChild(scene, [](Scene& child_scene) {
        child_scene.seam.Add(
            {.matches = IsExchange, .before = [&child_scene] { child_scene.RenameOverTarget("x", kNewcomer); }});
        child_scene.seam.Add(
            {.matches = [](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
             .before = [] { ::raise(SIGKILL); }});
    });
    ASSERT_TRUE(KilledBySigkill(status)) << "the copy was not killed at the seam";
    EXPECT_EQ(NamesAndBytes(scene), kNewcomerKept);
}

// A SIGKILL once the old target is moved aside, where the helper process then finds links and the
// refusal to replace refused: it cannot put the old target back, and leaves it under the aside
// name rather than remove it.
TEST(CopyKilledAtASeam, LeavesAnOldTargetThatCannotBePutBackAside) {
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(WriteFiles(scene));
    const int status = CopyInAChild(scene, [](Scene& child_scene) {
        child_scene.seam.Add(
            {.matches = [](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
             .before = [] { ::raise(SIGKILL); }});
        FailEvery(
            child_scene, [](const CallSeen& seen) { return seen.call == Call::renameat2 && seen.flags != 0; }, EINVAL);
        const pid_t copy_process = ::getpid();
        FailEvery(
            child_scene,
            [copy_process](const CallSeen& seen) { return seen.call == Call::linkat && ::getpid() != copy_process; },
            EPERM);
    });
    ASSERT_TRUE(KilledBySigkill(status)) << "the copy was not killed at the seam";
    EXPECT_EQ(NamesAndBytes(scene), (Names{"s: source", "copy's name: old target"}));
}

// The ways without an exchange, with links or without (link(2) failing with that error), by the
// name of each: 0 where links work.
const std::pair<const char*, int> kNoExchangeWays[] = {{"WithLinks", 0}, {"WithoutLinks_EPERM", EPERM}};

class CopyKilledWithoutExchange : public ::testing::TestWithParam<std::size_t> {};

// A SIGKILL before each call that the copy makes from its failed exchange until it tells the
// helper process that its work is not needed: the target's name holds the old target, or the
// whole copy once the copy has taken it, and none of the copy's names is left. The calls are
// those of a run without the kill (after the dismissal, their number depends on how soon the
// helper ends).
TEST_P(CopyKilledWithoutExchange, LeavesTheOldTargetOrTheCopyAtEachCall) {
    const int link_error = kNoExchangeWays[GetParam()].second;
    std::size_t exchange_index = 0;
    std::size_t placement_index = 0;
    std::size_t dismissal_index = 0;
    {
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(WriteFiles(scene));
        const Seam& seam = scene.seam;
        // Steps that only note where the exchange and the placement are in the run.
        scene.seam.Add({.matches =
                            [&](const CallSeen& seen) {
                                if (IsExchange(seen)) {
                                    exchange_index = seam.CallsMade().size();
                                }
                                if (GivesTheCopyTheTargetsName(seen)) {
                                    placement_index = seam.CallsMade().size();
                                }
                                if (seen.call == Call::write && dismissal_index == 0) {
                                    dismissal_index = seam.CallsMade().size();
                                }
                                return false;
                            },
                        .every_time = true});
        FailExchangeAndMaybeLinks(scene, link_error);
        ASSERT_EQ(CopyAsTheCommandDoes(scene.source, scene.target), TRUE);
        ASSERT_EQ(NamesAndBytes(scene), kCopied);
    }
    ASSERT_GT(exchange_index, 0U);
    ASSERT_GT(placement_index, exchange_index);
    ASSERT_GT(dismissal_index, placement_index);
    for (std::size_t kill_at = exchange_index + 1; kill_at <= dismissal_index; ++kill_at) {
        SCOPED_TRACE("killed before call " + std::to_string(kill_at - exchange_index) + " after the exchange");
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(WriteFiles(scene));
        const int status = CopyInAChild(scene, [kill_at, link_error](Scene& child_scene) {
            child_scene.seam.Add(
                {.matches = [&child_scene,
                             kill_at](const CallSeen&) { return child_scene.seam.CallsMade().size() == kill_at; },
                 .before = [] { ::raise(SIGKILL); }});
            FailExchangeAndMaybeLinks(child_scene, link_error);
        });
        ASSERT_TRUE(KilledBySigkill(status)) << "the copy was not killed at the seam";
        EXPECT_EQ(NamesAndBytes(scene), kill_at <= placement_index ? kAsItWas : kCopied);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CopyKilledWithoutExchange, ::testing::Range(std::size_t{0}, std::size(kNoExchangeWays)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kNoExchangeWays[info.param].first);
                         });

}  // namespace
