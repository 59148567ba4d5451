// The copy under attack through a setting of the whole system: a symbolic link to a victim swapped
// in by another user for a read-only file, with fs.protected_symlinks set. Its rows set the
// setting one at a time (they hold the test lock for it) and only when asked.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/attack_scene.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace {

using quorsel::testing::AttackRow;
using quorsel::testing::AttackScene;
using quorsel::testing::Chmod;
using quorsel::testing::CopyUnderAttack;
using quorsel::testing::IsRoot;
using quorsel::testing::kEarlier;
using quorsel::testing::kOtherUid;
using quorsel::testing::kUnprivilegedUid;
using quorsel::testing::Outcome;
using quorsel::testing::Own;
using quorsel::testing::SayReady;
using quorsel::testing::SetUpNewerOverOlder;
using quorsel::testing::StartHelper;

constexpr int kSymlinkSwapTries = 400;
constexpr long kSwapsAtMost = 50'000'000;  // the swapping user's loop, ended long before

// As a user who owns a sticky, world-writable directory's entry, swaps it between a read-only file
// of its own and a symbolic link to the victim, as fast as it can, until it is stopped.
void SwapLinkAndFile(const std::string& shared, const std::string& victim, unsigned uid, int ready_fd) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::chdir(shared.c_str()) != 0) {
        ::_exit(1);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {kEarlier, 0}};
    for (long swap = 0; swap < kSwapsAtMost; ++swap) {
        ::unlink(".file");
        const int fd = ::open(".file", O_WRONLY | O_CREAT | O_EXCL, 0444);
        ::futimens(fd, times);
        ::close(fd);
        ::rename(".file", "old.dll");
        if (swap == 0) {
            SayReady(ready_fd);
        }
        ::unlink(".link");
        if (::symlink(victim.c_str(), ".link") == 0) {
            ::rename(".link", "old.dll");
        }
    }
}

void SetUpSymlinkSwap(AttackScene& scene) {
    if (!IsRoot()) {
        scene.skip_reason = "setting fs.protected_symlinks and another user's files need root";
        return;
    }
    scene.protected_symlinks.emplace();
    if (!scene.protected_symlinks->IsSet()) {
        scene.skip_reason = "fs.protected_symlinks cannot be set here";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    // The victim: a file of the runner's, in a directory only the runner writes.
    scene.watched = scene.dir.File("victims");
    std::filesystem::create_directory(scene.watched);
    ASSERT_TRUE(Own(scene.watched, scene.runner.uid, scene.runner.gid));
    const std::string victim = scene.watched + "/victim.dll";
    std::filesystem::rename(scene.target, victim);
    scene.target = victim;
    const std::string shared = scene.dir.File("shared");
    std::filesystem::create_directory(shared);
    ASSERT_TRUE(Chmod(shared, 01777));
    scene.arguments = {scene.source, shared + "/old.dll", "/copy"};
    scene.tries = kSymlinkSwapTries;
    const unsigned attacker = scene.runner.root ? kUnprivilegedUid : kOtherUid;
    scene.helpers.push_back(StartHelper([&](int ready_fd) { SwapLinkAndFile(shared, victim, attacker, ready_fd); }));
    if (!scene.helpers.back().Ready()) {
        scene.skip_reason = "the other user could not make its files";
    }
}

// A name moved under the copy's look is refused as a file in use, or as the link or file it found.
const Outcome kRefusedAsMoved{.outputs = {quorsel::testing::kAccessDeniedOutput, quorsel::testing::kFileNotFoundOutput,
                                          quorsel::testing::kSharingViolationOutput}};

constexpr const char* kSetsProtectedSymlinks = "it sets fs.protected_symlinks, the whole system's";

const AttackRow kSystemSettingRows[] = {
    {.id = "SymlinkSwap", .set_up = SetUpSymlinkSwap, .outcome = kRefusedAsMoved, .changes = kSetsProtectedSymlinks},
};

TEST_P(CopyUnderAttack, LeavesTheTargetAsItWasOrAWholeCopyAndNothingBeside) {
    quorsel::testing::RunAttackRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyUnderAttack, quorsel::testing::ByEachRunner(kSystemSettingRows),
                         quorsel::testing::AttackTestName);

}  // namespace
