// The copy under attack and bad luck: other users and processes changing the files while quorsel
// copies, limits, signals and sandboxes. Each row, run by root and by an unprivileged user, checks
// the exit status and text, that the second file is as it was or an exact copy, and that no name
// was added or removed.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::platform::UniqueFd;
using quorsel::testing::Bytes;
using quorsel::testing::CommandOutcome;
using quorsel::testing::DescribeEntry;
using quorsel::testing::Identity;
using quorsel::testing::ImageSpec;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::Pattern;
using quorsel::testing::ReadBytes;
using quorsel::testing::RunOptions;
using quorsel::testing::RunProgram;
using quorsel::testing::RunQuorsel;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::StatusOf;
using quorsel::testing::TempDir;
using quorsel::testing::VersionedDll;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

constexpr unsigned kRootUid = 0;
constexpr unsigned kUnprivilegedUid = 65534;  // nobody
constexpr unsigned kOtherUid = 65533;         // a user nobody logs in as, owner of others' files
constexpr unsigned kOtherGid = 65533;         // a group the unprivileged runner belongs to
constexpr int kSymlinkSwapTries = 400;
constexpr long kSwapsAtMost = 50'000'000;  // the swapping user's loop, ended long before
constexpr std::uint64_t kLargeCopyBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kCutSourceBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kRewrittenTailBytes = std::uint64_t{1} << 20;
constexpr int kChangeTries = 20;
constexpr std::chrono::seconds kTriesTimeBudget{20};
// Under an emulator each run of quorsel costs tens of times more: a race row makes a few tries in
// a few seconds, enough to show the architecture's own behaviour (its system calls and their
// numbers); the race points themselves are tested deterministically at the copy's seam.
constexpr int kEmulatedTriesAtMost = 3;
constexpr std::chrono::seconds kEmulatedTriesTimeBudget{3};
constexpr std::uint64_t kSparseHoleBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kUnreportedHolesSourceBytes = std::uint64_t{100} << 20;
// Under an emulator or the sanitizers, whose reads of the holes' zeros are slow, a smaller file with
// the same data.
constexpr std::uint64_t kSlowRunUnreportedHolesSourceBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kUnreportedHolesDataBytes = std::uint64_t{3} << 20;
constexpr off_t kPageBytes = 4096;
constexpr off_t kBlockBytes = 512;  // the unit of st_blocks
constexpr int kKillPollsAtMost = 1'000'000;
constexpr int kRandomKills = 500;
constexpr int kRandomTerminations = 200;
constexpr unsigned long kFewestOpenFiles = 3;
constexpr unsigned long kMostOpenFiles = 24;
constexpr unsigned long kAddressSpaceFirstLimit = 1UL << 20;
constexpr unsigned long kAddressSpaceLimitStep = 128UL << 10;
constexpr int kAddressSpaceLimitsTried = 32;
constexpr std::size_t kLogBytes = 10000;

// The texts of the message table as they reach a file: each line feed after a carriage return.
const std::string kAccessDeniedOutput = "Access is denied.\r\n";
const std::string kFileNotFoundOutput = "The system cannot find the file specified.\r\n";
const std::string kNotEnoughMemoryOutput = "There is not enough memory to complete the operation.\r\n";
const std::string kSharingViolationOutput = "The file is being used by another process.\r\n";
const std::string kTooManyOpenFilesOutput = "Too many files are open.\r\n";

const char* const kUnshare = "/usr/bin/unshare";
const char* const kBindfs = "/usr/bin/bindfs";

