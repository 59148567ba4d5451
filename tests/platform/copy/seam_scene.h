// The harness of the copy's seam rows: one row's files, the calls that the rows tell apart, what
// the directory holds afterwards, and the run of a row, the copy made as the command makes it
// (file2's identity taken first, then CopyOverUnchangedFile).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "platform/quorsel_services.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"
#include "tests/support/copy_seam.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace quorsel::testing {

inline constexpr std::string_view kTargetName = "t";
// The copy's own names, of the copy and of the old target moved aside: ".quorsel-HEX.tmp",
// ".quorsel-HEX.old".
inline constexpr std::string_view kCopyNamePrefix = ".quorsel-";

bool IsCopyName(std::string_view name);

// The exchange of the copy with the target.
bool IsExchange(const CallSeen& seen);
// The call that gives the copy the target's name without an exchange.
bool GivesTheCopyTheTargetsName(const CallSeen& seen);
// The move of the target aside, where the file system cannot exchange: the first try, which
// refuses to replace.
bool IsMoveAside(const CallSeen& seen);
bool IsReopenThroughProc(const CallSeen& seen);
// The target's (or the source's) bare reference opened again for writing: the target's first
// open for writing, which copies a file of an overlay's lower layer up.
bool IsReopenForWriting(const CallSeen& seen);
bool IsUnnamedOpen(const CallSeen& seen);

// One row's files: a source newer than the target, in one directory, and a file made to move in.
struct Scene {
    TempDir dir;
    std::string source = dir.File("s");
    std::string target = dir.File(std::string(kTargetName));
    Bytes source_bytes = Pattern(3 * 4096 + 17, 1);
    Bytes target_bytes = Pattern(5000, 2);
    Seam seam;
    platform::UniqueFd held;  // a file the row holds open meanwhile
    BOOL second_result = -1;  // what a second copy run by the row answered
    DWORD second_error = 0;

    // A file with these bytes renamed over the target, as another program saving it does.
    void RenameOverTarget(const std::string& name, const Bytes& bytes) const;
    // A second copy onto the same target, from a source of its own.
    void SecondCopy(const Bytes& bytes);
};

inline const Bytes kNewcomer = Pattern(700, 3);
inline const Bytes kSecondNewcomer = Pattern(900, 4);
inline const Bytes kSecondSource = Pattern(800, 5);
inline const Bytes kRewritten = Pattern(5000, 8);  // the target's size, other bytes

// The names in the directory, each with what it holds, by the name of the file of the row it is a
// copy of: "t: source". One of the copy's own names shows as "copy's name".
using Names = std::set<std::string>;
Names NamesAndBytes(const Scene& scene);

struct SeamRow {
    const char* name = "";
    std::function<void(Scene&)> arrange = nullptr;  // the row's steps
    BOOL result = FALSE;
    DWORD error = 0;                                    // the last error of a refused copy
    Names names_after{};                                // as NamesAndBytes gives them
    std::function<void(const Scene&)> check = nullptr;  // what else the row shows
};

// Defined here, before any table of rows, so that they are made before the rows that copy them.
inline const Names kCopied = {"s: source", "t: source"};
inline const Names kAsItWas = {"s: source", "t: old target"};
inline const Names kNewcomerKept = {"s: source", "t: newcomer"};
inline const Names kRewrittenKept = {"s: source", "t: rewritten target"};

void FailEvery(Scene& scene, std::function<bool(const CallSeen&)> matches, int error);

// A file system with neither exchange nor hard links: renameat2 knows no flag, and every link of
// one of the copy's names fails with error.
void FailExchangeAndLinks(Scene& scene, int error);

// Without an exchange, with links (link_error 0) or without (link(2) failing with that error).
void FailExchangeAndMaybeLinks(Scene& scene, int link_error);

// The target rewritten in place, at its size, by a writer that takes no lock.
void RewriteTargetInPlace(const Scene& scene);

// Writes the row's source and target, the source the newer.
void WriteFiles(const Scene& scene);

// Writes the row's files, arranges its steps, makes the copy as the command does and checks the
// answer, what the target holds and every name of the directory.
void RunSeamRow(const SeamRow& row);

// The rows' names, as the tests of a table are named.
template <std::size_t N>
auto SeamRowNames(const SeamRow (&rows)[N]) {
    return [&rows](const ::testing::TestParamInfo<std::size_t>& info) { return std::string(rows[info.param].name); };
}

}  // namespace quorsel::testing
