// The copy at each of its fall-backs, reached through its table of system calls: a call failed as
// a file system or kernel without the feature fails it, and the next way taken. Each row makes the
// copy as the command does and checks the answer, what the target holds and every name of the
// directory.
#include <fcntl.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <linux/limits.h>

#include <cerrno>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "tests/platform/copy/seam_scene.h"
#include "tests/support/processes.h"

namespace {

using namespace quorsel::testing;
using quorsel::platform::UniqueFd;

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

// Each way the kernel or the file system refuses, and the next way taken.
const SeamRow kFallBackRows[] = {
    {.name = "NoUnnamedFiles",
     .arrange = [](Scene& scene) { FailEvery(scene, IsUnnamedOpen, EOPNOTSUPP); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoUnnamedFilesOnAnOldKernel",
     .arrange = [](Scene& scene) { FailEvery(scene, IsUnnamedOpen, EISDIR); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoExchange",
     .arrange = [](Scene& scene) { FailEvery(scene, IsExchange, EINVAL); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoExchangeNorUnnamedFiles",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsUnnamedOpen, EOPNOTSUPP);
             FailEvery(scene, IsExchange, EINVAL);
         },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoExchangeNorHelperProcess",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsExchange, EINVAL);
             FailEvery(scene, Is(Call::fork), EAGAIN);
         },
     .result = TRUE,
     .names_after = kCopied},
    // No exchange, and no hard links (link(2) refused each way a file system refuses it): the copy
    // knows it before the target is moved anywhere, looks once more and is renamed over it.
    {.name = "NoExchangeNorLinks_EPERM",
     .arrange = [](Scene& scene) { FailExchangeAndLinks(scene, EPERM); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoExchangeNorLinks_EMLINK",
     .arrange = [](Scene& scene) { FailExchangeAndLinks(scene, EMLINK); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoExchangeNorLinks_ENOSYS",
     .arrange = [](Scene& scene) { FailExchangeAndLinks(scene, ENOSYS); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoExchangeNorLinks_EOPNOTSUPP",
     .arrange = [](Scene& scene) { FailExchangeAndLinks(scene, EOPNOTSUPP); },
     .result = TRUE,
     .names_after = kCopied},
    // A FUSE file system (no attributes, unnamed files or exchange), where the copy can make no
    // helper process: it tries no link, and makes the last look and the plain rename.
    {.name = "FuseWithoutHelperProcess",
     .arrange =
         [](Scene& scene) {
             scene.seam.hide_attributes = true;
             FailEvery(scene, IsUnnamedOpen, EOPNOTSUPP);
             FailEvery(
                 scene, [](const CallSeen& seen) { return seen.call == Call::renameat2 && seen.flags != 0; }, EINVAL);
             FailEvery(scene, Is(Call::fork), EAGAIN);
         },
     .result = TRUE,
     .names_after = kCopied},
    // Links that work for the check and fail for the target's name: the copy is renamed to the
    // name it emptied.
    {.name = "NoExchange_LinkToTheTargetRefused",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, IsExchange, EINVAL);
             FailEvery(
                 scene, [](const CallSeen& seen) { return seen.call == Call::linkat && seen.new_name == kTargetName; },
                 EPERM);
         },
     .result = TRUE,
     .names_after = kCopied},
    // No link of a descriptor by itself: linked through its path in /proc.
    {.name = "LinksOnlyThroughProc",
     .arrange =
         [](Scene& scene) {
             FailEvery(
                 scene, [](const CallSeen& seen) { return seen.call == Call::linkat && seen.flags == AT_EMPTY_PATH; },
                 ENOENT);
             scene.seam.Add({.matches = [](const CallSeen& seen) {
                 return seen.call == Call::linkat && seen.name.starts_with("/proc/self/fd/");
             }});
         },
     .result = TRUE,
     .names_after = kCopied},
    // An owner that may not be given: the copy keeps the caller's; any other failure refuses it.
    {.name = "OwnerNotGiven",
     .arrange = [](Scene& scene) { FailEvery(scene, Is(Call::fchown), EPERM); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "OwnerUnmappedInAUserNamespace",
     .arrange = [](Scene& scene) { FailEvery(scene, Is(Call::fchown), EINVAL); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "OwnerFailsOtherwise",
     .arrange = [](Scene& scene) { FailEvery(scene, Is(Call::fchown), EIO); },
     .result = FALSE,
     .error = ERROR_IO_DEVICE,
     .names_after = kAsItWas},
    // Write access that cannot be asked about: the open for writing decides.
    {.name = "CannotAskWriteAccessOnAnOldKernel",
     .arrange = [](Scene& scene) { FailEvery(scene, Is(Call::faccessat), ENOSYS); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "CannotAskWriteAccessThroughTheCLibrary",
     .arrange = [](Scene& scene) { FailEvery(scene, Is(Call::faccessat), EINVAL); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "WriteAccessDenied",
     .arrange = [](Scene& scene) { FailEvery(scene, Is(Call::faccessat), EACCES); },
     .result = FALSE,
     .error = ERROR_ACCESS_DENIED,
     .names_after = kAsItWas},
    // No /proc to reopen through: each name is opened again, and must still hold its file.
    {.name = "NoProcToReopenThrough",
     .arrange = [](Scene& scene) { FailEvery(scene, IsReopenThroughProc, ENOENT); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoHelperProcess",
     .arrange = [](Scene& scene) { FailEvery(scene, Is(Call::fork), EAGAIN); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "CloneRefused",
     .arrange = [](Scene& scene) { FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP); },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "NoRangeCopy",
     .arrange =
         [](Scene& scene) {
             FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
             FailEvery(scene, Is(Call::copy_file_range), ENOSYS);
         },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "RangeCopyStopsWithEXDEVHalfWay",
     .arrange =
         [](Scene& scene) {
             MakeSparseSource(scene);
             FailEvery(scene, Is(Call::ficlone), EOPNOTSUPP);
             int range_copies = 0;
             scene.seam.Add({.matches =
                                 [range_copies](const CallSeen& seen) mutable {
                                     return seen.call == Call::copy_file_range && ++range_copies >= 2;
                                 },
                             .fail_with = EXDEV});
         },
     .result = TRUE,
     .names_after = kCopied},
    {.name = "SeekDataUnsupported",
     .arrange =
         [](Scene& scene) {
             MakeSparseSource(scene);
             FailEvery(scene, Is(Call::lseek), EINVAL);
         },
     .result = TRUE,
     .names_after = kCopied},
    // The old target that cannot be removed after the exchange (a failing disk) stays under the
    // copy's name; the copy is in place.
    {.name = "OldTargetCannotBeRemoved",
     .arrange =
         [](Scene& scene) {
             scene.seam.Add(
                 {.matches = [](const CallSeen& seen) { return seen.call == Call::unlinkat && IsCopyName(seen.name); },
                  .fail_with = EIO});
         },
     .result = TRUE,
     .names_after = {"s: source", "t: source", "copy's name: old target"}},
    // An append-only directory reached through FUSE: its attributes are not reported, no name in
    // it can be renamed or removed. Nothing of the copy's bytes is left; at most an empty name.
    {.name = "AppendOnlyDirectoryWithoutAttributes",
     .arrange =
         [](Scene& scene) {
             scene.seam.hide_attributes = true;
             FailEvery(scene, IsUnnamedOpen, EOPNOTSUPP);
             FailEvery(
                 scene, [](const CallSeen& seen) { return seen.call == Call::renameat2 && IsCopyName(seen.name); },
                 EPERM);
             FailEvery(
                 scene, [](const CallSeen& seen) { return seen.call == Call::unlinkat && IsCopyName(seen.name); },
                 EPERM);
         },
     .result = FALSE,
     .error = ERROR_ACCESS_DENIED,
     .names_after = {"s: source", "t: old target", "copy's name: nothing"}},
};

class CopyAtAFallBack : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CopyAtAFallBack, AnswersTruthfullyAndLeavesOnlyTheNamesItShould) { RunSeamRow(kFallBackRows[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Rows, CopyAtAFallBack, ::testing::Range(std::size_t{0}, std::size(kFallBackRows)),
                         SeamRowNames(kFallBackRows));

// The copy's names beside the target's are ".quorsel-", 16 hex digits and ".tmp" (the copy) or
// ".old" (the old target moved aside), whatever the target's name, so that a target of the
// longest name the system takes (255 bytes) is copied. Without unnamed files nor an exchange, the
// copy takes both.
TEST(CopyNames, AreOfOneLengthWhateverTheTargetsName) {
    TempDir dir;
    const std::string source = dir.File("s");
    const std::string target = dir.File(std::string(NAME_MAX, 'n'));
    const Bytes source_bytes = Pattern(5000, 1);
    ASSERT_TRUE(WriteBytes(source, source_bytes));
    ASSERT_TRUE(WriteBytes(target, Pattern(3000, 2)));
    ASSERT_TRUE(SetLastWriteTime(target, kEarlier));
    Seam seam;
    std::set<std::string> names;
    seam.Add({.matches =
                  [&names](const CallSeen& seen) {
                      for (const std::string_view name : {seen.name, seen.new_name}) {
                          if (IsCopyName(name)) {
                              names.insert(std::string(name));
                          }
                      }
                      return false;
                  },
              .every_time = true});
    seam.FailEvery(IsUnnamedOpen, EOPNOTSUPP);
    seam.FailEvery(IsExchange, EINVAL);

    EXPECT_EQ(CopyAsTheCommandDoes(source, target), TRUE) << GetLastError();
    EXPECT_EQ(ReadBytes(target), source_bytes);
    const std::regex copy_name(R"(\.quorsel-[0-9a-f]{16}\.(tmp|old))");
    std::set<std::string> endings;
    for (const std::string& name : names) {
        EXPECT_TRUE(std::regex_match(name, copy_name)) << name;
        endings.insert(name.substr(name.size() - 4));
    }
    EXPECT_EQ(endings, (std::set<std::string>{".old", ".tmp"}));
}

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
                            EXPECT_FALSE(HeldOpenHere(scene.dir.File(*removed)))
                                << *removed << " is removed while open";
                        },
                    .every_time = true});
    arrange(scene);
    EXPECT_EQ(CopyAsTheCommandDoes(scene.source, scene.target), TRUE);
    EXPECT_EQ(NamesAndBytes(scene), kCopied);
    EXPECT_GT(removals, 0) << "no name was removed";
}

INSTANTIATE_TEST_SUITE_P(Placements, CopyRemovingNames, ::testing::Range(std::size_t{0}, std::size(kPlacements)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kPlacements[info.param].first);
                         });

}  // namespace