bool IsRoot() { return ::geteuid() == 0; }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Who runs quorsel: root, or an unprivileged user (as root, nobody with one more group; else the
// user running the tests).
enum class RunnerKind { kRoot, kUnprivileged };

struct Runner {
    RunnerKind kind = RunnerKind::kRoot;
    bool root = false;
    std::optional<quorsel::testing::RunAs> user;
    unsigned uid = 0;
    unsigned gid = 0;
};

Runner MakeRunner(RunnerKind kind) {
    if (kind == RunnerKind::kRoot) {
        return {kind, true, std::nullopt, kRootUid, 0};
    }
    if (!IsRoot()) {
        return {kind, false, std::nullopt, ::getuid(), ::getgid()};
    }
    return {kind, false, quorsel::testing::RunAs{kUnprivilegedUid, kUnprivilegedUid, {kUnprivilegedUid, kOtherGid}},
            kUnprivilegedUid, kUnprivilegedUid};
}

// A process of the test's own, stopped and reaped when the row ends.
class Helper {
public:
    Helper() = default;
    Helper(pid_t pid, bool ready) : pid_(pid), ready_(ready) {}
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    Helper(Helper&& other) noexcept : pid_(std::exchange(other.pid_, -1)), ready_(other.ready_) {}
    Helper& operator=(Helper&& other) noexcept {
        std::swap(pid_, other.pid_);
        std::swap(ready_, other.ready_);
        return *this;
    }
    ~Helper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    [[nodiscard]] pid_t Pid() const { return pid_; }
    // Whether it said it was ready, rather than ending (or running another program) first.
    [[nodiscard]] bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Runs work in a child process that ends with the test's process, and waits until it says it is
// ready by writing a byte (or ends).
Helper StartHelper(const std::function<void(int ready_fd)>& work) {
    std::array<int, 2> ready{};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(ready[0]);
        work(ready[1]);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = -1;
    while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return {pid, got == 1};
}

void SayReady(int ready_fd) {
    const char byte = 1;
    // A failed write ends the helper's readiness as the close does.
    static_cast<void>(::write(ready_fd, &byte, 1));
    ::close(ready_fd);
}

// A file's bytes, read to its end whatever size it states (a pseudo file states none).
std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::set<std::string> NamesIn(const std::string& directory) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        names.insert(entry->path().filename().string());
    }
    return names;
}

