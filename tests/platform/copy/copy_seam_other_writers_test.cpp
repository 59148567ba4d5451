// The copy against other writers, each acting at the exact point between two of the copy's calls
// that decides the outcome, reached through the copy's table of system calls: the source changed
// while it is copied, a file renamed over the target, the target rewritten, moved away or copied
// onto by a second copy, and an overlay's copy-up. Each row makes the copy as the command does
// and checks the answer, what the target holds and every name of the directory.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/platform/copy/seam_scene.h"
#include "tests/support/system_changes.h"

namespace {

using namespace quorsel::testing;
using quorsel::platform::UniqueFd;

// The bare reference to the target that the copy opens first, after the command looked at it.
bool IsTargetLookedUp(const CallSeen& seen) {
    return seen.call == Call::openat && seen.name == kTargetName && (seen.flags & O_PATH) != 0;
}

void MoveTargetAway(const Scene& scene) {
    if (::rename(scene.target.c_str(), scene.dir.File("moved").c_str()) != 0) {
        ADD_FAILURE() << "cannot move the target";
    }
}

// The target's change time moved on and nothing else: what an overlay's copy-up does to a file of
// its lower layer, and a change of its permissions to the same ones does anywhere.
void MoveTargetsChangeTimeOn(const Scene& scene) {
    struct stat status {};
    if (::stat(scene.target.c_str(), &status) != 0 || ::chmod(scene.target.c_str(), status.st_mode & 07777) != 0) {
        ADD_FAILURE() << "cannot change the target's permissions";
    }
}

// The source rewritten in place with other bytes, at its size, by a writer that takes no lock.
void RewriteSourceInPlace(const Scene& scene) {
    const UniqueFd writer(::open(scene.source.c_str(), O_WRONLY | O_CLOEXEC));
    const Bytes rewritten = Pattern(scene.source_bytes.size(), 7);
    if (::pwrite(writer.Get(), rewritten.data(), rewritten.size(), 0) != static_cast<ssize_t>(rewritten.size())) {
        ADD_FAILURE() << "cannot rewrite the source";
    }
}

// An overlay, whose copy-up of the target at the copy's own first open for writing moves its
// change time on.
void CopyUpAtTheCopysOwnOpen(Scene& scene) {
    scene.seam.file_system_type = OVERLAYFS_SUPER_MAGIC;
    scene.seam.Add({.matches = IsReopenForWriting, .before = [&scene] { MoveTargetsChangeTimeOn(scene); }});
}

const Names kMovedAway = {"s: source", "moved: old target"};

// The source changed while it is copied: the copy holds only bytes that the source held at one
// moment, checked by its size, last-write time and change time.
const SeamRow kSourceRows[] = {
    {.name = "SourceTruncatedDuringTheCopy",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
             scene.seam.Add({.matches = Is(Call::lseek), .before = [&scene] {
                                 if (::truncate(scene.source.c_str(), 10) != 0) {
                                     ADD_FAILURE() << "cannot truncate the source";
                                 }
                             }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = {"s: 10 other bytes", "t: old target"}},
    {.name = "SourceRewrittenInPlaceDuringTheCopy",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
             scene.seam.Add({.matches = Is(Call::lseek), .before = [&scene] { RewriteSourceInPlace(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = {"s: 12305 other bytes", "t: old target"}},
    // Rewritten at its size with its last-write time put back: only the change time tells.
    {.name = "SourceRewrittenInPlaceWithItsLastWriteTimePutBack",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
             scene.seam.Add({.matches = Is(Call::lseek), .before = [&scene] {
                                 RewriteSourceInPlace(scene);
                                 if (!SetLastWriteTime(scene.source, kLater)) {
                                     ADD_FAILURE() << "cannot put the source's last-write time back";
                                 }
                             }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = {"s: 12305 other bytes", "t: old target"}},
    // Without /proc, a source replaced before its name is opened again is not copied.
    {.name = "NoProcToReopenThrough_SourceReplacedBeforeItIsOpenedAgain",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsReopenThroughProc, ENOENT);
             scene.seam.Add(
                 {.matches =
                      [&scene](const CallSeen& seen) {
                          return seen.call == Call::openat && seen.name == scene.source && (seen.flags & O_PATH) == 0;
                      },
                  .before =
                      [&scene] {
                          const std::string other = scene.dir.File("other");
                          if (!WriteBytes(other, kNewcomer) || ::rename(other.c_str(), scene.source.c_str()) != 0) {
                              ADD_FAILURE() << "cannot replace the source";
                          }
                      }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = {"s: newcomer", "t: old target"}},
};

// Other writers at the target's name, at each point between two of the copy's calls.
const SeamRow kTargetRows[] = {
    {.name = "NewcomerBeforeTheExchange",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsExchange, .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kNewcomerKept},
    // A newcomer renamed over the target before the exchange and another right after it: the
    // second stays at the target's name, and the first, which the exchange brought out and
    // which the second would have replaced, stays under the copy's name.
    {.name = "NewcomersBeforeAndAfterTheExchange",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsExchange, .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
             scene.seam.Add(
                 {.matches = [](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
                  .before = [&scene] { scene.RenameOverTarget("y", kSecondNewcomer); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = {"s: source", "t: second newcomer", "copy's name: newcomer"}},
    // The target rewritten in place by a writer that takes no lock, while the copy is written and
    // just before the exchange: the file that the exchange would bring out is no longer the one
    // checked, and stays at the target's name.
    {.name = "TargetRewrittenInPlaceDuringTheCopy",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = Is(Call::ficlone), .before = [&scene] { RewriteTargetInPlace(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kRewrittenKept},
    {.name = "TargetRewrittenInPlaceBeforeTheExchange",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsExchange, .before = [&scene] { RewriteTargetInPlace(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kRewrittenKept},
    {.name = "NoExchange_TargetRewrittenInPlaceBeforeItIsMovedAside",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsExchange, EINVAL);
             scene.seam.Add({.matches = IsMoveAside, .before = [&scene] { RewriteTargetInPlace(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kRewrittenKept},
    // Without an exchange, a newcomer moved aside by mistake goes back to the target's name.
    {.name = "NoExchange_NewcomerJustBeforeItIsMovedAside",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsExchange, EINVAL);
             scene.seam.Add({.matches = IsMoveAside, .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kNewcomerKept},
    // Two newcomers: the first moved aside by mistake, the second renamed to the emptied name
    // before the first could go back. The second stays at the target's name and the first, which
    // the copy did not make or check, under the aside name, as after an exchange.
    {.name = "NoExchange_NewcomersBeforeAndAfterTheMoveAside",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsExchange, EINVAL);
             scene.seam.Add({.matches = IsMoveAside, .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
             scene.seam.Add(
                 {.matches = [](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
                  .before = [&scene] { scene.RenameOverTarget("y", kSecondNewcomer); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = {"s: source", "t: second newcomer", "copy's name: newcomer"}},
    {.name = "NoExchange_NewcomerBeforeTheLastLook",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsExchange,
                             .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); },
                             .fail_with = EINVAL});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kNewcomerKept},
    // A newcomer renamed over the target before the last look, where there are no links: it is
    // never moved away, and the copy is refused.
    {.name = "NoExchangeNorLinks_NewcomerBeforeTheLastLook",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsExchange, .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
             FailExchangeAndLinks(scene, EPERM);
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kNewcomerKept},
    // Without an exchange, a file renamed over the target just before the copy takes its name is
    // kept, and the copy refused.
    {.name = "NoExchange_NewcomerJustBeforeThePlacement",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsExchange, EINVAL);
             scene.seam.Add({.matches = GivesTheCopyTheTargetsName,
                             .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kNewcomerKept},
    // A target moved away after the command looked at it, at each point: refused, and nothing of
    // the copy's is left.
    {.name = "TargetMovedAwayBeforeTheCopyLooks",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsTargetLookedUp, .before = [&scene] { MoveTargetAway(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kMovedAway},
    {.name = "TargetMovedAwayBeforeTheExchange",
     .arrange =
         [](Scene& scene) { scene.seam.Add({.matches = IsExchange, .before = [&scene] { MoveTargetAway(scene); }}); },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kMovedAway},
    {.name = "NoExchange_TargetMovedAwayBeforeItIsMovedAside",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsExchange, EINVAL);
             scene.seam.Add({.matches = IsMoveAside, .before = [&scene] { MoveTargetAway(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kMovedAway},
    {.name = "NoExchangeNorLinks_TargetMovedAwayBeforeTheLastLook",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsExchange, .before = [&scene] { MoveTargetAway(scene); }});
             FailExchangeAndLinks(scene, EPERM);
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kMovedAway},
    // Where the file system has neither exchange nor links, the instant between the last look and
    // the plain rename is the one the copy cannot hold: a target moved away there leaves its name
    // free, and the copy takes it.
    {.name = "NoExchangeNorLinks_TargetMovedAwayAfterTheLastLook",
     .arrange =
         [](Scene& scene) {
             FailExchangeAndLinks(scene, EPERM);
             scene.seam.Add({.matches = GivesTheCopyTheTargetsName, .before = [&scene] { MoveTargetAway(scene); }});
         },
     .result = TRUE,
     .names_after = {"s: source", "t: source", "moved: old target"}},
};

// Another copy onto the same target.
const SeamRow kSecondCopyRows[] = {
    // A second copy onto the same target while this one holds it is refused as the file in use;
    // this one lands.
    {.name = "SecondCopyWhileTheFirstIsUnderWay",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsExchange, .before = [&scene] { scene.SecondCopy(kSecondSource); }});
         },
     .result = TRUE,
     .names_after = {"s: source", "s2: second source", "t: source"},
     .check =
         [](const Scene& scene) {
             EXPECT_EQ(scene.second_result, FALSE);
             EXPECT_EQ(scene.second_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
         }},
    // Another copy holding the target (its lock) refuses this one, before anything is made.
    {.name = "TargetLockedByAnotherCopy",
     .arrange =
         [](Scene& scene) {
             scene.held.Reset(::open(scene.target.c_str(), O_RDONLY | O_CLOEXEC));
             if (::flock(scene.held.Get(), LOCK_EX | LOCK_NB) != 0) {
                 ADD_FAILURE() << "cannot lock the target";
             }
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kAsItWas},
    // A second copy that lands between this one's look at the target and its lock: this one is
    // refused, and the second's copy stays.
    {.name = "SecondCopyLandsBeforeTheLock",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = Is(Call::flock), .before = [&scene] { scene.SecondCopy(kSecondSource); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = {"s: source", "s2: second source", "t: second source"},
     .check = [](const Scene& scene) { EXPECT_EQ(scene.second_result, TRUE); }},
};

// An overlay (as the seam tells the file system's type) copies a file of its lower layer up when
// the copy first opens it for writing, which moves its change time on: the copy's own open
// changes the target. Only that change is the copy's; any other is another writer's.
const SeamRow kOverlayRows[] = {
    {.name = "OverlayCopyUpAtTheCopysOwnOpen",
     .arrange = [](Scene& scene) { CopyUpAtTheCopysOwnOpen(scene); },
     .result = TRUE,
     .names_after = kCopied},
    // The same change where the file system is not an overlay is another writer's.
    {.name = "ChangeTimeMovedOnAtTheCopysOwnOpenOutsideAnOverlay",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add({.matches = IsReopenForWriting, .before = [&scene] { MoveTargetsChangeTimeOn(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kAsItWas},
    {.name = "Overlay_TargetChangedBeforeTheCopyLooks",
     .arrange =
         [](Scene& scene) {
             scene.seam.file_system_type = OVERLAYFS_SUPER_MAGIC;
             scene.seam.Add({.matches = IsTargetLookedUp, .before = [&scene] { MoveTargetsChangeTimeOn(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kAsItWas},
    {.name = "Overlay_TargetRewrittenInPlaceAtTheCopysOwnOpen",
     .arrange =
         [](Scene& scene) {
             scene.seam.file_system_type = OVERLAYFS_SUPER_MAGIC;
             scene.seam.Add({.matches = IsReopenForWriting, .before = [&scene] { RewriteTargetInPlace(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kRewrittenKept},
    {.name = "Overlay_TargetRewrittenInPlaceDuringTheCopy",
     .arrange =
         [](Scene& scene) {
             CopyUpAtTheCopysOwnOpen(scene);
             scene.seam.Add({.matches = Is(Call::ficlone), .before = [&scene] { RewriteTargetInPlace(scene); }});
         },
     .result = FALSE,
     .error = ERROR_SHARING_VIOLATION,
     .names_after = kRewrittenKept},
};

class SourceChangedDuringTheCopy : public ::testing::TestWithParam<std::size_t> {};
TEST_P(SourceChangedDuringTheCopy, IsRefused) { RunSeamRow(kSourceRows[GetParam()]); }
INSTANTIATE_TEST_SUITE_P(Rows, SourceChangedDuringTheCopy, ::testing::Range(std::size_t{0}, std::size(kSourceRows)),
                         SeamRowNames(kSourceRows));

class OtherWriterAtTheTarget : public ::testing::TestWithParam<std::size_t> {};
TEST_P(OtherWriterAtTheTarget, KeepsWhatTheWriterLeft) { RunSeamRow(kTargetRows[GetParam()]); }
INSTANTIATE_TEST_SUITE_P(Rows, OtherWriterAtTheTarget, ::testing::Range(std::size_t{0}, std::size(kTargetRows)),
                         SeamRowNames(kTargetRows));

class SecondCopyOntoTheTarget : public ::testing::TestWithParam<std::size_t> {};
TEST_P(SecondCopyOntoTheTarget, OnlyOneLands) { RunSeamRow(kSecondCopyRows[GetParam()]); }
INSTANTIATE_TEST_SUITE_P(Rows, SecondCopyOntoTheTarget, ::testing::Range(std::size_t{0}, std::size(kSecondCopyRows)),
                         SeamRowNames(kSecondCopyRows));

class CopyOntoAnOverlay : public ::testing::TestWithParam<std::size_t> {};
TEST_P(CopyOntoAnOverlay, TakesItsOwnCopyUpAndNoOtherChange) { RunSeamRow(kOverlayRows[GetParam()]); }
INSTANTIATE_TEST_SUITE_P(Rows, CopyOntoAnOverlay, ::testing::Range(std::size_t{0}, std::size(kOverlayRows)),
                         SeamRowNames(kOverlayRows));

// The same on an overlay that is mounted, the source and target in its lower layer, each case
// on a mount of its own: the copy's own open copies the target up; another writer that rewrites
// the target through the overlay at that very open copies it up itself and changes it.
struct MountedOverlayCase {
    const char* name;
    bool rewritten_at_the_copys_open;
    BOOL result;
};

const MountedOverlayCase kMountedOverlayCases[] = {
    {.name = "LowerLayer", .rewritten_at_the_copys_open = false, .result = TRUE},
    {.name = "LowerLayerRewrittenByAnotherWriter", .rewritten_at_the_copys_open = true, .result = FALSE},
};

class CopyOntoAMountedOverlay : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CopyOntoAMountedOverlay, TakesItsOwnCopyUpAndNoOtherChange) {
    const MountedOverlayCase& test = kMountedOverlayCases[GetParam()];
    if (!SystemChangesAsked()) {
        GTEST_SKIP() << SystemChangesNotAsked("it mounts a file system (an overlay)");
    }
    TempDir dir;
    const std::string lower = dir.File("lower");
    const std::string merged = dir.File("merged");
    std::filesystem::create_directory(lower);
    const Bytes source_bytes = Pattern(5000, 1);
    const Bytes target_bytes = Pattern(3000, 2);
    ASSERT_TRUE(WriteBytes(lower + "/s", source_bytes));
    ASSERT_TRUE(WriteBytes(lower + "/t", target_bytes));
    ASSERT_TRUE(SetLastWriteTime(lower + "/t", kEarlier));
    std::vector<std::unique_ptr<Mounted>> mounts;
    if (const std::string reason = MountOverlay(lower, merged, &mounts); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string source = merged + "/s";
    const std::string target = merged + "/t";
    Seam seam;
    if (test.rewritten_at_the_copys_open) {
        seam.Add({.matches = IsReopenForWriting, .before = [&target] {
                      const UniqueFd writer(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
                      if (::pwrite(writer.Get(), kRewritten.data(), kRewritten.size(), 0) !=
                          static_cast<ssize_t>(kRewritten.size())) {
                          ADD_FAILURE() << "cannot rewrite the target through the overlay";
                      }
                  }});
    }

    const BOOL result = CopyAsTheCommandDoes(source, target);
    const DWORD error = GetLastError();
    EXPECT_TRUE(seam.AllDone()) << "a step's call was never made";
    EXPECT_EQ(result, test.result);
    if (test.result == FALSE) {
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(ReadBytes(target), test.result == TRUE ? source_bytes : kRewritten);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(merged)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"s", "t"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyOntoAMountedOverlay,
                         ::testing::Range(std::size_t{0}, std::size(kMountedOverlayCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kMountedOverlayCases[info.param].name);
                         });

}  // namespace
