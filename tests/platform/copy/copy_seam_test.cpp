// CopyFileA at each fall-back and race point, reached through the copy's table of system calls:
// a call failed as a file system or kernel without the feature fails it, or another writer's
// action run at the exact point between two calls. Each row checks the answer, what the target
// holds and every name of the directory.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/win32.h"
#include "tests/support/copy_seam.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::platform::UniqueFd;
using quorsel::testing::Bytes;
using quorsel::testing::Call;
using quorsel::testing::CallSeen;
using quorsel::testing::Is;
using quorsel::testing::Pattern;
using quorsel::testing::ReadBytes;
using quorsel::testing::Seam;
using quorsel::testing::TempDir;
using quorsel::testing::WriteBytes;

constexpr std::string_view kTargetName = "t";
constexpr std::string_view kCopyNamePrefix = ".t.";  // the copy's own names: ".t.HEX.tmp"

bool IsCopyName(std::string_view name) { return name.starts_with(kCopyNamePrefix); }

// The exchange of the copy with the target.
bool IsExchange(const CallSeen& seen) {
    return seen.call == Call::renameat2 && (seen.flags & RENAME_EXCHANGE) != 0 && IsCopyName(seen.name);
}
// The call that gives the copy the target's name without an exchange.
bool GivesTheCopyTheTargetsName(const CallSeen& seen) {
    return (seen.call == Call::linkat || (seen.call == Call::renameat2 && seen.flags == 0)) && IsCopyName(seen.name) &&
           seen.new_name == kTargetName;
}
// The move of the target aside, where the file system cannot exchange: the first try, which
// refuses to replace.
bool IsMoveAside(const CallSeen& seen) {
    return seen.call == Call::renameat2 && seen.name == kTargetName && IsCopyName(seen.new_name) &&
           seen.flags == RENAME_NOREPLACE;
}
bool IsReopenThroughProc(const CallSeen& seen) { return seen.call == Call::open && seen.name.starts_with("/proc/"); }
bool IsUnnamedOpen(const CallSeen& seen) { return seen.call == Call::openat && (seen.flags & O_TMPFILE) == O_TMPFILE; }

// One row's files: a source newer than the target, in one directory, and a file made to move in.
struct Scene {
    TempDir dir;
    std::string source = dir.File("s");
    std::string target = dir.File(std::string(kTargetName));
    Bytes source_bytes = Pattern(3 * 4096 + 17, 1);
    Bytes target_bytes = Pattern(5000, 2);
    Seam seam;
    UniqueFd held;            // a file the row holds open meanwhile
    BOOL second_result = -1;  // what a second copy run by the row answered
    DWORD second_error = 0;

    // A file with these bytes renamed over the target, as another program saving it does.
    void RenameOverTarget(const std::string& name, const Bytes& bytes) const {
        const std::string path = dir.File(name);
        if (!WriteBytes(path, bytes) || ::rename(path.c_str(), target.c_str()) != 0) {
            ADD_FAILURE() << "cannot rename " << name << " over the target";
        }
    }
    // A second copy onto the same target, from a source of its own.
    void SecondCopy(const Bytes& bytes) {
        const std::string second_source = dir.File("s2");
        if (!WriteBytes(second_source, bytes) ||
            !quorsel::testing::SetLastWriteTime(second_source, quorsel::testing::kLater)) {
            ADD_FAILURE() << "cannot write the second source";
        }
        second_result = CopyFileA(second_source.c_str(), target.c_str(), FALSE);
        second_error = GetLastError();
    }
};

const Bytes kNewcomer = Pattern(700, 3);
const Bytes kSecondNewcomer = Pattern(900, 4);
const Bytes kSecondSource = Pattern(800, 5);
const Bytes kRewritten = Pattern(5000, 8);  // the target's size, other bytes

// What a file holds, by the name of the file of the row it is a copy of.
std::string Holding(const Scene& scene, const Bytes& bytes) {
    const std::pair<const Bytes*, const char*> known[] = {
        {&scene.source_bytes, "source"},       {&scene.target_bytes, "old target"}, {&kNewcomer, "newcomer"},
        {&kSecondNewcomer, "second newcomer"}, {&kSecondSource, "second source"},   {&kRewritten, "rewritten target"},
    };
    for (const auto& [known_bytes, name] : known) {
        if (bytes == *known_bytes) {
            return name;
        }
    }
    return bytes.empty() ? "nothing" : std::to_string(bytes.size()) + " other bytes";
}