::testing::AssertionResult Own(const std::string& path, unsigned uid, unsigned gid) {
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

// Whether the program runs here and succeeds: the probe of a feature that a row needs.
bool Succeeds(const std::vector<std::string>& command_line, const RunOptions& options = {}) {
    return std::filesystem::exists(command_line.front()) && RunProgram(command_line, options).exit_status == 0;
}

// A lock that test processes running side by side share without a file: an abstract socket
// name, which one process at a time can hold. Waits for it, a bounded time.
class ProcessLock {
public:
    explicit ProcessLock(std::string_view name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The abstract namespace: a leading NUL, and the name after it.
        std::copy(name.begin(), name.end(), address.sun_path + 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        for (int attempt = 0; attempt < kAttemptsAtMost; ++attempt) {
            socket_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (socket_.IsOpen() && ::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
                held_ = true;
                return;
            }
            std::this_thread::sleep_for(kWait);
        }
    }
    [[nodiscard]] bool Held() const { return held_; }

private:
    static constexpr int kAttemptsAtMost = 2400;
    static constexpr std::chrono::milliseconds kWait{50};
    UniqueFd socket_;
    bool held_ = false;
};

// fs.protected_symlinks set to 1 for its scope, and put back as it was. The setting is the whole
// system's: rows that set it run one at a time, so that one does not put it back while another
// relies on it.
class ProtectedSymlinks {
public:
    ProtectedSymlinks() {
        if (!lock_.Held()) {
            return;
        }
        std::ifstream(kSetting) >> previous_;
        std::ofstream(kSetting) << "1\n";
        std::string now;
        std::ifstream(kSetting) >> now;
        set_ = now == "1";
    }
    ProtectedSymlinks(const ProtectedSymlinks&) = delete;
    ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
    ~ProtectedSymlinks() {
        if (!previous_.empty() && previous_ != "1") {
            std::ofstream(kSetting) << previous_ << "\n";
        }
    }
    [[nodiscard]] bool IsSet() const { return set_; }

private:
    static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
    ProcessLock lock_{"quorsel-tests-protected-symlinks"};
    std::string previous_;
    bool set_ = false;
};

// A file system mounted on a directory for its scope, and detached again.
class Mounted {
public:
    explicit Mounted(std::string point) : point_(std::move(point)) {}
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted() { ::umount2(point_.c_str(), MNT_DETACH); }

private:
    std::string point_;
};

// One row's world: the files it made, how quorsel is run on them and what must hold afterwards.
struct Scene {
    explicit Scene(Runner run_by) : runner(std::move(run_by)) {}
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() {
        for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo) {
            (*undo)();
        }
    }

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
    std::function<bool(Scene&, CommandOutcome*)> run;
    std::string missed_reason;
    std::optional<std::string> target_expected;  // what the target must be, where not as the row began
    std::optional<TempDir> other_file_system;
    UniqueFd write_watch;  // an inotify watch on the target, for a row that checks for writers
    int attempt = 0;
};

CommandOutcome RunScene(const Scene& scene) {
    if (scene.run_through.empty()) {
        return RunQuorsel(scene.arguments, scene.options);
    }
    std::vector<std::string> command_line = scene.run_through;
    const std::vector<std::string> quorsel = quorsel::testing::QuorselCommandLine();
    command_line.insert(command_line.end(), quorsel.begin(), quorsel.end());
    command_line.insert(command_line.end(), scene.arguments.begin(), scene.arguments.end());
    return RunProgram(command_line, scene.options);
}

// The runner's directory holding the newer source, new.dll (2.0.0.0), and the older target, old.dll
// (1.0.0.0), both the runner's.
void SetUpNewerOverOlderIn(Scene& scene, const std::string& parent) {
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

void SetUpNewerOverOlder(Scene& scene) { SetUpNewerOverOlderIn(scene, scene.dir.Path()); }

// The older target written again, as the row began, for a row that runs many times: a new file,
// which the next run must leave as it is.
void RestoreOlderTarget(Scene& scene) {
    ASSERT_TRUE(WriteImageFile(scene.target, VersionedDll({1, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(Own(scene.target, scene.runner.uid, scene.runner.gid));
    scene.target_expected = DescribeEntry(scene.target, Identity::kIncluded);
}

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

void SetUpSymlinkSwap(Scene& scene) {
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

void SetUpOthersFile(Scene& scene) {
    if (scene.runner.root || !IsRoot()) {
        scene.skip_reason = "root may write any file; the test must be root to give a file to another user";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(Own(scene.target, kRootUid, 0));
    ASSERT_TRUE(Chmod(scene.target, 0644));
}

void SetUpRunningProgram(Scene& scene) {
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

void SetUpOutputPastFileSizeLimit(Scene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(Chmod(scene.target,
                      0444));  // a refused copy, whose report meets the limit
    const std::string log = scene.dir.File("build.log");
    ASSERT_TRUE(WriteBytes(log, Pattern(kLogBytes, 1)));
    ASSERT_TRUE(Own(log, scene.runner.uid, scene.runner.gid));
    scene.options.standard_output_file = log;
    scene.options.file_size_limit = kLogBytes;
}

void CheckLogUnchanged(const Scene& scene) {
    EXPECT_EQ(ReadBytes(*scene.options.standard_output_file), Pattern(kLogBytes, 1));
}

bool AddressSpaceLimitedRun(Scene& scene, CommandOutcome* outcome) {
    // The smallest limit under which quorsel starts at all: the copy then has no room left.
    for (int step = 0; step < kAddressSpaceLimitsTried; ++step) {
        scene.options.address_space_limit =
            kAddressSpaceFirstLimit + static_cast<unsigned long>(step) * kAddressSpaceLimitStep;
        *outcome = RunQuorsel(scene.arguments, scene.options);
        if (outcome->signal != SIGSEGV && outcome->exit_status != 127) {
            return true;
        }
    }
    return false;
}

void SetUpAddressSpaceLimit(Scene& scene) {
    if (kAddressSanitizer) {
        scene.skip_reason = "AddressSanitizer reserves more address space than any limit leaves";
        return;
    }
    if (quorsel::testing::UnderEmulator()) {
        scene.skip_reason = "the emulator (qemu-user) does not apply RLIMIT_AS to the program it runs";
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

// Waits until pid holds a file open in directory other than the named ones (the copy while it is
// written) and then acts on it. Says whether it did.
bool WhenWriting(pid_t pid, const std::string& directory, const std::set<std::string>& named,
                 const std::function<void(pid_t)>& act) {
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (int poll = 0; poll < kKillPollsAtMost; ++poll) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return false;
        }
        std::error_code error;
        for (std::filesystem::directory_iterator entry(descriptors, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string file = std::filesystem::read_symlink(entry->path(), error).string();
            if (!error && file.rfind(directory + "/", 0) == 0 && !named.contains(file)) {
                act(pid);
                return true;
            }
        }
    }
    return false;
}

// Runs the scene, acting on it as soon as the copy is written; says whether it acted.
bool RunActingWhileWriting(Scene& scene, CommandOutcome* outcome, const std::function<void(pid_t)>& act) {
    // As the kernel names open files.
    const auto canonical = [](const std::string& path) { return std::filesystem::canonical(path).string(); };
    const std::string directory = canonical(std::filesystem::path(scene.target).parent_path().string());
    const std::set<std::string> named = {canonical(scene.source), canonical(scene.target)};
    bool acted = false;
    scene.options.while_running = [&](int pid) { acted = WhenWriting(pid, directory, named, act); };
    *outcome = RunScene(scene);
    scene.options.while_running = nullptr;
    return acted;
}

void SetUpKillDuringLargeCopy(Scene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(WriteBytes(scene.source, Pattern(kLargeCopyBytes, 2)));  // no version: the later time decides
    ASSERT_TRUE(SetLastWriteTime(scene.source, kLater));
    scene.run = [](Scene& run_scene, CommandOutcome* outcome) {
        return RunActingWhileWriting(run_scene, outcome, [](pid_t pid) { ::kill(pid, SIGKILL); });
    };
    scene.missed_reason = "the copy was over before it could be stopped";
}

// A large source changed by another process while it is copied: refused, unless the copy was over
// before the change (a whole copy of the source as it was, which is not what the row is about).
void SetUpSourceChangedDuringCopy(Scene& scene, const std::function<void(const std::string& source)>& change) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    scene.tries = kChangeTries;
    scene.missed_reason = "every copy was over before the source changed";
    scene.run = [change](Scene& run_scene, CommandOutcome* outcome) {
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

void SetUpSourceCutShort(Scene& scene) {
    SetUpSourceChangedDuringCopy(scene, [](const std::string& source) {
        EXPECT_EQ(::truncate(source.c_str(), static_cast<off_t>(kCutSourceBytes)), 0);
    });
}

void SetUpSourceRewritten(Scene& scene) {
    SetUpSourceChangedDuringCopy(scene, [](const std::string& source) {
        // The tail, which the copy reads last, rewritten in place at the same size.
        const Bytes tail = Pattern(kRewrittenTailBytes, 4);
        const UniqueFd writer(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
        EXPECT_EQ(
            ::pwrite(writer.Get(), tail.data(), tail.size(), static_cast<off_t>(kLargeCopyBytes - kRewrittenTailBytes)),
            static_cast<ssize_t>(tail.size()));
    });
}

void SetUpPseudoSource(Scene& scene, const std::string& pseudo) {
    if (FileBytes(pseudo).empty()) {
        scene.skip_reason = pseudo + " cannot be read here";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    // No version: its last-write time, later than the target's, decides.
    scene.source = pseudo;
    scene.arguments = {scene.source, scene.target, "/copy"};
}

void CheckCopyIsWhatReadingGives(const Scene& scene) {
    EXPECT_EQ(static_cast<std::size_t>(StatusOf(scene.target).st_size), FileBytes(scene.source).size())
        << "the copy is padded or cut";
}

// Another file (3.0.0.0, another user's) renamed over the target while the copy is written: the
// copy must not replace a file it never checked.
void SetUpTargetRenamedOver(Scene& scene) {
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
    scene.run = [replacement](Scene& run_scene, CommandOutcome* outcome) {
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
void SetUpRandomSignals(Scene& scene, int signal, int tries, const char* missed_reason) {
    const auto started = std::chrono::steady_clock::now();
    const CommandOutcome calibration = RunScene(scene);
    const auto run_time = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(calibration.exit_status, 1);
    ASSERT_NO_FATAL_FAILURE(RestoreOlderTarget(scene));
    scene.tries = tries;
    scene.missed_reason = missed_reason;
    const auto run_microseconds =
        std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(run_time).count()));
    scene.run = [run_microseconds, signal](Scene& run_scene, CommandOutcome* outcome) {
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
void SetUpRandomKills(Scene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_NO_FATAL_FAILURE(SetUpRandomSignals(scene, SIGKILL, kRandomKills, "every run was over before its kill"));
}

// The target a symbolic link names, in a directory of its own: old.dll in the runner's directory
// links to installed/old.dll.
void SetUpLinkedTarget(Scene& scene) {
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
void SetUpTooFewOpenFiles(Scene& scene) {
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
    scene.run = [](Scene& run_scene, CommandOutcome* outcome) {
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
void WatchForWriters(Scene& scene) {
    scene.write_watch.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(scene.write_watch.IsOpen());
    ASSERT_GE(::inotify_add_watch(scene.write_watch.Get(), scene.target.c_str(), IN_CLOSE_WRITE), 0);
}

void CheckNeverOpenedForWriting(const Scene& scene) {
    std::array<char, 4096> events{};
    EXPECT_LE(::read(scene.write_watch.Get(), events.data(), events.size()), 0) << "the target was opened for writing";
}

void SetUpAppendOnlyDirectory(Scene& scene) {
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
void SetUpWithoutProc(Scene& scene) {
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
    const std::string without_proc = "mount -t tmpfs none /proc && ";
    scene.run_through = {
        kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c", without_proc + "exec " + become + "\"$@\"",
        "sh"};
    if (!Succeeds(
            {kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
             without_proc + "! test -e /proc/self && " + become + "test -x " + quorsel::testing::QuorselPath()})) {
        scene.skip_reason = "no mount namespace without /proc, in which the runner may run quorsel, can be made here";
    }
}

// A user namespace that maps the runner alone (as rootless containers do): the target's owner (as
// root) or group (as another user) is not mapped.
void SetUpUnmappedOwner(Scene& scene) {
    if (!IsRoot()) {
        scene.skip_reason = "the test must be root to give the target an owner the namespace does not map";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(Own(scene.target, scene.runner.root ? kOtherUid : scene.runner.uid, kOtherGid));
    ASSERT_TRUE(Chmod(scene.target, 0666));
    scene.run_through = {kUnshare, "--user", "--map-root-user"};
    // The namespace's runner starts quorsel by its path, which a folder closed to other users hides.
    if (!Succeeds({kUnshare, "--user", "--map-root-user", "test", "-x", quorsel::testing::QuorselPath()},
                  scene.options)) {
        scene.skip_reason = "no user namespace in which the runner may run quorsel can be made here";
    }
}

void CheckOwnedByRunner(const Scene& scene) {
    const struct stat status = StatusOf(scene.target);
    EXPECT_EQ(status.st_uid, scene.runner.uid);
    EXPECT_EQ(status.st_gid, scene.runner.gid);
}

// A FUSE mount of a directory of the scene's (it has no unnamed files and reports no holes).
void MountThroughFuse(Scene& scene, const std::string& directory, const std::string& point) {
    if (!IsRoot() || !std::filesystem::exists(kBindfs) || !std::filesystem::exists("/dev/fuse")) {
        scene.skip_reason = "a FUSE mount needs root, /dev/fuse and bindfs";
        return;
    }
    std::filesystem::create_directory(directory);
    std::filesystem::create_directory(point);
    if (!Succeeds({kBindfs, "-o", "allow_other", directory, point})) {
        scene.skip_reason = "bindfs cannot mount here";
        return;
    }
    scene.mounts.push_back(std::make_unique<Mounted>(point));
}

// The named fall-back on a file system without unnamed files, ended by SIGTERM at random moments:
// no named copy is ever left.
void SetUpNamedCopyTerminated(Scene& scene) {
    if (!scene.runner.root) {
        scene.skip_reason = "the FUSE mount is root's";
        return;
    }
    const std::string fuse = scene.dir.File("fuse");
    ASSERT_NO_FATAL_FAILURE(MountThroughFuse(scene, scene.dir.File("backing"), fuse));
    if (!scene.skip_reason.empty()) {
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlderIn(scene, fuse));
    ASSERT_NO_FATAL_FAILURE(
        SetUpRandomSignals(scene, SIGTERM, kRandomTerminations, "every run was over before its signal"));
}

void SetUpSparseSource(Scene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ImageSpec sparse = VersionedDll({2, 0, 0, 0});
    sparse.padding_before_resources = kSparseHoleBytes;  // a hole between the headers and the resources
    ASSERT_TRUE(WriteImageFile(scene.source, sparse, kLater));
}

void CheckSparseCopy(const Scene& scene) {
    const off_t source_bytes = StatusOf(scene.source).st_blocks * kBlockBytes;
    const off_t copy_bytes = StatusOf(scene.target).st_blocks * kBlockBytes;
    EXPECT_LE(copy_bytes, source_bytes + 4 * kPageBytes) << "the source takes " << source_bytes << " bytes on disk";
    EXPECT_GE(copy_bytes, source_bytes - 4 * kPageBytes) << "the source takes " << source_bytes << " bytes on disk";
}

// A sparse source on a file system that reports no holes (FUSE): 3 MiB of data in 100 MiB.
void SetUpUnreportedHoles(Scene& scene) {
    const std::string backing = scene.dir.File("backing");
    ASSERT_NO_FATAL_FAILURE(MountThroughFuse(scene, backing, scene.dir.File("fuse")));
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

void SetUpOwnedByOthers(Scene& scene) {
    if (!IsRoot()) {
        scene.skip_reason = "the test must be root to give the file another group";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    // Root may give a file any owner; its owner only a group of its own.
    ASSERT_TRUE(Own(scene.target, scene.runner.root ? kOtherUid : scene.runner.uid, kOtherGid));
    ASSERT_TRUE(Chmod(scene.target, 0666));
}

void CheckOwnerKept(const Scene& scene) {
    const struct stat status = StatusOf(scene.target);
    EXPECT_EQ(status.st_uid, scene.runner.root ? kOtherUid : scene.runner.uid);
    EXPECT_EQ(status.st_gid, kOtherGid);
    EXPECT_EQ(status.st_mode & 07777, StatusOf(scene.source).st_mode & 07777);
}

void SetUpLimitEqualToSize(Scene& scene) {
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ImageSpec large = VersionedDll({2, 0, 0, 0});
    large.padding_before_resources = 256 << 10;
    ASSERT_TRUE(WriteImageFile(scene.source, large, kLater));
    scene.options.file_size_limit = static_cast<unsigned long>(StatusOf(scene.source).st_size);
}

void SetUpLeaseHeld(Scene& scene) {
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

void SetUpSearchOnlyDirectory(Scene& scene) {
    if (scene.runner.root) {
        scene.skip_reason = "root may read any directory";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(SetUpNewerOverOlder(scene));
    ASSERT_TRUE(Chmod(scene.work, 0333));
    const std::string work = scene.work;
    scene.undos.emplace_back([work] { ::chmod(work.c_str(), 0755); });  // for the clean-up
}

// How each run of a row ends.
struct Outcome {
    int exit_status;
    int signal;
    std::vector<std::string> outputs;  // the run writes one of these
    bool copied;                       // the target is a copy of the source afterwards
};

struct AttackRow {
    const char* id;                      // the row's part of the test's name
    const char* name;                    // what it does, in words
    std::function<void(Scene&)> set_up;  // may set the scene's skip_reason
    // Checked after each run; none where the scene's own run checks the status, text and target
    // (the random kills and terminations, the open-files limits).
    std::optional<Outcome> outcome;
    std::function<void(const Scene&)> check;
};

const AttackRow kAttackRows[] = {
    // A name moved under the copy's look is refused as a file in use.
    {"SymlinkSwap", "a symbolic link to a victim swapped in for a read-only file, with fs.protected_symlinks",
     SetUpSymlinkSwap, Outcome{0, 0, {kAccessDeniedOutput, kFileNotFoundOutput, kSharingViolationOutput}, false},
     nullptr},
    {"OthersFile", "a target the caller may not write, in a directory the caller may", SetUpOthersFile,
     Outcome{0, 0, {kAccessDeniedOutput}, false}, nullptr},
    {"RunningProgram", "a target that is a running program", SetUpRunningProgram,
     Outcome{0, 0, {kSharingViolationOutput}, false}, nullptr},
    {"OutputPastFileSizeLimit", "a refusal reported into a log at the file-size limit", SetUpOutputPastFileSizeLimit,
     Outcome{0, 0, {""}, false}, CheckLogUnchanged},
    {"AddressSpaceLimit", "an address-space limit that leaves no room for the copy's buffer", SetUpAddressSpaceLimit,
     Outcome{0, 0, {kNotEnoughMemoryOutput}, false}, nullptr},
    {"KillDuringLargeCopy", "SIGKILL during a large copy", SetUpKillDuringLargeCopy, Outcome{-1, SIGKILL, {""}, false},
     nullptr},
    {"SparseSource", "a sparse source", SetUpSparseSource, Outcome{1, 0, {""}, true}, CheckSparseCopy},
    {"OwnedByOthers", "a target owned by another user and group", SetUpOwnedByOthers, Outcome{1, 0, {""}, true},
     CheckOwnerKept},
    {"LimitEqualToSize", "a file-size limit equal to the source's size", SetUpLimitEqualToSize,
     Outcome{1, 0, {""}, true}, nullptr},
    {"LeaseHeld", "a lease held by another process", SetUpLeaseHeld, Outcome{0, 0, {kSharingViolationOutput}, false},
     nullptr},
    {"SearchOnlyDirectory", "a directory the caller may write and search but not read", SetUpSearchOnlyDirectory,
     Outcome{1, 0, {""}, true}, nullptr},
    {"SourceCutShort", "a source cut short by another process during a large copy", SetUpSourceCutShort,
     Outcome{0, 0, {kSharingViolationOutput}, false}, nullptr},
    {"SourceRewritten", "a source rewritten in place by another process during a large copy", SetUpSourceRewritten,
     Outcome{0, 0, {kSharingViolationOutput}, false}, nullptr},
    {"ProcVersion", "a pseudo file that states no size, /proc/version, as the source",
     [](Scene& scene) { SetUpPseudoSource(scene, "/proc/version"); }, Outcome{1, 0, {""}, true},
     CheckCopyIsWhatReadingGives},
    {"SysCpuOnline", "a pseudo file that states a page, /sys/devices/system/cpu/online, as the source",
     [](Scene& scene) { SetUpPseudoSource(scene, "/sys/devices/system/cpu/online"); }, Outcome{1, 0, {""}, true},
     CheckCopyIsWhatReadingGives},
    {"TargetRenamedOver", "another user's file renamed over the target during a large copy", SetUpTargetRenamedOver,
     Outcome{0, 0, {kSharingViolationOutput}, false}, nullptr},
    {"RandomKills", "SIGKILL at random moments of a small copy", SetUpRandomKills, std::nullopt, nullptr},
    {"TooFewOpenFiles", "a symbolic-link target under every open-files limit up to enough", SetUpTooFewOpenFiles,
     std::nullopt, nullptr},
    {"AppendOnlyDirectory", "a target in an append-only directory", SetUpAppendOnlyDirectory,
     Outcome{0, 0, {kAccessDeniedOutput}, false}, CheckNeverOpenedForWriting},
    {"WithoutProc", "a symbolic-link target in a mount namespace without /proc", SetUpWithoutProc,
     Outcome{1, 0, {""}, true}, nullptr},
    {"UnmappedOwner", "a target whose owner a user namespace does not map", SetUpUnmappedOwner,
     Outcome{1, 0, {""}, true}, CheckOwnedByRunner},
    {"NamedCopyTerminated", "the named copy of a file system without unnamed files, ended by SIGTERM",
     SetUpNamedCopyTerminated, std::nullopt, nullptr},
    {"UnreportedHoles", "a sparse source on a file system that reports no holes", SetUpUnreportedHoles,
     Outcome{1, 0, {""}, true}, CheckSparseCopy},
};

class CopyUnderAttack : public ::testing::TestWithParam<std::tuple<std::size_t, RunnerKind>> {};

std::string RowTestName(const ::testing::TestParamInfo<CopyUnderAttack::ParamType>& info) {
    const auto [row, runner] = info.param;
    return std::string(kAttackRows[row].id) + (runner == RunnerKind::kRoot ? "_ByRoot" : "_ByUnprivilegedUser");
}

TEST_P(CopyUnderAttack, LeavesTheTargetAsItWasOrAWholeCopyAndNothingBeside) {
    const auto [row_index, runner_kind] = GetParam();
    const AttackRow& row = kAttackRows[row_index];
    SCOPED_TRACE(row.name);
    if (runner_kind == RunnerKind::kRoot && !IsRoot()) {
        GTEST_SKIP() << "the tests do not run as root";
    }
    Scene scene(MakeRunner(runner_kind));
    ASSERT_NO_FATAL_FAILURE(row.set_up(scene));
    if (!scene.skip_reason.empty()) {
        GTEST_SKIP() << scene.skip_reason;
    }
    const std::string target_before = DescribeEntry(scene.target, Identity::kIncluded);
    const std::set<std::string> names_before = NamesIn(scene.watched);
    int met = 0;
    // The tries of a race end at their count or once the budget is spent, whichever comes
    // first, so that a slow machine runs fewer of them instead of timing out.
    const bool emulated = quorsel::testing::UnderEmulator();
    const int tries = emulated ? std::min(scene.tries, kEmulatedTriesAtMost) : scene.tries;
    const auto tries_end = std::chrono::steady_clock::now() + (emulated ? kEmulatedTriesTimeBudget : kTriesTimeBudget);
    for (scene.attempt = 0;
         scene.attempt < tries && !HasFailure() && (scene.attempt == 0 || std::chrono::steady_clock::now() < tries_end);
         ++scene.attempt) {
        SCOPED_TRACE("run " + std::to_string(scene.attempt + 1));
        CommandOutcome outcome;
        if (scene.run) {
            if (!scene.run(scene, &outcome)) {
                continue;
            }
        } else {
            outcome = RunScene(scene);
        }
        ++met;
        EXPECT_EQ(NamesIn(scene.watched), names_before) << "a name was added or removed";
        if (!row.outcome) {
            continue;
        }
        const Outcome& expected = *row.outcome;
        EXPECT_EQ(outcome.signal, expected.signal);
        EXPECT_EQ(outcome.exit_status, expected.exit_status);
        EXPECT_EQ(outcome.standard_error, "");
        EXPECT_TRUE(std::find(expected.outputs.begin(), expected.outputs.end(), outcome.standard_output) !=
                    expected.outputs.end())
            << "the run wrote \"" << outcome.standard_output << "\"";
        if (expected.copied) {
            EXPECT_TRUE(FileBytes(scene.target) == FileBytes(scene.source)) << "the target is no copy";
        } else {
            EXPECT_EQ(DescribeEntry(scene.target, Identity::kIncluded), scene.target_expected.value_or(target_before));
        }
        if (row.check) {
            row.check(scene);
        }
    }
    if (met == 0 && !HasFailure()) {
        GTEST_SKIP() << scene.missed_reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyUnderAttack,
                         ::testing::Combine(::testing::Range(std::size_t{0}, std::size(kAttackRows)),
                                            ::testing::Values(RunnerKind::kRoot, RunnerKind::kUnprivileged)),
                         RowTestName);

}  // namespace
