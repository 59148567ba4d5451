// The harness of the copy under attack: who runs quorsel, the scene a row sets up (its files,
// helpers and mounts), and the run of a row's tries with the checks that every row shares (the
// exit status and text, the target as it was or an exact copy, no name added or removed).
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/command_outputs.h"
#include "tests/support/processes.h"
#include "tests/support/run_command.h"
#include "tests/support/system_changes.h"
#include "tests/support/temp_dir.h"

namespace quorsel::testing {

inline constexpr unsigned kRootUid = 0;
inline constexpr unsigned kUnprivilegedUid = 65534;  // nobody
inline constexpr unsigned kOtherUid = 65533;         // a user nobody logs in as, owner of others' files
inline constexpr unsigned kOtherGid = 65533;         // a group the unprivileged runner belongs to

bool IsRoot();

// Who runs quorsel: root, or an unprivileged user (as root, nobody with one more group; else the
// user running the tests).
enum class RunnerKind { kRoot, kUnprivileged };

struct Runner {
    RunnerKind kind = RunnerKind::kRoot;
    bool root = false;
    std::optional<RunAs> user;  // the user quorsel runs as, where not the test's own
    unsigned uid = 0;
    unsigned gid = 0;
};

// Test names and messages show the runner in words.
void PrintTo(RunnerKind kind, std::ostream* stream);

Runner MakeRunner(RunnerKind kind);

// A file's bytes, read to its end whatever size it states (a pseudo file states none).
std::string FileBytes(const std::string& path);

std::set<std::string> NamesIn(const std::string& directory);

::testing::AssertionResult Own(const std::string& path, unsigned uid, unsigned gid);

::testing::AssertionResult Chmod(const std::string& path, mode_t mode);

// One row's world: the files it made, how quorsel is run on them and what must hold afterwards.
struct AttackScene {
    explicit AttackScene(Runner run_by) : runner(std::move(run_by)) {}
    AttackScene(const AttackScene&) = delete;
    AttackScene& operator=(const AttackScene&) = delete;
    ~AttackScene();

    TempDir dir;
    Runner runner;
    std::string skip_reason;  // why the row cannot run here, set by its set-up
    std::string work;         // the runner's own directory
    std::string source;
    std::string target;   // the file that must be as it was, or a copy of the source
    std::string watched;  // the directory where no file may be added or removed
    std::vector<std::string> arguments;
    std::vector<std::string> run_through;  // a program that runs quorsel, such as unshare
    RunOptions options;
    int tries = 1;  // runs, each checked, until the first that does not hold
    std::vector<Helper> helpers;
    std::optional<ProtectedSymlinks> protected_symlinks;
    std::vector<std::unique_ptr<Mounted>> mounts;
    std::vector<std::function<void()>> undos;  // run when the row ends, last first
    // For a row that runs quorsel its own way: says whether the run met what the row is about (a
    // run that missed it is not checked), and why no run did when none does.
    std::function<bool(AttackScene&, CommandOutcome*)> run;
    std::string missed_reason;
    std::optional<std::string> target_expected;  // what the target must be, where not as the row began
    std::optional<TempDir> other_file_system;
    platform::UniqueFd write_watch;  // an inotify watch on the target, for a row that checks for writers
    int attempt = 0;
};

// Runs quorsel on the scene's arguments, through its run_through program where it has one.
CommandOutcome RunScene(const AttackScene& scene);

// Runs the scene, acting on it as soon as the copy is written; says whether it acted.
bool RunActingWhileWriting(AttackScene& scene, CommandOutcome* outcome, const std::function<void(pid_t)>& act);

// The runner's directory parent/work holding the newer source, new.dll (2.0.0.0), and the older
// target, old.dll (1.0.0.0), both the runner's.
void SetUpNewerOverOlderIn(AttackScene& scene, const std::string& parent);

// The same in the scene's own directory.
void SetUpNewerOverOlder(AttackScene& scene);

// The older target written again, as the row began, for a row that runs many times: a new file,
// which the next run must leave as it is.
void RestoreOlderTarget(AttackScene& scene);

// How each run of a row ends.
struct Outcome {
    int exit_status = 0;
    int signal = 0;
    std::vector<std::string> outputs = {""};  // the run writes one of these
    bool copied = false;                      // the target is a copy of the source afterwards
};

struct AttackRow {
    const char* id = "";                                 // the row's part of the test's name
    std::function<void(AttackScene&)> set_up = nullptr;  // may set the scene's skip_reason
    // Checked after each run; none where the scene's own run checks the status, text and target
    // (the random kills and terminations, the open-files limits).
    std::optional<Outcome> outcome = std::nullopt;
    std::function<void(const AttackScene&)> check = nullptr;
    // What the row changes of the machine beyond its own folder (a system setting, a mount), which
    // it does only when asked; empty for none.
    const char* changes = "";
};

// Test names and messages show a row by its id.
void PrintTo(const AttackRow& row, std::ostream* stream);

class CopyUnderAttack : public ::testing::TestWithParam<std::tuple<AttackRow, RunnerKind>> {};

// The row's id and its runner, as the test's name ends.
std::string AttackTestName(const ::testing::TestParamInfo<CopyUnderAttack::ParamType>& info);

// Each of the rows, run by root and by an unprivileged user: the parameters of CopyUnderAttack.
template <std::size_t N>
auto ByEachRunner(const AttackRow (&rows)[N]) {
    return ::testing::Combine(::testing::ValuesIn(rows),
                              ::testing::Values(RunnerKind::kRoot, RunnerKind::kUnprivileged));
}

// Sets the row up for its runner and runs its tries, each checked; skips with the reason where
// the row cannot run here, changes the machine unasked, or never met what it is about.
void RunAttackRow(const CopyUnderAttack::ParamType& row_and_runner);

}  // namespace quorsel::testing
