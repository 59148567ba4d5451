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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/win32.h"
#include "tests/support/copy_seam.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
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

// What a file holds, by the name of the file of the row it is a copy of.
std::string Holding(const Scene& scene, const Bytes& bytes) {
    const std::pair<const Bytes*, const char*> known[] = {
        {&scene.source_bytes, "source"},       {&scene.target_bytes, "old target"}, {&kNewcomer, "newcomer"},
        {&kSecondNewcomer, "second newcomer"}, {&kSecondSource, "second source"},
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

void FailEvery(Scene& scene, std::function<bool(const CallSeen&)> matches, int error) {
    scene.seam.FailEvery(std::move(matches), error);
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
    // No exchange, and no hard links to put the copy at the target's name with: renamed over it.
    {"NoExchangeNorLinks",
     [](Scene& scene) {
         FailEvery(scene, IsExchange, EINVAL);
         FailEvery(
             scene, [](const CallSeen& seen) { return seen.call == Call::linkat && seen.new_name == kTargetName; },
             EPERM);
     },
     TRUE, 0, kCopied, nullptr},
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

// A SIGKILL right after an exchange that brought out a newcomer renamed over the target: the
// process that outlives the copy puts the newcomer back at the target's name and removes the
// copy. The copy runs in a child process, whose output the helper holds until its work is done.
TEST(CopyKilledAtASeam, PutsANewcomerBroughtOutByTheExchangeBack) {
    Scene scene;
    ASSERT_TRUE(WriteBytes(scene.source, scene.source_bytes));
    ASSERT_TRUE(WriteBytes(scene.target, scene.target_bytes));
    ASSERT_TRUE(quorsel::testing::SetLastWriteTime(scene.source, quorsel::testing::kLater));
    ASSERT_TRUE(quorsel::testing::SetLastWriteTime(scene.target, quorsel::testing::kEarlier));
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    UniqueFd reading_end(ends[0]);
    UniqueFd writing_end(ends[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(writing_end.Get(), STDOUT_FILENO);
        scene.seam.Add({IsExchange, [&scene] { scene.RenameOverTarget("x", kNewcomer); }});
        scene.seam.Add({[](const CallSeen& seen) { return seen.call == Call::fstatat && IsCopyName(seen.name); },
                        [] { ::raise(SIGKILL); }});
        CopyFileA(scene.source.c_str(), scene.target.c_str(), FALSE);
        ::_exit(1);  // not reached: the copy is killed at its look after the exchange
    }
    writing_end.Reset(-1);
    char byte = 0;
    while (::read(reading_end.Get(), &byte, 1) > 0) {
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not killed at the seam";
    EXPECT_EQ(NamesAndBytes(scene), kNewcomerKept);
}

}  // namespace
