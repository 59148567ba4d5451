// The copy under attack and bad luck: other users and processes changing the files while quorsel
// copies, limits, signals and sandboxes. Each row, run by root and by an unprivileged user, checks
// the exit status and text, that the second file is as it was or an exact copy, and that no name
// was added or removed.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/attack_scene.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"

namespace {

using quorsel::platform::UniqueFd;
using quorsel::testing::AttackRow;
using quorsel::testing::AttackScene;
using quorsel::testing::Bytes;
using quorsel::testing::Chmod;
using quorsel::testing::CommandOutcome;
using quorsel::testing::CopyUnderAttack;
using quorsel::testing::DescribeEntry;
using quorsel::testing::FileBytes;
using quorsel::testing::Helper;
using quorsel::testing::Identity;
using quorsel::testing::ImageSpec;
using quorsel::testing::IsRoot;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::kOtherGid;
using quorsel::testing::kOtherUid;
using quorsel::testing::kRootUid;
using quorsel::testing::kTooManyOpenFilesOutput;
using quorsel::testing::kUnprivilegedUid;
using quorsel::testing::MountOverlay;
using quorsel::testing::MountThroughFuse;
using quorsel::testing::Outcome;
using quorsel::testing::Own;
using quorsel::testing::Pattern;
using quorsel::testing::ReadBytes;
using quorsel::testing::RestoreOlderTarget;
using quorsel::testing::RunActingWhileWriting;
using quorsel::testing::RunQuorsel;
using quorsel::testing::RunScene;
using quorsel::testing::SayReady;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::SetUpNewerOverOlder;
using quorsel::testing::SetUpNewerOverOlderIn;
using quorsel::testing::StartHelper;
using quorsel::testing::StatusOf;
using quorsel::testing::Succeeds;
using quorsel::testing::VersionedDll;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

constexpr std::uint64_t kLargeCopyBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kCutSourceBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kRewrittenTailBytes = std::uint64_t{1} << 20;
constexpr int kChangeTries = 20;
constexpr std::uint64_t kSparseHoleBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kUnreportedHolesSourceBytes = std::uint64_t{100} << 20;
// Under an emulator or the sanitizers, whose reads of the holes' zeros are slow, a smaller file with
// the same data.
constexpr std::uint64_t kSlowRunUnreportedHolesSourceBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kUnreportedHolesDataBytes = std::uint64_t{3} << 20;
constexpr off_t kPageBytes = 4096;
constexpr off_t kBlockBytes = 512;  // the unit of st_blocks
constexpr int kRandomKills = 500;
constexpr int kRandomTerminations = 200;
constexpr unsigned long kFewestOpenFiles = 3;
constexpr unsigned long kMostOpenFiles = 24;
constexpr unsigned long kAddressSpaceFirstLimit = 1UL << 20;
constexpr unsigned long kAddressSpaceLargestLimit = 1UL << 30;
constexpr unsigned long kAddressSpaceLimitStep = 128UL << 10;
constexpr int kAddressSpaceLimitsTried = 32;
constexpr std::size_t kLogBytes = 10000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

void SetUpOthersFile(AttackScene& scene) {
    if (scene.runner.root || !IsRoot()) {
        scene.skip_reason = "root may write any file; the test must be root to give a file to another user";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(Own(scene.target, kRootUid, 0));
    ASSERT_TRUE(Chmod(scene.target, 0644));
}

void SetUpRunningProgram(AttackScene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    // A program has no version resource: the last-write times decide.
    std::filesystem::remove(scene.target);
    std::filesystem::copy_file("/bin/sleep", scene.target);
    ASSERT_TRUE(Chmod(scene.target, 0755));
    ASSERT_TRUE(Own(scene.target, scene.runner.uid, scene.runner.gid));
    ASSERT_TRUE(SetLastWriteTime(scene.target, kEarlier));
    const std::string program = scene.target;
    Helper running = StartHelper([&program](int /*ready_fd*/) {
        // This end of the pipe closes when the program starts.
        ::execl(program.c_str(), "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    });
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(running.Pid()) + "/exe", error) != program) {
        scene.skip_reason = "programs cannot be run from the temporary folder";
        return;
    }
    scene.helpers.push_back(std::move(running));
}

void SetUpLogAtSizeLimit(AttackScene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(Chmod(scene.target,
                      0444));  // a refused copy, whose report meets the limit
    const std::string log = scene.dir.File("build.log");
    ASSERT_TRUE(WriteBytes(log, Pattern(kLogBytes, 1)));
    ASSERT_TRUE(Own(log, scene.runner.uid, scene.runner.gid));
    scene.options.standard_output_file = log;
    scene.options.file_size_limit = kLogBytes;
}

void CheckLogUnchanged(const AttackScene& scene) {
    EXPECT_EQ(ReadBytes(*scene.options.standard_output_file), Pattern(kLogBytes, 1));
}

// Whether quorsel starts under the address-space limit, run as the scene runs it without
// arguments, when it prints its usage and touches no file.
bool StartsUnder(const AttackScene& scene, unsigned long limit) {
    quorsel::testing::RunOptions options = scene.options;
    options.address_space_limit = limit;
    const CommandOutcome outcome = RunQuorsel({}, options);
    return outcome.signal == 0 && outcome.exit_status == 0;
}

// The smallest limit, to a step, under which this build of quorsel starts at all, which its
// linking decides (a static executable needs little, one linked dynamically the C++ runtime's
// libraries too); 0 where it starts under none up to the largest.
unsigned long SmallestStartingLimit(const AttackScene& scene) {
    unsigned long starts = kAddressSpaceFirstLimit;
    while (!StartsUnder(scene, starts)) {
        if (starts >= kAddressSpaceLargestLimit) {
            return 0;
        }
        starts *= 2;
    }
    unsigned long fails = starts == kAddressSpaceFirstLimit ? 0 : starts / 2;
    while (starts - fails > kAddressSpaceLimitStep) {
        const unsigned long middle = fails + (starts - fails) / 2;
        (StartsUnder(scene, middle) ? starts : fails) = middle;
    }
    return starts;
}

bool AddressSpaceLimitedRun(AttackScene& scene, CommandOutcome* outcome) {
    // The smallest limit under which quorsel starts with the copy's arguments: the copy then has
    // no room left. It starts no lower than it does without them.
    const unsigned long first_limit = SmallestStartingLimit(scene);
    if (first_limit == 0) {
        return false;
    }
    for (int step = 0; step < kAddressSpaceLimitsTried; ++step) {
        scene.options.address_space_limit = first_limit + static_cast<unsigned long>(step) * kAddressSpaceLimitStep;
        *outcome = RunQuorsel(scene.arguments, scene.options);
        if (outcome->signal != SIGSEGV && outcome->exit_status != 127) {
            return true;
        }
    }
    return false;
}

void SetUpAddressSpaceLimit(AttackScene& scene) {
    if (kAddressSanitizer) {
        scene.skip_reason = "AddressSanitizer reserves more address space than any limit leaves";
        return;
    }
    if (quorsel::testing::UnderEmulator()) {
        scene.skip_reason = "the emulator (qemu-user) does not apply RLIMIT_AS to the program it runs";
        return;
    }
    if (!QUORSEL_LINKED_STATICALLY) {
        // Linked dynamically, quorsel has no memory left under the smallest limit it starts
        // under, beside the shared C library and C++ runtime: the copy finds no room for its
        // buffer, and its message none for the system's text.
        scene.skip_reason = "linked dynamically, quorsel has no memory left under the limit for its report";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    // A source on another file system, so that the kernel cannot copy it and a buffer must.
    const std::string& other = scene.other_file_system.emplace("/dev/shm").Path();
    if (other.empty() || StatusOf(other).st_dev == StatusOf(scene.work).st_dev) {
        scene.skip_reason = "no other file system at /dev/shm";
        return;
    }
    ASSERT_TRUE(Chmod(other, 0755));
    scene.source = other + "/new.dll";
    ASSERT_TRUE(WriteImageFile(scene.source, VersionedDll({2, 0, 0, 0}), kLater));
    scene.arguments = {scene.source, scene.target, "/copy"};
    scene.run = AddressSpaceLimitedRun;
    scene.missed_reason = "quorsel did not start under any limit tried";
}

void SetUpKillDuringLargeCopy(AttackScene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(WriteBytes(scene.source, Pattern(kLargeCopyBytes, 2)));  // no version: the later time decides
    ASSERT_TRUE(SetLastWriteTime(scene.source, kLater));
    scene.run = [](AttackScene& run_scene, CommandOutcome* outcome) {
        return RunActingWhileWriting(run_scene, outcome, [](pid_t pid) { ::kill(pid, SIGKILL); });
    };
    scene.missed_reason = "the copy was over before it could be stopped";
}

// A large source changed by another process while it is copied: refused, unless the copy was over
// before the change (a whole copy of the source as it was, which is not what the row is about).
void SetUpSourceChangedDuringCopy(AttackScene& scene, const std::function<void(const std::string& source)>& change) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    scene.tries = kChangeTries;
    scene.missed_reason = "every copy was over before the source changed";
    scene.run = [change](AttackScene& run_scene, CommandOutcome* outcome) {
        const Bytes whole = Pattern(kLargeCopyBytes, 3);
        EXPECT_TRUE(WriteBytes(run_scene.source, whole));
        EXPECT_TRUE(SetLastWriteTime(run_scene.source, kLater));
        const std::string source = run_scene.source;
        RunActingWhileWriting(run_scene, outcome, [&](pid_t /*pid*/) { change(source); });
        const bool whole_copy = outcome->exit_status == 1 && ReadBytes(run_scene.target) == whole;
        if (whole_copy) {
            RestoreOlderTarget(run_scene);
        }
        return !whole_copy;
    };
}

void SetUpSourceCutShort(AttackScene& scene) {
    SetUpSourceChangedDuringCopy(scene, [](const std::string& source) {
        EXPECT_EQ(::truncate(source.c_str(), static_cast<off_t>(kCutSourceBytes)), 0);
    });
}

void SetUpSourceRewritten(AttackScene& scene) {
    SetUpSourceChangedDuringCopy(scene, [](const std::string& source) {
        // The tail, which the copy reads last, rewritten in place at the same size.
        const Bytes tail = Pattern(kRewrittenTailBytes, 4);
        const UniqueFd writer(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
        EXPECT_EQ(
            ::pwrite(writer.Get(), tail.data(), tail.size(), static_cast<off_t>(kLargeCopyBytes - kRewrittenTailBytes)),
            static_cast<ssize_t>(tail.size()));
    });
}

void SetUpPseudoSource(AttackScene& scene, const std::string& pseudo) {
    if (FileBytes(pseudo).empty()) {
        scene.skip_reason = pseudo + " cannot be read here";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    // No version: its last-write time, later than the target's, decides.
    scene.source = pseudo;
    scene.arguments = {scene.source, scene.target, "/copy"};
}

void SetUpProcVersion(AttackScene& scene) { SetUpPseudoSource(scene, "/proc/version"); }

void SetUpSysCpuOnline(AttackScene& scene) { SetUpPseudoSource(scene, "/sys/devices/system/cpu/online"); }

void CheckCopyIsWhatReadingGives(const AttackScene& scene) {
    EXPECT_EQ(static_cast<std::size_t>(StatusOf(scene.target).st_size), FileBytes(scene.source).size())
        << "the copy is padded or cut";
}

// Another file (3.0.0.0, another user's) renamed over the target while the copy is written: the
// copy must not replace a file it never checked.
void SetUpTargetRenamedOver(AttackScene& scene) {
    if (!IsRoot()) {
        scene.skip_reason = "the test must be root to give the other file another owner";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(WriteBytes(scene.source, Pattern(kLargeCopyBytes, 5)));
    ASSERT_TRUE(SetLastWriteTime(scene.source, kLater));
    const std::string staging = scene.dir.File("staging");
    std::filesystem::create_directory(staging);
    const std::string replacement = staging + "/app.dll";
    scene.tries = kChangeTries;
    scene.missed_reason = "every copy was over before the other file was renamed over it";
    scene.run = [replacement](AttackScene& run_scene, CommandOutcome* outcome) {
        EXPECT_TRUE(WriteImageFile(replacement, VersionedDll({3, 0, 0, 0}), kEarlier));
        EXPECT_TRUE(Own(replacement, run_scene.runner.root ? kUnprivilegedUid : kOtherUid, kOtherGid));
        EXPECT_TRUE(Chmod(replacement, 0666));
        run_scene.target_expected = DescribeEntry(replacement, Identity::kIncluded);
        const std::string target = run_scene.target;
        RunActingWhileWriting(run_scene, outcome,
                              [&](pid_t /*pid*/) { EXPECT_EQ(::rename(replacement.c_str(), target.c_str()), 0); });
        const bool over_before =
            outcome->exit_status == 1 && DescribeEntry(target, Identity::kIncluded) == *run_scene.target_expected;
        if (over_before) {
            RestoreOlderTarget(run_scene);
        }
        return !over_before;
    };
}

// Runs the scene once to learn how long a whole run takes, then sets it to end each run by
// signal at a random moment of that time, tries times: whenever the signal ends quorsel, the
// target is as it was or a whole copy (the caller's rows check that no name is left).
void SetUpRandomSignals(AttackScene& scene, int signal, int tries, const char* missed_reason) {
    const auto started = std::chrono::steady_clock::now();
    const CommandOutcome calibration = RunScene(scene);
    const auto run_time = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(calibration.exit_status, 1);
    ASSERT_NO_FATAL_FAILURE(RestoreOlderTarget(scene));
    scene.tries = tries;
    scene.missed_reason = missed_reason;
    const auto run_microseconds =
        std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(run_time).count()));
    scene.run = [run_microseconds, signal](AttackScene& run_scene, CommandOutcome* outcome) {
        static std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<long> delay(0, run_microseconds);
        const std::string older = DescribeEntry(run_scene.target, Identity::kIncluded);
        run_scene.options.while_running = [&](int pid) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            ::kill(pid, signal);
        };
        *outcome = RunScene(run_scene);
        run_scene.options.while_running = nullptr;
        const bool signalled = outcome->signal == signal;
        EXPECT_TRUE(signalled || outcome->exit_status == 1) << outcome->exit_status;
        const bool unchanged = DescribeEntry(run_scene.target, Identity::kIncluded) == older;
        EXPECT_TRUE(unchanged || ReadBytes(run_scene.target) == ReadBytes(run_scene.source))
            << "the target is neither as it was nor a copy";
        if (!unchanged) {
            RestoreOlderTarget(run_scene);
        }
        return signalled;
    };
}

// Kills quorsel with SIGKILL at random moments of a small copy, again and again: whenever it dies,
// the target is as it was or a whole copy, and no name is left beside it.
void SetUpRandomKills(AttackScene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_NO_FATAL_FAILURE(SetUpRandomSignals(scene, SIGKILL, kRandomKills, "every run was over before its kill"));
}

// The target a symbolic link names, in a directory of its own: old.dll in the runner's directory
// links to installed/old.dll.
void SetUpLinkedTarget(AttackScene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    scene.watched = scene.dir.File("installed");
    std::filesystem::create_directory(scene.watched);
    ASSERT_TRUE(Own(scene.watched, scene.runner.uid, scene.runner.gid));
    const std::string link = scene.target;
    scene.target = scene.watched + "/old.dll";
    std::filesystem::rename(link, scene.target);
    std::filesystem::create_symlink("../installed/old.dll", link);
    ASSERT_TRUE(Own(link, scene.runner.uid, scene.runner.gid));
}

// Every limit of open files from too few to start to enough: each run copies or says that too many
// files are open, never that the file is in use.
void SetUpTooFewOpenFiles(AttackScene& scene) {
    if (kAddressSanitizer) {
        // They test memory through a pipe of their own, and report a false fault without one.
        scene.skip_reason = "the sanitizers need descriptors of their own under the limit";
        return;
    }
    if (quorsel::testing::UnderEmulator()) {
        scene.skip_reason =
            "the emulator (qemu-user) holds descriptors of its own under the limit, and short of "
            "them ends the program unseen with status 1";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpLinkedTarget(scene));
    scene.tries = static_cast<int>(kMostOpenFiles - kFewestOpenFiles + 1);
    scene.missed_reason = "no limit tried left the copy short of files";
    scene.run = [](AttackScene& run_scene, CommandOutcome* outcome) {
        run_scene.options.open_files_limit = kFewestOpenFiles + static_cast<unsigned long>(run_scene.attempt);
        SCOPED_TRACE("at most " + std::to_string(*run_scene.options.open_files_limit) + " open files");
        const std::string older = DescribeEntry(run_scene.target, Identity::kIncluded);
        *outcome = RunScene(run_scene);
        if (outcome->exit_status == 127) {
            return false;  // too few files for the program to start at all: the copy never ran
        }
        EXPECT_EQ(outcome->standard_error, "");
        const bool refused = outcome->exit_status == 0 && outcome->standard_output == kTooManyOpenFilesOutput;
        EXPECT_TRUE(refused || (outcome->exit_status == 1 && outcome->standard_output.empty()))
            << outcome->exit_status << ": " << outcome->standard_output;
        if (refused) {
            EXPECT_EQ(DescribeEntry(run_scene.target, Identity::kIncluded), older);
        } else {
            EXPECT_EQ(ReadBytes(run_scene.target), ReadBytes(run_scene.source));
            RestoreOlderTarget(run_scene);
        }
        return refused;
    };
}

// Sets or clears a directory's append-only flag; false where its file system has none.
bool SetAppendOnly(const std::string& directory, bool append_only) {
    const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (!fd.IsOpen() || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) {
        return false;
    }
    flags = append_only ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// Watches the target for a close after writing, which a copy refused before it opens the target
// for writing must not show (another process's watch would see a write that never was).
void WatchForWriters(AttackScene& scene) {
    scene.write_watch.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(scene.write_watch.IsOpen());
    ASSERT_GE(::inotify_add_watch(scene.write_watch.Get(), scene.target.c_str(), IN_CLOSE_WRITE), 0);
}

void CheckNeverWritten(const AttackScene& scene) {
    std::array<char, 4096> events{};
    EXPECT_LE(::read(scene.write_watch.Get(), events.data(), events.size()), 0) << "the target was opened for writing";
}

void SetUpAppendOnlyDirectory(AttackScene& scene) {
    if (!IsRoot()) {
        scene.skip_reason = "only root may make a directory append-only";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    if (!SetAppendOnly(scene.work, true)) {
        scene.skip_reason = "the temporary folder's file system has no append-only directories";
        return;
    }
    const std::string work = scene.work;
    scene.undos.emplace_back([work] { SetAppendOnly(work, false); });
    ASSERT_NO_FATAL_FAILURE(WatchForWriters(scene));
}

// A mount namespace whose /proc is an empty file system, as in some sandboxes and containers.
void SetUpWithoutProc(AttackScene& scene) {
    if (!IsRoot()) {
        scene.skip_reason = "only root may make a mount namespace";
        return;
    }
    if (kAddressSanitizer) {
        scene.skip_reason = "the sanitizers cannot run without /proc";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpLinkedTarget(scene));
    // Root makes the namespace; the unprivileged runner takes over inside it.
    std::string become;
    if (!scene.runner.root) {
        become = "setpriv --reuid=" + std::to_string(kUnprivilegedUid) +
                 " --regid=" + std::to_string(kUnprivilegedUid) + " --groups=" + std::to_string(kUnprivilegedUid) +
                 "," + std::to_string(kOtherGid) + " ";
        scene.options.user.reset();
    }
    scene.run_through = quorsel::testing::WithoutProc(become);
    std::vector<std::string> probe = scene.run_through;
    probe.insert(probe.end(), {"/bin/sh", "-c", "! test -e /proc/self && test -x " + quorsel::testing::QuorselPath()});
    if (!Succeeds(probe)) {
        scene.skip_reason = "no mount namespace without /proc, in which the runner may run quorsel, can be made here";
    }
}

// A user namespace that maps the runner alone (as rootless containers do): the target's owner (as
// root) or group (as another user) is not mapped.
void SetUpUnmappedOwner(AttackScene& scene) {
    if (!IsRoot()) {
        scene.skip_reason = "the test must be root to give the target an owner the namespace does not map";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(Own(scene.target, scene.runner.root ? kOtherUid : scene.runner.uid, kOtherGid));
    ASSERT_TRUE(Chmod(scene.target, 0666));
    scene.run_through = quorsel::testing::InUserNamespaceOfOne();
    // The namespace's runner starts quorsel by its path, which a folder closed to other users hides.
    std::vector<std::string> probe = scene.run_through;
    probe.insert(probe.end(), {"test", "-x", quorsel::testing::QuorselPath()});
    if (!Succeeds(probe, scene.options)) {
        scene.skip_reason = "no user namespace in which the runner may run quorsel can be made here";
    }
}

void CheckOwnedByRunner(const AttackScene& scene) {
    const struct stat status = StatusOf(scene.target);
    EXPECT_EQ(status.st_uid, scene.runner.uid);
    EXPECT_EQ(status.st_gid, scene.runner.gid);
}

// The runner's directory on a FUSE file system mounted for the row; the reason in the scene where
// it cannot be mounted.
void SetUpNewerOverOlderOnFuse(AttackScene& scene) {
    const std::string fuse = scene.dir.File("fuse");
    scene.skip_reason = MountThroughFuse(scene.dir.File("backing"), fuse, &scene.mounts);
    if (!scene.skip_reason.empty()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlderIn(scene, fuse));
}

// The named fall-back on a file system without unnamed files, ended by SIGTERM at random moments:
// no named copy is ever left.
void SetUpNamedCopyTerminated(AttackScene& scene) {
    if (!scene.runner.root) {
        scene.skip_reason = "the FUSE mount is root's";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlderOnFuse(scene));
    if (!scene.skip_reason.empty()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(
        SetUpRandomSignals(scene, SIGTERM, kRandomTerminations, "every run was over before its signal"));
}

// The runner's directory in an overlay's lower layer, as every file of a container image's layers
// is: the copy's own open copies the target up to the upper layer, which moves its change time on.
void SetUpOverlayLowerLayer(AttackScene& scene) {
    const std::string lower = scene.dir.File("lower");
    std::filesystem::create_directory(lower);
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlderIn(scene, lower));
    const std::string merged = scene.dir.File("merged");
    scene.skip_reason = MountOverlay(lower, merged, &scene.mounts);
    if (!scene.skip_reason.empty()) {
        return;
    }
    scene.work = merged + "/work";
    scene.source = scene.work + "/new.dll";
    scene.target = scene.work + "/old.dll";
    scene.watched = scene.work;
    scene.arguments = {scene.source, scene.target, "/copy"};
}

// The runner's directory made through an overlay, in its upper layer.
void SetUpOverlayUpperLayer(AttackScene& scene) {
    const std::string merged = scene.dir.File("merged");
    scene.skip_reason = MountOverlay(scene.dir.File("lower"), merged, &scene.mounts);
    if (!scene.skip_reason.empty()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlderIn(scene, merged));
}

// The words that run a program, the words after them, with no process of its user's own beyond it
// (ulimit -u 0): the copy can make no process to take its names back.
const std::vector<std::string> kWithoutNewProcesses = {"/bin/bash", "-c", "ulimit -u 0 && exec \"$@\"", "bash"};

// A FUSE file system, where the copy can make no process of its own: it makes the last look and
// the plain rename over the target.
void SetUpNoHelperProcessOnFuse(AttackScene& scene) {
    if (scene.runner.root) {
        scene.skip_reason = "root is held to no limit of processes";
        return;
    }
    if (kAddressSanitizer) {
        scene.skip_reason = "the leak checker makes a process of its own at the end, which the limit refuses";
        return;
    }
    if (quorsel::testing::UnderEmulator()) {
        scene.skip_reason = "the emulator (qemu-user) starts a thread of its own, which the limit refuses";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlderOnFuse(scene));
    if (!scene.skip_reason.empty()) {
        return;
    }
    scene.run_through = kWithoutNewProcesses;
    std::vector<std::string> probe = scene.run_through;
    probe.insert(probe.end(), {"/bin/sh", "-c", "/bin/true; exit"});
    if (Succeeds(probe, scene.options)) {
        scene.skip_reason = "the limit of processes does not hold here";
    }
}

void SetUpSparseSource(AttackScene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ImageSpec sparse = VersionedDll({2, 0, 0, 0});
    sparse.padding_before_resources = kSparseHoleBytes;  // a hole between the headers and the resources
    ASSERT_TRUE(WriteImageFile(scene.source, sparse, kLater));
}

void CheckSparse(const AttackScene& scene) {
    const off_t source_bytes = StatusOf(scene.source).st_blocks * kBlockBytes;
    const off_t copy_bytes = StatusOf(scene.target).st_blocks * kBlockBytes;
    EXPECT_LE(copy_bytes, source_bytes + 4 * kPageBytes) << "the source takes " << source_bytes << " bytes on disk";
    EXPECT_GE(copy_bytes, source_bytes - 4 * kPageBytes) << "the source takes " << source_bytes << " bytes on disk";
}

// A sparse source on a file system that reports no holes (FUSE): 3 MiB of data in 100 MiB.
void SetUpHolesOnFuse(AttackScene& scene) {
    const std::string backing = scene.dir.File("backing");
    scene.skip_reason = MountThroughFuse(backing, scene.dir.File("fuse"), &scene.mounts);
    if (!scene.skip_reason.empty()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    const std::string source = scene.dir.File("fuse/sparse.bin");
    const UniqueFd writer(::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(writer.IsOpen());
    const Bytes data = Pattern(kUnreportedHolesDataBytes, 6);
    const std::uint64_t source_bytes = quorsel::testing::UnderEmulator() || kAddressSanitizer
                                           ? kSlowRunUnreportedHolesSourceBytes
                                           : kUnreportedHolesSourceBytes;
    const auto data_offset = static_cast<off_t>(source_bytes / 2);
    const bool written =
        ::pwrite(writer.Get(), data.data(), data.size(), data_offset) == static_cast<ssize_t>(data.size()) &&
        ::ftruncate(writer.Get(), static_cast<off_t>(source_bytes)) == 0;
    ASSERT_TRUE(written);
    ASSERT_TRUE(SetLastWriteTime(source, kLater));
    const UniqueFd reader(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    const off_t first_hole = ::lseek(reader.Get(), 0, SEEK_HOLE);
    if (first_hole != static_cast<off_t>(source_bytes)) {
        scene.skip_reason = "this FUSE mount reports holes";
        return;
    }
    scene.source = source;
    scene.arguments = {scene.source, scene.target, "/copy"};
}

void SetUpOwnedByOthers(AttackScene& scene) {
    if (!IsRoot()) {
        scene.skip_reason = "the test must be root to give the file another group";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    // Root may give a file any owner; its owner only a group of its own.
    ASSERT_TRUE(Own(scene.target, scene.runner.root ? kOtherUid : scene.runner.uid, kOtherGid));
    ASSERT_TRUE(Chmod(scene.target, 0666));
}

void CheckOwnerKept(const AttackScene& scene) {
    const struct stat status = StatusOf(scene.target);
    EXPECT_EQ(status.st_uid, scene.runner.root ? kOtherUid : scene.runner.uid);
    EXPECT_EQ(status.st_gid, kOtherGid);
    EXPECT_EQ(status.st_mode & 07777, StatusOf(scene.source).st_mode & 07777);
}

void SetUpLimitEqualToSize(AttackScene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ImageSpec large = VersionedDll({2, 0, 0, 0});
    large.padding_before_resources = 256 << 10;
    ASSERT_TRUE(WriteImageFile(scene.source, large, kLater));
    scene.options.file_size_limit = static_cast<unsigned long>(StatusOf(scene.source).st_size);
}

void SetUpLeaseHeld(AttackScene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    const std::string target = scene.target;
    scene.helpers.push_back(StartHelper([&target](int ready_fd) {
        ::signal(SIGIO, SIG_IGN);  // the lease's break is told with it
        const int fd = ::open(target.c_str(), O_RDONLY);
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
            ::_exit(1);
        }
        SayReady(ready_fd);
        ::pause();
    }));
    if (!scene.helpers.back().Ready()) {
        scene.skip_reason = "no lease could be taken here";
    }
}

void SetUpSearchOnlyDirectory(AttackScene& scene) {
    if (scene.runner.root) {
        scene.skip_reason = "root may read any directory";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(Chmod(scene.work, 0333));
    const std::string work = scene.work;
    scene.undos.emplace_back([work] { ::chmod(work.c_str(), 0755); });  // for the clean-up
}

// The outcomes that the rows share.
const Outcome kCopied{.exit_status = 1, .copied = true};
const Outcome kInUse{.outputs = {quorsel::testing::kSharingViolationOutput}};
const Outcome kDenied{.outputs = {quorsel::testing::kAccessDeniedOutput}};
const Outcome kNoMemory{.outputs = {quorsel::testing::kNotEnoughMemoryOutput}};
const Outcome kSilent{};  // a refusal whose report cannot be written
const Outcome kKilled{.exit_status = -1, .signal = SIGKILL};

// What the rows change of the machine, which they do only when asked.
constexpr const char* kMount = "it mounts a file system (FUSE, bindfs)";
constexpr const char* kOverlayMount = "it mounts a file system (an overlay)";
constexpr const char* kEmptyProc = "it mounts a file system (an empty /proc, in a mount namespace)";

// A row's id says what it does to the copy; rows without an outcome check each run themselves.
const AttackRow kAttackRows[] = {
    // A target the caller may not write, in a directory the caller may.
    {.id = "OthersFile", .set_up = SetUpOthersFile, .outcome = kDenied},
    {.id = "RunningProgram", .set_up = SetUpRunningProgram, .outcome = kInUse},
    // A refusal reported into a log at the file-size limit.
    {.id = "OutputPastFileSizeLimit", .set_up = SetUpLogAtSizeLimit, .outcome = kSilent, .check = CheckLogUnchanged},
    // An address-space limit that leaves no room for the copy's buffer.
    {.id = "AddressSpaceLimit", .set_up = SetUpAddressSpaceLimit, .outcome = kNoMemory},
    {.id = "KillDuringLargeCopy", .set_up = SetUpKillDuringLargeCopy, .outcome = kKilled},
    {.id = "SparseSource", .set_up = SetUpSparseSource, .outcome = kCopied, .check = CheckSparse},
    // A target owned by another user and group.
    {.id = "OwnedByOthers", .set_up = SetUpOwnedByOthers, .outcome = kCopied, .check = CheckOwnerKept},
    // A file-size limit equal to the source's size.
    {.id = "LimitEqualToSize", .set_up = SetUpLimitEqualToSize, .outcome = kCopied},
    // A lease held by another process.
    {.id = "LeaseHeld", .set_up = SetUpLeaseHeld, .outcome = kInUse},
    // A directory the caller may write and search but not read.
    {.id = "SearchOnlyDirectory", .set_up = SetUpSearchOnlyDirectory, .outcome = kCopied},
    // A source cut short, or rewritten in place, by another process during a large copy.
    {.id = "SourceCutShort", .set_up = SetUpSourceCutShort, .outcome = kInUse},
    {.id = "SourceRewritten", .set_up = SetUpSourceRewritten, .outcome = kInUse},
    // Pseudo files as the source: one that states no size, one that states a page.
    {.id = "ProcVersion", .set_up = SetUpProcVersion, .outcome = kCopied, .check = CheckCopyIsWhatReadingGives},
    {.id = "SysCpuOnline", .set_up = SetUpSysCpuOnline, .outcome = kCopied, .check = CheckCopyIsWhatReadingGives},
    // Another user's file renamed over the target during a large copy.
    {.id = "TargetRenamedOver", .set_up = SetUpTargetRenamedOver, .outcome = kInUse},
    // SIGKILL at random moments of a small copy.
    {.id = "RandomKills", .set_up = SetUpRandomKills},
    // A symbolic-link target under every open-files limit up to enough.
    {.id = "TooFewOpenFiles", .set_up = SetUpTooFewOpenFiles},
    {.id = "AppendOnlyDirectory", .set_up = SetUpAppendOnlyDirectory, .outcome = kDenied, .check = CheckNeverWritten},
    // A symbolic-link target in a mount namespace without /proc.
    {.id = "WithoutProc", .set_up = SetUpWithoutProc, .outcome = kCopied, .changes = kEmptyProc},
    // A target whose owner a user namespace does not map.
    {.id = "UnmappedOwner", .set_up = SetUpUnmappedOwner, .outcome = kCopied, .check = CheckOwnedByRunner},
    // The named copy of a file system without unnamed files, ended by SIGTERM.
    {.id = "NamedCopyTerminated", .set_up = SetUpNamedCopyTerminated, .changes = kMount},
    // A sparse source on a file system that reports no holes.
    {.id = "UnreportedHoles", .set_up = SetUpHolesOnFuse, .outcome = kCopied, .check = CheckSparse, .changes = kMount},
    // A FUSE file system, and no process that the copy may make.
    {.id = "NoHelperProcessOnFuse", .set_up = SetUpNoHelperProcessOnFuse, .outcome = kCopied, .changes = kMount},
    // A target in an overlay's lower layer, and one in its upper layer.
    {.id = "OverlayLowerLayer", .set_up = SetUpOverlayLowerLayer, .outcome = kCopied, .changes = kOverlayMount},
    {.id = "OverlayUpperLayer", .set_up = SetUpOverlayUpperLayer, .outcome = kCopied, .changes = kOverlayMount},
};

TEST_P(CopyUnderAttack, LeavesTheTargetAsItWasOrAWholeCopyAndNothingBeside) {
    quorsel::testing::RunAttackRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyUnderAttack, quorsel::testing::ByEachRunner(kAttackRows),
                         quorsel::testing::AttackTestName);

}  // namespace