// The names in the directory, each with what it holds: "t: source". One of the copy's own names
// (".t.HEX.tmp") shows as "copy's name".
using Names = std::set<std::string>;
Names NamesAndBytes(const Scene& scene) {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(scene.dir.Path())) {
        const std::string name = entry.path().filename().string();
        names.insert((IsCopyName(name) ? std::string("copy's name") : name) + ": " +
                     Holding(scene, ReadBytes(entry.path().string())));
    }
    return names;
}

struct SeamRow {
    const char* name;
    std::function<void(Scene&)> arrange;  // the row's steps
    BOOL result;
    DWORD error;                              // the last error of a refused copy
    Names names_after;                        // as NamesAndBytes gives them
    std::function<void(const Scene&)> check;  // what else the row shows
};

const Names kCopied = {"s: source", "t: source"};
const Names kAsItWas = {"s: source", "t: old target"};
const Names kNewcomerKept = {"s: source", "t: newcomer"};
const Names kRewrittenKept = {"s: source", "t: rewritten target"};

void FailEvery(Scene& scene, std::function<bool(const CallSeen&)> matches, int error) {
    scene.seam.FailEvery(std::move(matches), error);
}

// A file system with neither exchange nor hard links: renameat2 knows no flag, and every link of
// one of the copy's names fails with error.
void FailExchangeAndLinks(Scene& scene, int error) {
    FailEvery(
        scene, [](const CallSeen& seen) { return seen.call == Call::renameat2 && seen.flags != 0; }, EINVAL);
    FailEvery(
        scene, [](const CallSeen& seen) { return seen.call == Call::linkat && IsCopyName(seen.name); }, error);
}

