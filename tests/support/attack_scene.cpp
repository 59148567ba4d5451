// The harness of the copy under attack: runners, scenes and the run of a row.
#include "tests/support/attack_scene.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/files.h"
#include "tests/support/pe_writer.h"

namespace quorsel::testing {
namespace {

// Takes a row through one test: it decides whether the row may run, lets the row's set_up fill an
// AttackScene, records the target and the watched directory, then runs quorsel and compares.
// RunAttackRow drives this, with RunScene or the row's own run producing the outcome that CheckRun
// judges. The scene carries the state between these steps, so set_up must have named target and
// watched before they are recorded. Its destructor undoes the row's changes on every way out,
// skips included.
constexpr std::chrono::seconds kTriesTimeBudget{20};
// Under an emulator each run of quorsel costs tens of times more: a race row makes a few tries in
// a few seconds, enough to show the architecture's own behaviour (its system calls and their
// numbers); the race points themselves are tested deterministically at the copy's seam.
constexpr int kEmulatedTriesAtMost = 3;
constexpr std::chrono::seconds kEmulatedTriesTimeBudget{3};

// Checks one run that met what the row is about against the row's outcome and its own check.
void CheckRun(const AttackRow& row, const AttackScene& scene, const CommandOutcome& outcome,
              const std::string& target_before, const std::set<std::string>& names_before) {
    // Comes before the return below, so a row without an outcome still has its directory checked.
    EXPECT_EQ(NamesIn(scene.watched), names_before) << "a name was added or removed";
    if (!row.outcome) {
        return;
    }
    const Outcome& expected = *row.outcome;
    EXPECT_EQ(outcome.signal, expected.signal);
    EXPECT_EQ(outcome.exit_status, expected.exit_status);
    EXPECT_EQ(outcome.standard_error, "");
    EXPECT_TRUE(std::find(expected.outputs.begin(), expected.outputs.end(), outcome.standard_output) !=
                expected.outputs.end())
        << "the run wrote \"" << outcome.standard_output << "\"";
    if (expected.copied) {
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binary files on a
        // mismatch.
        EXPECT_TRUE(FileBytes(scene.target) == FileBytes(scene.source)) << "the target is no copy";
    } else {
        // target_before dates from before the first try; a row that writes the target anew between
        // tries sets target_expected, which then takes its place.
        EXPECT_EQ(DescribeEntry(scene.target, Identity::kIncluded), scene.target_expected.value_or(target_before));
    }
    if (row.check) {
        row.check(scene);
    }
}

// Why the row does not run here before it is set up, or empty.
std::string ReasonNotToRun(const AttackRow& row, RunnerKind runner_kind) {
    // Tested first because asking for system changes cannot make the tests root.
    if (runner_kind == RunnerKind::kRoot && !IsRoot()) {
        return "the tests do not run as root";
    }
    if (SystemChangesAsked()) {
        return "";
    }
    if (*row.changes != '\0') {
        return SystemChangesNotAsked(row.changes);
    }
    // With an empty changes, root tests still need the asking to run quorsel as nobody, while
    // tests started by an ordinary user run the same row as that user.
    if (runner_kind == RunnerKind::kUnprivileged && IsRoot()) {
        return SystemChangesNotAsked("it runs quorsel as another user, nobody");
    }
    return "";
}

}  // namespace

bool IsRoot() { return ::geteuid() == 0; }

void PrintTo(RunnerKind kind, std::ostream* stream) {
    *stream << (kind == RunnerKind::kRoot ? "root" : "an unprivileged user");
}

void PrintTo(const AttackRow& row, std::ostream* stream) { *stream << row.id; }

Runner MakeRunner(RunnerKind kind) {
    if (kind == RunnerKind::kRoot) {
        return {kind, true, std::nullopt, kRootUid, 0};
    }
    // Only root can switch to another user, so here quorsel keeps the user of the tests and no
    // RunAs is set.
    if (!IsRoot()) {
        return {kind, false, std::nullopt, ::getuid(), ::getgid()};
    }
    return {kind, false, RunAs{kUnprivilegedUid, kUnprivilegedUid, {kUnprivilegedUid, kOtherGid}}, kUnprivilegedUid,
            kUnprivilegedUid};
}

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::set<std::string> NamesIn(const std::string& directory) {
    std::set<std::string> names;
    std::error_code error;
    // The error_code forms do not throw: a directory that cannot be opened gives an empty set.
    // Only direct entries are listed, without going into subdirectories.
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        names.insert(entry->path().filename().string());
    }
    return names;
}

::testing::AssertionResult Own(const std::string& path, unsigned uid, unsigned gid) {
    // lchown changes a symbolic link itself, where the chmod below follows it to its target.
    if (::lchown(path.c_str(), uid, gid) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "cannot give " << path << " to " << uid << ":" << gid;
}

::testing::AssertionResult Chmod(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "cannot change the mode of " << path;
}

AttackScene::~AttackScene() {
    // Last first, since a later change may rest on an earlier one. This body runs before the
    // members are destroyed, so the undos can still use the scene's directory, helpers and mounts.
    for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo) {
        (*undo)();
    }
}

CommandOutcome RunScene(const AttackScene& scene) {
    if (scene.run_through.empty()) {
        return RunQuorsel(scene.arguments, scene.options);
    }
    // The order is wrapper, quorsel, arguments: a run_through of {"unshare", "--mount"} gives
    // unshare --mount, then quorsel's own command line, then the scene's arguments.
    std::vector<std::string> command_line = scene.run_through;
    const std::vector<std::string> quorsel = QuorselCommandLine();
    command_line.insert(command_line.end(), quorsel.begin(), quorsel.end());
    command_line.insert(command_line.end(), scene.arguments.begin(), scene.arguments.end());
    return RunProgram(command_line, scene.options);
}