// The target rewritten in place, at its size, by a writer that takes no lock.
void RewriteTargetInPlace(const Scene& scene) {
    const UniqueFd rewriting(::open(scene.target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!rewriting.IsOpen() ||
        ::pwrite(rewriting.Get(), kRewritten.data(), kRewritten.size(), 0) != static_cast<ssize_t>(kRewritten.size())) {
        ADD_FAILURE() << "cannot rewrite the target";
    }
}

// A source whose data lies in two runs with a hole between, so that the copy makes two range copies.
void MakeSparseSource(Scene& scene) {
    constexpr off_t kSecondRun = 1 << 20;
    const UniqueFd fd(::open(scene.source.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    const Bytes run = Pattern(4096, 6);
    if (!fd.IsOpen() || ::pwrite(fd.Get(), run.data(), run.size(), 0) != static_cast<ssize_t>(run.size()) ||
        ::pwrite(fd.Get(), run.data(), run.size(), kSecondRun) != static_cast<ssize_t>(run.size())) {
        ADD_FAILURE() << "cannot write the sparse source";
    }
    scene.source_bytes = ReadBytes(scene.source);
}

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

const SeamRow kSeamRows[] = {
    // The fall-backs: each way the kernel or the file system refuses, and the next way taken.
    {"NoUnnamedFiles", [](Scene& scene) { FailEvery(scene, IsUnnamedOpen, EOPNOTSUPP); }, TRUE, 0, kCopied, nullptr},
    {"NoUnnamedFilesOnAnOldKernel", [](Scene& scene) { FailEvery(scene, IsUnnamedOpen, EISDIR); }, TRUE, 0, kCopied,
     nullptr},
    {"NoExchange", [](Scene& scene) { FailEvery(scene, IsExchange, EINVAL); }, TRUE, 0, kCopied, nullptr},
    {"NoExchangeNorUnnamedFiles",
     [](Scene& scene) {
         FailEvery(scene, IsUnnamedOpen, EOPNOTSUPP);
         FailEvery(scene, IsExchange, EINVAL);
     },
     TRUE, 0, kCopied, nullptr},
    {"NoExchangeNorHelperProcess",
     [](Scene& scene) {
         FailEvery(scene, IsExchange, EINVAL);
         FailEvery(scene, Is(Call::fork), EAGAIN);
     },
     TRUE, 0, kCopied, nullptr},
    // No exchange, and no hard links (link(2) refused each way a file system refuses it): the copy
    // knows it before the target is moved anywhere, looks once more and is renamed over it.
    {"NoExchangeNorLinks_EPERM", [](Scene& scene) { FailExchangeAndLinks(scene, EPERM); }, TRUE, 0, kCopied, nullptr},
    {"NoExchangeNorLinks_EMLINK", [](Scene& scene) { FailExchangeAndLinks(scene, EMLINK); }, TRUE, 0, kCopied, nullptr},
    {"NoExchangeNorLinks_EOPNOTSUPP", [](Scene& scene) { FailExchangeAndLinks(scene, EOPNOTSUPP); }, TRUE, 0, kCopied,
     nullptr},
    // Links that work for the check and fail for the target's name: the copy is renamed to the
    // name it emptied.
    {"NoExchange_LinkToTheTargetRefused",
     [](Scene& scene) {
         FailEvery(scene, IsExchange, EINVAL);
         FailEvery(
             scene, [](const CallSeen& seen) { return seen.call == Call::linkat && seen.new_name == kTargetName; },
             EPERM);
     },
     TRUE, 0, kCopied, nullptr},
    // A newcomer renamed over the target before the last look, where there are no links: it is
    // never moved away, and the copy is refused.
    {"NoExchangeNorLinks_NewcomerBeforeTheLastLook",
     [](Scene& scene) {
         scene.seam.Add({.matches = IsExchange, .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
         FailExchangeAndLinks(scene, EPERM);
     },
     FALSE, ERROR_SHARING_VIOLATION, kNewcomerKept, nullptr},
    // No link of a descriptor by itself: linked through its path in /proc.
    {"LinksOnlyThroughProc",
     [](Scene& scene) {
         FailEvery(
             scene, [](const CallSeen& seen) { return seen.call == Call::linkat && seen.flags == AT_EMPTY_PATH; },
             ENOENT);
         scene.seam.Add({.matches = [](const CallSeen& seen) {
             return seen.call == Call::linkat && seen.name.starts_with("/proc/self/fd/");
         }});
     },
     TRUE, 0, kCopied, nullptr},
    // An owner that may not be given: the copy keeps the caller's; any other failure refuses it.
    {"OwnerNotGiven", [](Scene& scene) { FailEvery(scene, Is(Call::fchown), EPERM); }, TRUE, 0, kCopied, nullptr},
    {"OwnerUnmappedInAUserNamespace", [](Scene& scene) { FailEvery(scene, Is(Call::fchown), EINVAL); }, TRUE, 0,
     kCopied, nullptr},
    {"OwnerFailsOtherwise", [](Scene& scene) { FailEvery(scene, Is(Call::fchown), EIO); }, FALSE, ERROR_IO_DEVICE,
     kAsItWas, nullptr},
    // Write access that cannot be asked about: the open for writing decides.
    {"CannotAskWriteAccessOnAnOldKernel", [](Scene& scene) { FailEvery(scene, Is(Call::faccessat), ENOSYS); }, TRUE, 0,
     kCopied, nullptr},
    {"CannotAskWriteAccessThroughTheCLibrary", [](Scene& scene) { FailEvery(scene, Is(Call::faccessat), EINVAL); },
     TRUE, 0, kCopied, nullptr},
    {"WriteAccessDenied", [](Scene& scene) { FailEvery(scene, Is(Call::faccessat), EACCES); }, FALSE,
     ERROR_ACCESS_DENIED, kAsItWas, nullptr},
    // No /proc to reopen through: each name is opened again, and must still hold its file.
    {"NoProcToReopenThrough", [](Scene& scene) { FailEvery(scene, IsReopenThroughProc, ENOENT); }, TRUE, 0, kCopied,
     nullptr},
    {"NoProcToReopenThrough_SourceReplacedBeforeItIsOpenedAgain",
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
     FALSE,
     ERROR_SHARING_VIOLATION,
     {"s: newcomer", "t: old target"},
     nullptr},
    {"NoHelperProcess", [](Scene& scene) { FailEvery(scene, Is(Call::fork), EAGAIN); }, TRUE, 0, kCopied, nullptr},
    {"CloneRefused", [](Scene& scene) { FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP); }, TRUE, 0, kCopied, nullptr},
    {"NoRangeCopy",
     [](Scene& scene) {
         FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
         FailEvery(scene, Is(Call::copy_file_range), ENOSYS);
     },
     TRUE, 0, kCopied, nullptr},
    {"RangeCopyStopsWithEXDEVHalfWay",
     [](Scene& scene) {
         MakeSparseSource(scene);
         FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
         int range_copies = 0;
         scene.seam.Add({[range_copies](const CallSeen& seen) mutable {
                             return seen.call == Call::copy_file_range && ++range_copies >= 2;
                         },
                         nullptr, EXDEV});
     },
     TRUE, 0, kCopied, nullptr},
    {"SeekDataUnsupported",
     [](Scene& scene) {
         MakeSparseSource(scene);
         FailEvery(scene, Is(Call::lseek), EINVAL);
     },
     TRUE, 0, kCopied, nullptr},
    {"SourceTruncatedDuringTheCopy",
     [](Scene& scene) {
         FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
         scene.seam.Add({Is(Call::lseek), [&scene] {
                             if (::truncate(scene.source.c_str(), 10) != 0) {
                                 ADD_FAILURE() << "cannot truncate the source";
                             }
                         }});
     },
     FALSE,
     ERROR_SHARING_VIOLATION,
     {"s: 10 other bytes", "t: old target"},
     nullptr},
    {"SourceRewrittenInPlaceDuringTheCopy",
     [](Scene& scene) {
         FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
         scene.seam.Add({Is(Call::lseek), [&scene] {
                             const UniqueFd writer(::open(scene.source.c_str(), O_WRONLY | O_CLOEXEC));
                             const Bytes rewritten = Pattern(scene.source_bytes.size(), 7);
                             if (::pwrite(writer.Get(), rewritten.data(), rewritten.size(), 0) !=
                                 static_cast<ssize_t>(rewritten.size())) {
                                 ADD_FAILURE() << "cannot rewrite the source";
                             }
                         }});
     },
     FALSE,
     ERROR_SHARING_VIOLATION,
     {"s: 12305 other bytes", "t: old target"},
     nullptr},

    // Other writers at the target's name, at each point between two of the copy's calls.
    {"NewcomerBeforeTheExchange",
     [](Scene& scene) {
         scene.seam.Add({IsExchange, [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
     },
     FALSE, ERROR_SHARING_VIOLATION, kNewcomerKept, nullptr},
    // A newcomer renamed over the target before the exchange and another right after it: the
    // second stays at the target's name, and the first, which the exchange brought out and
    // which the second would have replaced, stays under the copy's name.
    {"NewcomersBeforeAndAfterTheExchange",
     [](Scene& scene) {
         scene.seam.Add({IsExchange, [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
         scene.seam.Add({[](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
                         [&scene] { scene.RenameOverTarget("y", kSecondNewcomer); }});
     },
     FALSE,
     ERROR_SHARING_VIOLATION,
     {"s: source", "t: second newcomer", "copy's name: newcomer"},
     nullptr},
    // The target rewritten in place by a writer that takes no lock, while the copy is written and
    // just before the exchange: the file that the exchange would bring out is no longer the one
    // checked, and stays at the target's name.
    {"TargetRewrittenInPlaceDuringTheCopy",
     [](Scene& scene) {
         scene.seam.Add({.matches = Is(Call::ficlone), .before = [&scene] { RewriteTargetInPlace(scene); }});
     },
     FALSE, ERROR_SHARING_VIOLATION, kRewrittenKept, nullptr},
    {"TargetRewrittenInPlaceBeforeTheExchange",
     [](Scene& scene) { scene.seam.Add({.matches = IsExchange, .before = [&scene] { RewriteTargetInPlace(scene); }}); },
     FALSE, ERROR_SHARING_VIOLATION, kRewrittenKept, nullptr},
    {"NoExchange_TargetRewrittenInPlaceBeforeItIsMovedAside",
     [](Scene& scene) {
         FailEvery(scene, IsExchange, EINVAL);
         scene.seam.Add({.matches = IsMoveAside, .before = [&scene] { RewriteTargetInPlace(scene); }});
     },
     FALSE, ERROR_SHARING_VIOLATION, kRewrittenKept, nullptr},
    // Without an exchange, a newcomer moved aside by mistake goes back to the target's name.
    {"NoExchange_NewcomerJustBeforeItIsMovedAside",
     [](Scene& scene) {
         FailEvery(scene, IsExchange, EINVAL);
         scene.seam.Add({.matches = IsMoveAside, .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
     },
     FALSE, ERROR_SHARING_VIOLATION, kNewcomerKept, nullptr},
    // Two newcomers: the first moved aside by mistake, the second renamed to the emptied name
    // before the first could go back. The second stays at the target's name and the first, which
    // the copy did not make or check, under the aside name, as after an exchange.
    {"NoExchange_NewcomersBeforeAndAfterTheMoveAside",
     [](Scene& scene) {
         FailEvery(scene, IsExchange, EINVAL);
         scene.seam.Add({.matches = IsMoveAside, .before = [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
         scene.seam.Add(
             {.matches = [](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
              .before = [&scene] { scene.RenameOverTarget("y", kSecondNewcomer); }});
     },
     FALSE,
     ERROR_SHARING_VIOLATION,
     {"s: source", "t: second newcomer", "copy's name: newcomer"},
     nullptr},
    {"TargetMovedAwayBeforeTheExchange",
     [](Scene& scene) {
         scene.seam.Add({IsExchange, [&scene] {
                             if (::rename(scene.target.c_str(), scene.dir.File("moved").c_str()) != 0) {
                                 ADD_FAILURE() << "cannot move the target";
                             }
                         }});
     },
     FALSE,
     ERROR_SHARING_VIOLATION,
     {"s: source", "moved: old target"},
     nullptr},
    {"NoExchange_NewcomerBeforeTheLastLook",
     [](Scene& scene) {
         scene.seam.Add({IsExchange, [&scene] { scene.RenameOverTarget("x", kNewcomer); }, EINVAL});
     },
     FALSE, ERROR_SHARING_VIOLATION, kNewcomerKept, nullptr},
    // Without an exchange, a file renamed over the target just before the copy takes its name is
    // kept, and the copy refused.
    {"NoExchange_NewcomerJustBeforeThePlacement",
     [](Scene& scene) {
         FailEvery(scene, IsExchange, EINVAL);
         scene.seam.Add({GivesTheCopyTheTargetsName, [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
     },
     FALSE, ERROR_SHARING_VIOLATION, kNewcomerKept, nullptr},
    // A second copy onto the same target while this one holds it is refused as the file in use;
    // this one lands.
    {"SecondCopyWhileTheFirstIsUnderWay",
     [](Scene& scene) {
         scene.seam.Add({IsExchange, [&scene] { scene.SecondCopy(kSecondSource); }});
     },
     TRUE,
     0,
     {"s: source", "s2: second source", "t: source"},
     [](const Scene& scene) {
         EXPECT_EQ(scene.second_result, FALSE);
         EXPECT_EQ(scene.second_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
     }},
    // Another copy holding the target (its lock) refuses this one, before anything is made.
    {"TargetLockedByAnotherCopy",
     [](Scene& scene) {
         scene.held.Reset(::open(scene.target.c_str(), O_RDONLY | O_CLOEXEC));
         if (::flock(scene.held.Get(), LOCK_EX | LOCK_NB) != 0) {
             ADD_FAILURE() << "cannot lock the target";
         }
     },
     FALSE, ERROR_SHARING_VIOLATION, kAsItWas, nullptr},
    // A second copy that lands between this one's look at the target and its lock: this one is
    // refused, and the second's copy stays.
    {"SecondCopyLandsBeforeTheLock",
     [](Scene& scene) {
         scene.seam.Add({Is(Call::flock), [&scene] { scene.SecondCopy(kSecondSource); }});
     },
     FALSE,
     ERROR_SHARING_VIOLATION,
     {"s: source", "s2: second source", "t: second source"},
     [](const Scene& scene) { EXPECT_EQ(scene.second_result, TRUE); }},
    // The helper process gone (killed alone) when the copy dismisses it: the copy ends as usual.
    {"HelperGone",
     [](Scene& scene) {
         scene.seam.Add({IsExchange, [&scene] { KillHelper(scene); }});
     },
     TRUE, 0, kCopied, nullptr},
    // The helper process stopped (SIGSTOP) when the copy dismisses it: the copy waits for it a
    // while (each pause cut short here), then ends it, and answers as usual.
    {"HelperStopped",
     [](Scene& scene) {
         // The pauses before the copy ends the helper are cut short; those after, while the kernel
         // ends it, are not.
         auto ended = std::make_shared<bool>(false);
         FailEvery(
             scene, [ended](const CallSeen& seen) { return seen.call == Call::nanosleep && !*ended; }, EINTR);
         scene.seam.Add({.matches = Is(Call::kill), .before = [ended] { *ended = true; }});
         scene.seam.Add({.matches = IsExchange, .before = [&scene] { StopHelper(scene); }});
     },
     TRUE, 0, kCopied,
     [](const Scene& scene) {
         // Ended and waited for: no process of that number is left.
         EXPECT_TRUE(::kill(scene.seam.last_fork, 0) != 0 && errno == ESRCH) << "the helper process was left behind";
     }},
    // The old target that cannot be removed after the exchange (a failing disk) stays under the
    // copy's name; the copy is in place.
    {"OldTargetCannotBeRemoved",
     [](Scene& scene) {
         scene.seam.Add(
             {[](const CallSeen& seen) { return seen.call == Call::unlinkat && IsCopyName(seen.name); }, nullptr, EIO});
     },
     TRUE,
     0,
     {"s: source", "t: source", "copy's name: old target"},
     nullptr},
    // An append-only directory reached through FUSE: its attributes are not reported, no name in
    // it can be renamed or removed. Nothing of the copy's bytes is left; at most an empty name.
    {"AppendOnlyDirectoryWithoutAttributes",
     [](Scene& scene) {
         scene.seam.hide_attributes = true;
         FailEvery(scene, IsUnnamedOpen, EOPNOTSUPP);
         FailEvery(
             scene, [](const CallSeen& seen) { return seen.call == Call::renameat2 && IsCopyName(seen.name); }, EPERM);
         FailEvery(
             scene, [](const CallSeen& seen) { return seen.call == Call::unlinkat && IsCopyName(seen.name); }, EPERM);
     },
     FALSE,
     ERROR_ACCESS_DENIED,
     {"s: source", "t: old target", "copy's name: nothing"},
     nullptr},
};

class CopyAtASeam : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CopyAtASeam, AnswersTruthfullyAndLeavesOnlyTheNamesItShould) {
    const SeamRow& row = kSeamRows[GetParam()];
    Scene scene;
    ASSERT_TRUE(WriteBytes(scene.source, scene.source_bytes));
    ASSERT_TRUE(WriteBytes(scene.target, scene.target_bytes));
    ASSERT_NO_FATAL_FAILURE(row.arrange(scene));
    ASSERT_TRUE(quorsel::testing::SetLastWriteTime(scene.source, quorsel::testing::kLater));
    ASSERT_TRUE(quorsel::testing::SetLastWriteTime(scene.target, quorsel::testing::kEarlier));

    const BOOL result = CopyFileA(scene.source.c_str(), scene.target.c_str(), FALSE);
    const DWORD error = GetLastError();
    EXPECT_TRUE(scene.seam.AllDone()) << "a step's call was never made";
    EXPECT_EQ(result, row.result);
    if (row.result == FALSE) {
        EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(NamesAndBytes(scene), row.names_after);
    if (row.check) {
        row.check(scene);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyAtASeam, ::testing::Range(std::size_t{0}, std::size(kSeamRows)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kSeamRows[info.param].name);
                         });

// Writes the row's source and target, the source the newer.
void WriteFiles(const Scene& scene) {
    ASSERT_TRUE(WriteBytes(scene.source, scene.source_bytes));
    ASSERT_TRUE(WriteBytes(scene.target, scene.target_bytes));
    ASSERT_TRUE(quorsel::testing::SetLastWriteTime(scene.source, quorsel::testing::kLater));
    ASSERT_TRUE(quorsel::testing::SetLastWriteTime(scene.target, quorsel::testing::kEarlier));
}

// Runs the copy in a child process with the steps that arrange adds there, and waits until the
// child and the helper process it made are done (the helper holds the child's output until its
// work is done); the child's wait status.
int CopyInAChild(Scene& scene, const std::function<void(Scene&)>& arrange) {
    const int status = quorsel::testing::RunInAChild([&scene, &arrange] {
        scene.seam.RunHere();
        arrange(scene);
        CopyFileA(scene.source.c_str(), scene.target.c_str(), FALSE);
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
        child_scene.seam.Add({IsExchange, [&child_scene] { child_scene.RenameOverTarget("x", kNewcomer); }});
        child_scene.seam.Add({[](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
                              [] { ::raise(SIGKILL); }});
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
        child_scene.seam.Add({[](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
                              [] { ::raise(SIGKILL); }});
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

void FailExchangeAndMaybeLinks(Scene& scene, int link_error) {
    if (link_error == 0) {
        FailEvery(
            scene, [](const CallSeen& seen) { return seen.call == Call::renameat2 && seen.flags != 0; }, EINVAL);
    } else {
        FailExchangeAndLinks(scene, link_error);
    }
}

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
        ASSERT_EQ(CopyFileA(scene.source.c_str(), scene.target.c_str(), FALSE), TRUE);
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

// The ways of the placement, each with a file system that takes it.
const std::pair<const char*, std::function<void(Scene&)>> kPlacements[] = {
    {"Exchange", [](Scene&) {}},
    {"NoExchange", [](Scene& scene) { FailExchangeAndMaybeLinks(scene, 0); }},
    {"NoExchangeNorLinks", [](Scene& scene) { FailExchangeAndMaybeLinks(scene, EPERM); }},
    {"NoExchangeNorUnnamedFiles",
     [](Scene& scene) {
         FailEvery(scene, IsUnnamedOpen, EOPNOTSUPP);
         FailExchangeAndMaybeLinks(scene, 0);
     }},
};

class CopyRemovingNames : public ::testing::TestWithParam<std::size_t> {};

// Every name that the copy removes (one of its own, or the target's by a rename over it) names a
// file that this process no longer holds open: a FUSE file system (libfuse without hard_remove)
// keeps a removed file that is still open under a .fuse_hiddenNNNN name, and where it cannot
// rename, refuses the removal.
TEST_P(CopyRemovingNames, ClosesEachFileBeforeItsNameIsRemoved) {
    const auto& [name, arrange] = kPlacements[GetParam()];
    SCOPED_TRACE(name);
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(WriteFiles(scene));
    auto removed = std::make_shared<std::string>();
    int removals = 0;
    scene.seam.Add({.matches =
                        [removed](const CallSeen& seen) {
                            const bool removal =
                                (seen.call == Call::unlinkat && IsCopyName(seen.name)) ||
                                (seen.call == Call::renameat2 && seen.flags == 0 && seen.new_name == kTargetName);
                            *removed = removal ? seen.call == Call::unlinkat ? seen.name : seen.new_name : "";
                            return removal;
                        },
                    .before =
                        [&scene, &removals, removed] {
                            ++removals;
                            EXPECT_FALSE(quorsel::testing::HeldOpenHere(scene.dir.File(*removed)))
                                << *removed << " is removed while open";
                        },
                    .every_time = true});
    arrange(scene);
    EXPECT_EQ(CopyFileA(scene.source.c_str(), scene.target.c_str(), FALSE), TRUE);
    EXPECT_EQ(NamesAndBytes(scene), kCopied);
    EXPECT_GT(removals, 0) << "no name was removed";
}

INSTANTIATE_TEST_SUITE_P(Placements, CopyRemovingNames, ::testing::Range(std::size_t{0}, std::size(kPlacements)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kPlacements[info.param].first);
                         });

}  // namespace