bool RunActingWhileWriting(AttackScene& scene, CommandOutcome* outcome, const std::function<void(pid_t)>& act) {
    // As the kernel names open files.
    const auto canonical = [](const std::string& path) { return std::filesystem::canonical(path).string(); };
    // canonical throws when a path does not exist, so source and target must both be there before
    // the run.
    const std::string directory = canonical(std::filesystem::path(scene.target).parent_path().string());
    const std::set<std::string> named = {canonical(scene.source), canonical(scene.target)};
    bool acted = false;
    scene.options.while_running = [&](int pid) { acted = WhenWriting(pid, directory, named, act); };
    *outcome = RunScene(scene);
    // The callback holds references to this function's locals, so it must not stay in the scene
    // after the return.
    scene.options.while_running = nullptr;
    return acted;
}

void SetUpNewerOverOlderIn(AttackScene& scene, const std::string& parent) {
    // The runner may be a different user from the tests' own and needs search permission here to
    // reach a work directory below.
    ASSERT_TRUE(Chmod(scene.dir.Path(), 0755));
    scene.work = parent + "/work";
    std::filesystem::create_directory(scene.work);
    ASSERT_TRUE(Own(scene.work, scene.runner.uid, scene.runner.gid));
    scene.source = scene.work + "/new.dll";
    scene.target = scene.work + "/old.dll";
    scene.watched = scene.work;
    ASSERT_TRUE(WriteImageFile(scene.source, VersionedDll({2, 0, 0, 0}), kLater));
    ASSERT_TRUE(WriteImageFile(scene.target, VersionedDll({1, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(Own(scene.target, scene.runner.uid, scene.runner.gid));
    scene.arguments = {scene.source, scene.target, "/copy"};
    scene.options.user = scene.runner.user;
}

void SetUpNewerOverOlder(AttackScene& scene) { SetUpNewerOverOlderIn(scene, scene.dir.Path()); }

void RestoreOlderTarget(AttackScene& scene) {
    ASSERT_TRUE(WriteImageFile(scene.target, VersionedDll({1, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(Own(scene.target, scene.runner.uid, scene.runner.gid));
    // Described last, after the change of owner, so that the next check compares with the finished
    // new file and not with the one it replaced.
    scene.target_expected = DescribeEntry(scene.target, Identity::kIncluded);
}

std::string AttackTestName(const ::testing::TestParamInfo<CopyUnderAttack::ParamType>& info) {
    const auto& [row, runner] = info.param;
    // GoogleTest accepts only letters, digits and underscores here and needs unique names, so a
    // row's id must keep to both; an id of Swap run by root ends as Swap_ByRoot.
    return std::string(row.id) + (runner == RunnerKind::kRoot ? "_ByRoot" : "_ByUnprivilegedUser");
}

void RunAttackRow(const CopyUnderAttack::ParamType& row_and_runner) {
    const auto& [row, runner_kind] = row_and_runner;
    // Decided before a scene exists, so a row refused here has touched nothing.
    if (const std::string reason = ReasonNotToRun(row, runner_kind); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    AttackScene scene(MakeRunner(runner_kind));
    // A failed ASSERT returns only from the function it stands in; this wrapper stops the row as
    // well, before anything runs on a half-made scene.
    ASSERT_NO_FATAL_FAILURE(row.set_up(scene));
    if (!scene.skip_reason.empty()) {
        GTEST_SKIP() << scene.skip_reason;
    }
    const std::string target_before = DescribeEntry(scene.target, Identity::kIncluded);
    const std::set<std::string> names_before = NamesIn(scene.watched);
    int met = 0;
    // The tries of a race end at their count or once the budget is spent, whichever comes
    // first, so that a slow machine runs fewer of them instead of timing out.
    const bool emulated = UnderEmulator();
    // A scene asking for 100 tries gets 3 under an emulator, and one asking for 1 keeps 1.
    const int tries = emulated ? std::min(scene.tries, kEmulatedTriesAtMost) : scene.tries;
    const auto tries_end = std::chrono::steady_clock::now() + (emulated ? kEmulatedTriesTimeBudget : kTriesTimeBudget);
    // The first try runs even if the budget is already spent, and a started run is not cut short
    // by it. The first failure ends the loop, leaving the scene as that run left it.
    for (scene.attempt = 0; scene.attempt < tries && !::testing::Test::HasFailure() &&
                            (scene.attempt == 0 || std::chrono::steady_clock::now() < tries_end);
         ++scene.attempt) {
        SCOPED_TRACE("run " + std::to_string(scene.attempt + 1));
        CommandOutcome outcome;
        if (scene.run) {
            // A try that missed its moment goes unchecked but still uses up one of the tries.
            if (!scene.run(scene, &outcome)) {
                continue;
            }
        } else {
            outcome = RunScene(scene);
        }
        ++met;
        CheckRun(row, scene, outcome, target_before, names_before);
    }
    // Without the failure test, a row whose own run failed an expectation and then returned false
    // would also be marked as skipped.
    if (met == 0 && !::testing::Test::HasFailure()) {
        GTEST_SKIP() << scene.missed_reason;
    }
}

}  // namespace quorsel::testing
