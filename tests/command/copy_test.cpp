// The copy of the newer file over the older, end to end: the built quorsel on real PE files,
// its exit status, the exact bytes it writes and what the second file holds afterwards.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Bytes;
using quorsel::testing::CommandOutcome;
using quorsel::testing::ImageSpec;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::Pattern;
using quorsel::testing::ReadBytes;
using quorsel::testing::RunOptions;
using quorsel::testing::RunAndExpect;
using quorsel::testing::RunQuorsel;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::SnapshotDirectory;
using quorsel::testing::TempDir;
using quorsel::testing::WriteImageFile;
using quorsel::testing::VersionedDll;
using quorsel::testing::WriteBytes;

// The texts of the message table as they reach a file: each line feed after a carriage return.
const std::string kAccessDeniedOutput = "Access is denied.\r\n";
const std::string kFileTooLargeOutput = "The file is larger than the limit allows.\r\n";

struct CopyCase {
    const char* name;
    ImageSpec first;
    std::int64_t first_last_write;
    ImageSpec second;
    std::int64_t second_last_write;
    std::vector<std::string> more_arguments;  // after the two paths
    int exit_status;
    bool copied;
};

TEST(CopyCommand, CopiesExactlyWhenTheFirstFileIsNewerAndACopyIsRequested) {
    const ImageSpec no_version;  // an image without resources: its last-write time decides
    ImageSpec no_version_larger;
    no_version_larger.pe32_plus = true;
    const CopyCase cases[] = {
        {"newer by version", VersionedDll({2, 0, 0, 0}), kEarlier, VersionedDll({1, 9, 9, 9}), kLater, {"/copy"}, 1,
         true},
        {"newer by last-write time", no_version_larger, kLater, no_version, kEarlier, {"/copy"}, 1, true},
        {"newer by version, PE32+ over PE32", VersionedDll({1, 0, 0, 1}, true), kEarlier, VersionedDll({1, 0, 0, 0}),
         kEarlier, {"/copy"}, 1, true},
        {"any third argument requests the copy", VersionedDll({3, 0, 0, 0}), kEarlier, VersionedDll({2, 0, 0, 0}),
         kEarlier, {""}, 1, true},
        {"older by version", VersionedDll({1, 9, 9, 9}), kLater, VersionedDll({2, 0, 0, 0}), kEarlier, {"/copy"}, 2,
         false},
        {"older by last-write time", no_version_larger, kEarlier, no_version, kLater, {"/copy"}, 2, false},
        {"same version", VersionedDll({4, 1, 0, 0}, true), kLater, VersionedDll({4, 1, 0, 0}), kEarlier, {"/copy"},
         3, false},
        {"same last-write time", no_version_larger, kEarlier, no_version, kEarlier, {"/copy"}, 3, false},
        {"newer without a copy request", VersionedDll({2, 0, 0, 0}), kEarlier, VersionedDll({1, 0, 0, 0}), kLater,
         {}, 1, false},
        {"newer with a fifth argument", VersionedDll({2, 0, 0, 0}), kEarlier, VersionedDll({1, 0, 0, 0}), kLater,
         {"/copy", "more"}, 1, false},
    };
    for (const CopyCase& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const std::string first = dir.File("new.dll");
        const std::string second = dir.File("old.dll");
        ASSERT_TRUE(WriteImageFile(first, test.first, test.first_last_write));
        ASSERT_TRUE(WriteImageFile(second, test.second, test.second_last_write));
        ASSERT_NE(ReadBytes(first), ReadBytes(second));
        const auto before = SnapshotDirectory(dir.Path());
        std::vector<std::string> arguments = {first, second};
        arguments.insert(arguments.end(), test.more_arguments.begin(), test.more_arguments.end());

        RunAndExpect(arguments, test.exit_status, "");
        auto expected = before;
        if (test.copied) {
            expected["old.dll"] = expected.at("new.dll");  // the same bytes, mode and last-write time
        }
        EXPECT_EQ(SnapshotDirectory(dir.Path()), expected);
        EXPECT_EQ(ReadBytes(second), ReadBytes(test.copied ? first : second));

        // Once copied, the two are the same, whichever way the first run decided.
        RunAndExpect(arguments, test.copied ? 3 : test.exit_status, "");
    }
}

TEST(CopyCommand, ASecondFileThatCannotBeReplacedIsReportedOnceAndKept) {
    TempDir dir;
    const std::string newer = dir.File("new.dll");
    const std::string read_only = dir.File("read-only.dll");
    const std::string folder = dir.File("folder.dll");
    ASSERT_TRUE(WriteImageFile(newer, VersionedDll({2, 0, 0, 0}), kLater));
    ASSERT_TRUE(WriteImageFile(read_only, VersionedDll({1, 0, 0, 0}), kEarlier));
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(quorsel::testing::WriteBytes(folder + "/inside", Bytes(10)));
    SetLastWriteTime(folder, kEarlier);  // a directory has no version, so its time decides
    const auto before = SnapshotDirectory(dir.Path());

    // The read-only attribute stops root as well.
    for (const std::string& second : {read_only, folder}) {
        SCOPED_TRACE(second);
        RunAndExpect({newer, second, "/copy"}, 0, kAccessDeniedOutput);
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
    }
}

TEST(CopyCommand, ACopyCutShortByAFileSizeLimitLeavesTheSecondFileAsItWas) {
    TempDir dir;
    const std::string newer = dir.File("new.dll");
    const std::string older = dir.File("old.dll");
    ImageSpec large = VersionedDll({2, 0, 0, 0});
    large.padding_before_resources = 1 << 20;
    ASSERT_TRUE(WriteImageFile(newer, large, kEarlier));
    ASSERT_TRUE(WriteImageFile(older, VersionedDll({1, 0, 0, 0}), kLater));
    const Bytes older_bytes = ReadBytes(older);
    const auto before = SnapshotDirectory(dir.Path());
    RunOptions limited;
    limited.file_size_limit = 64 * 1024;

    // The child's file-size signal is in its default, deadly state: the copy must hold it off.
    RunAndExpect({newer, older, "/copy"}, 0, kFileTooLargeOutput, limited);
    EXPECT_EQ(ReadBytes(older), older_bytes);
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before) << "the second file changed or a file was left beside it";
}

// A large DLL of the given version whose padding carries a fill of its own, so that bytes of
// two such files mixed in one would show.
Bytes FilledDll(quorsel::testing::VersionParts version, std::uint8_t fill) {
    constexpr std::uint64_t kPaddingBytes = 4 << 20;
    ImageSpec spec = VersionedDll(version);
    spec.padding_before_resources = kPaddingBytes;
    quorsel::testing::ImageLayout layout;
    Bytes bytes = quorsel::testing::BuildImage(spec, &layout);
    const auto padding_end = static_cast<std::ptrdiff_t>(layout.resource_section_raw);
    std::fill(bytes.begin() + padding_end - static_cast<std::ptrdiff_t>(kPaddingBytes), bytes.begin() + padding_end,
              std::byte{fill});
    return bytes;
}

TEST(CopyCommand, ConcurrentCopiesOntoOneFileLeaveOneWholeCopy) {
    constexpr int kCopies = 8;
    TempDir dir;
    const std::string target = dir.File("app.dll");
    const Bytes original = FilledDll({1, 0, 0, 0}, 0xEE);
    ASSERT_TRUE(quorsel::testing::WriteBytes(target, original));
    std::vector<std::string> sources;
    std::vector<Bytes> wholes = {original};
    for (int index = 0; index < kCopies; ++index) {
        sources.push_back(dir.File("new-" + std::to_string(index) + ".dll"));
        wholes.push_back(FilledDll({2, static_cast<std::uint16_t>(index), 0, 0}, static_cast<std::uint8_t>(index)));
        ASSERT_TRUE(quorsel::testing::WriteBytes(sources.back(), wholes.back()));
    }
    const auto is_whole = [&wholes](const Bytes& bytes) {
        return std::find(wholes.begin(), wholes.end(), bytes) != wholes.end();
    };

    // A reader looks at the target all the while: it must never see a part-written file.
    std::atomic<bool> copying{true};
    std::atomic<int> reads{0};
    std::atomic<int> torn_reads{0};
    std::thread reader([&] {
        do {
            ++reads;
            torn_reads += is_whole(ReadBytes(target)) ? 0 : 1;
        } while (copying);
    });
    std::vector<CommandOutcome> outcomes(kCopies);
    std::vector<std::thread> runs;
    runs.reserve(kCopies);
    for (std::size_t index = 0; index < outcomes.size(); ++index) {
        runs.emplace_back([&, index] { outcomes[index] = RunQuorsel({sources[index], target, "/copy"}); });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    copying = false;
    reader.join();

    EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
    int copied = 0;
    for (const CommandOutcome& outcome : outcomes) {
        // Each run finds the target older (and copies) or already newer than its own file.
        EXPECT_TRUE(outcome.exit_status == 1 || outcome.exit_status == 2) << outcome.exit_status;
        EXPECT_EQ(outcome.standard_output, "");
        EXPECT_EQ(outcome.standard_error, "");
        copied += outcome.exit_status == 1 ? 1 : 0;
    }
    EXPECT_GE(copied, 1);
    const Bytes final_bytes = ReadBytes(target);
    EXPECT_NE(final_bytes, original);
    EXPECT_TRUE(is_whole(final_bytes));
    EXPECT_EQ(SnapshotDirectory(dir.Path()).size(), std::size_t{kCopies + 1}) << "a file was left beside the target";
}

// --- The copy under attack and bad luck -------------------------------------------------------

constexpr unsigned kRootUid = 0;
constexpr unsigned kUnprivilegedUid = 65534;  // nobody
constexpr unsigned kOtherUid = 65533;         // a user nobody logs in as, owner of others' files
constexpr unsigned kOtherGid = 65533;         // a group the unprivileged runner belongs to
constexpr int kSymlinkSwapTries = 400;
constexpr long kSwapsAtMost = 50'000'000;  // the swapping user's loop, ended long before
constexpr std::uint64_t kLargeCopyBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kSparseHoleBytes = std::uint64_t{16} << 20;
constexpr off_t kPageBytes = 4096;
constexpr off_t kBlockBytes = 512;  // the unit of st_blocks
constexpr int kKillPollsAtMost = 1'000'000;
constexpr unsigned long kAddressSpaceFirstLimit = 1UL << 20;
constexpr unsigned long kAddressSpaceLimitStep = 128UL << 10;
constexpr int kAddressSpaceLimitsTried = 32;
constexpr std::size_t kLogBytes = 10000;

const std::string kFileNotFoundOutput = "The system cannot find the file specified.\r\n";
const std::string kNotEnoughMemoryOutput = "There is not enough memory to complete the operation.\r\n";
const std::string kSharingViolationOutput = "The file is being used by another process.\r\n";

bool IsRoot() { return ::geteuid() == 0; }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Who runs quorsel: root, or an unprivileged user (as root, nobody with one more group; else the
// user running the tests).
struct Runner {
    const char* name;
    bool root;
    std::optional<quorsel::testing::RunAs> user;
    unsigned uid;
    unsigned gid;
};

std::vector<Runner> Runners() {
    if (!IsRoot()) {
        return {{"the user running the tests", false, std::nullopt, ::getuid(), ::getgid()}};
    }
    return {{"root", true, std::nullopt, kRootUid, 0},
            {"an unprivileged user", false,
             quorsel::testing::RunAs{kUnprivilegedUid, kUnprivilegedUid, {kUnprivilegedUid, kOtherGid}},
             kUnprivilegedUid, kUnprivilegedUid}};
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

// Runs work in a child process that ends with the test's process, and waits until it says it
// is ready by writing a byte (or ends).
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

// A file's bytes, read in one go (the rows' files run to tens of megabytes).
std::string FileBytes(const std::string& path) {
    std::error_code error;
    std::string bytes(std::filesystem::file_size(path, error), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// What a file is: its identity, owner, permission bits, times and bytes.
std::string DescribeFile(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return "gone";
    }
    const std::string bytes = S_ISREG(status.st_mode) ? FileBytes(path) : "";
    return "inode " + std::to_string(status.st_ino) + ", owner " + std::to_string(status.st_uid) + ":" +
           std::to_string(status.st_gid) + ", mode " + std::to_string(status.st_mode) + ", written " +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + ", " +
           std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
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

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

void Own(const std::string& path, unsigned uid, unsigned gid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// fs.protected_symlinks set to 1 for its scope, and put back as it was.
class ProtectedSymlinks {
public:
    ProtectedSymlinks() {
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
    std::string previous_;
    bool set_ = false;
};

// One row's world: the files it made, how quorsel is run on them and what must hold afterwards.
struct Scene {
    explicit Scene(Runner run_by) : runner(std::move(run_by)) {}

    TempDir dir;
    Runner runner;
    std::string work;  // the runner's own directory
    std::string source;
    std::string target;  // the file that must be as it was, or a copy of the source
    std::string watched;  // the directory where no file may be added or removed
    std::vector<std::string> arguments;
    RunOptions options;
    int tries = 1;  // runs, each checked, until the first that does not hold
    std::vector<Helper> helpers;
    std::optional<ProtectedSymlinks> protected_symlinks;
    // For a row that runs quorsel its own way; says why the row could not be run, or "".
    std::function<std::string(Scene&, CommandOutcome*)> run;
    std::optional<TempDir> other_file_system;
};

// The runner's directory holding the newer source, new.dll (2.0.0.0), and the older target,
// old.dll (1.0.0.0), both the runner's.
void SetUpNewerOverOlder(Scene& scene) {
    Chmod(scene.dir.Path(), 0755);
    scene.work = scene.dir.File("work");
    std::filesystem::create_directory(scene.work);
    Own(scene.work, scene.runner.uid, scene.runner.gid);
    scene.source = scene.work + "/new.dll";
    scene.target = scene.work + "/old.dll";
    scene.watched = scene.work;
    ASSERT_TRUE(WriteImageFile(scene.source, VersionedDll({2, 0, 0, 0}), kLater));
    ASSERT_TRUE(WriteImageFile(scene.target, VersionedDll({1, 0, 0, 0}), kEarlier));
    Own(scene.target, scene.runner.uid, scene.runner.gid);
    scene.arguments = {scene.source, scene.target, "/copy"};
    scene.options.user = scene.runner.user;
}

// As a user who owns a sticky, world-writable directory's entry, swaps it between a read-only
// file of its own and a symbolic link to the victim, as fast as it can, until it is stopped.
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

std::string SetUpSymlinkSwap(Scene& scene) {
    if (!IsRoot()) {
        return "setting fs.protected_symlinks and another user's files need root";
    }
    scene.protected_symlinks.emplace();
    if (!scene.protected_symlinks->IsSet()) {
        return "fs.protected_symlinks cannot be set here";
    }
    SetUpNewerOverOlder(scene);
    // The victim: a file of the runner's, in a directory only the runner writes.
    scene.watched = scene.dir.File("victims");
    std::filesystem::create_directory(scene.watched);
    Own(scene.watched, scene.runner.uid, scene.runner.gid);
    const std::string victim = scene.watched + "/victim.dll";
    std::filesystem::rename(scene.target, victim);
    scene.target = victim;
    const std::string shared = scene.dir.File("shared");
    std::filesystem::create_directory(shared);
    Chmod(shared, 01777);
    scene.arguments = {scene.source, shared + "/old.dll", "/copy"};
    scene.tries = kSymlinkSwapTries;
    const unsigned attacker = scene.runner.root ? kUnprivilegedUid : kOtherUid;
    scene.helpers.push_back(
        StartHelper([&](int ready_fd) { SwapLinkAndFile(shared, victim, attacker, ready_fd); }));
    return scene.helpers.back().Ready() ? "" : "the other user could not make its files";
}

std::string SetUpOthersFile(Scene& scene) {
    if (scene.runner.root || !IsRoot()) {
        return "root may write any file; the test must be root to give a file to another user";
    }
    SetUpNewerOverOlder(scene);
    Own(scene.target, kRootUid, 0);
    Chmod(scene.target, 0644);
    return "";
}

std::string SetUpRunningProgram(Scene& scene) {
    SetUpNewerOverOlder(scene);
    // A program has no version resource: the last-write times decide.
    std::filesystem::remove(scene.target);
    std::filesystem::copy_file("/bin/sleep", scene.target);
    Chmod(scene.target, 0755);
    Own(scene.target, scene.runner.uid, scene.runner.gid);
    SetLastWriteTime(scene.target, kEarlier);
    const std::string program = scene.target;
    Helper running = StartHelper([&program](int /*ready_fd*/) {
        // This end of the pipe closes when the program starts.
        ::execl(program.c_str(), "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    });
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(running.Pid()) + "/exe", error) != program) {
        return "programs cannot be run from the temporary folder";
    }
    scene.helpers.push_back(std::move(running));
    return "";
}

std::string SetUpOutputPastFileSizeLimit(Scene& scene) {
    SetUpNewerOverOlder(scene);
    Chmod(scene.target, 0444);  // a refused copy, whose report meets the limit
    const std::string log = scene.dir.File("build.log");
    EXPECT_TRUE(WriteBytes(log, Pattern(kLogBytes, 1)));
    Own(log, scene.runner.uid, scene.runner.gid);
    scene.options.standard_output_file = log;
    scene.options.file_size_limit = kLogBytes;
    return "";
}

void CheckLogUnchanged(const Scene& scene) {
    EXPECT_EQ(ReadBytes(*scene.options.standard_output_file), Pattern(kLogBytes, 1));
}

std::string AddressSpaceLimitedRun(Scene& scene, CommandOutcome* outcome) {
    // The smallest limit under which quorsel starts at all: the copy then has no room left.
    for (int step = 0; step < kAddressSpaceLimitsTried; ++step) {
        scene.options.address_space_limit = kAddressSpaceFirstLimit + static_cast<unsigned long>(step) * kAddressSpaceLimitStep;
        *outcome = RunQuorsel(scene.arguments, scene.options);
        if (outcome->signal != SIGSEGV && outcome->exit_status != 127) {
            return "";
        }
    }
    return "quorsel did not start under any limit tried";
}

std::string SetUpAddressSpaceLimit(Scene& scene) {
    if (kAddressSanitizer) {
        return "AddressSanitizer reserves more address space than any limit leaves";
    }
    if (quorsel::testing::UnderEmulator()) {
        return "the emulator (qemu-user) does not apply RLIMIT_AS to the program it runs";
    }
    SetUpNewerOverOlder(scene);
    // A source on another file system, so that the kernel cannot copy it and a buffer must.
    const std::string& other = scene.other_file_system.emplace("/dev/shm").Path();
    if (other.empty() || StatusOf(other).st_dev == StatusOf(scene.work).st_dev) {
        return "no other file system at /dev/shm";
    }
    Chmod(other, 0755);
    scene.source = other + "/new.dll";
    EXPECT_TRUE(WriteImageFile(scene.source, VersionedDll({2, 0, 0, 0}), kLater));
    scene.arguments = {scene.source, scene.target, "/copy"};
    scene.run = AddressSpaceLimitedRun;
    return "";
}

// Stops pid with SIGKILL as soon as it holds a file open in directory other than the named ones:
// the copy while it is written. Says whether it did.
bool KillWhileWritingIn(pid_t pid, const std::string& directory, const std::set<std::string>& named) {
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
                ::kill(pid, SIGKILL);
                return true;
            }
        }
    }
    return false;
}

std::string SetUpKillDuringLargeCopy(Scene& scene) {
    SetUpNewerOverOlder(scene);
    EXPECT_TRUE(WriteBytes(scene.source, Pattern(kLargeCopyBytes, 2)));  // no version: the later time decides
    SetLastWriteTime(scene.source, kLater);
    scene.run = [](Scene& run_scene, CommandOutcome* outcome) {
        // As the kernel names open files.
        const auto canonical = [](const std::string& path) { return std::filesystem::canonical(path).string(); };
        const std::string work = canonical(run_scene.work);
        const std::set<std::string> named = {canonical(run_scene.source), canonical(run_scene.target)};
        bool killed = false;
        run_scene.options.while_running = [&](int pid) { killed = KillWhileWritingIn(pid, work, named); };
        *outcome = RunQuorsel(run_scene.arguments, run_scene.options);
        return std::string(killed ? "" : "the copy was over before it could be stopped");
    };
    return "";
}

std::string SetUpSparseSource(Scene& scene) {
    SetUpNewerOverOlder(scene);
    ImageSpec sparse = VersionedDll({2, 0, 0, 0});
    sparse.padding_before_resources = kSparseHoleBytes;  // a hole between the headers and the resources
    EXPECT_TRUE(WriteImageFile(scene.source, sparse, kLater));
    return "";
}

void CheckSparseCopy(const Scene& scene) {
    const off_t source_bytes = StatusOf(scene.source).st_blocks * kBlockBytes;
    const off_t copy_bytes = StatusOf(scene.target).st_blocks * kBlockBytes;
    EXPECT_LE(copy_bytes, source_bytes + 4 * kPageBytes) << "the source takes " << source_bytes << " bytes on disk";
    EXPECT_GE(copy_bytes, source_bytes - 4 * kPageBytes) << "the source takes " << source_bytes << " bytes on disk";
}

std::string SetUpOwnedByOthers(Scene& scene) {
    if (!IsRoot()) {
        return "the test must be root to give the file another group";
    }
    SetUpNewerOverOlder(scene);
    // Root may give a file any owner; its owner only a group of its own.
    Own(scene.target, scene.runner.root ? kOtherUid : scene.runner.uid, kOtherGid);
    Chmod(scene.target, 0666);
    return "";
}

void CheckOwnerKept(const Scene& scene) {
    const struct stat status = StatusOf(scene.target);
    EXPECT_EQ(status.st_uid, scene.runner.root ? kOtherUid : scene.runner.uid);
    EXPECT_EQ(status.st_gid, kOtherGid);
    EXPECT_EQ(status.st_mode & 07777, StatusOf(scene.source).st_mode & 07777);
}

std::string SetUpLimitEqualToSize(Scene& scene) {
    SetUpNewerOverOlder(scene);
    ImageSpec large = VersionedDll({2, 0, 0, 0});
    large.padding_before_resources = 256 << 10;
    EXPECT_TRUE(WriteImageFile(scene.source, large, kLater));
    scene.options.file_size_limit = static_cast<unsigned long>(StatusOf(scene.source).st_size);
    return "";
}

std::string SetUpLeaseHeld(Scene& scene) {
    SetUpNewerOverOlder(scene);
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
    return scene.helpers.back().Ready() ? "" : "no lease could be taken here";
}

std::string SetUpSearchOnlyDirectory(Scene& scene) {
    if (scene.runner.root) {
        return "root may read any directory";
    }
    SetUpNewerOverOlder(scene);
    Chmod(scene.work, 0333);
    return "";
}

int FailuresSoFar() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

struct AttackRow {
    const char* name;
    std::function<std::string(Scene&)> set_up;  // says why the row cannot be run here, or ""
    int exit_status;
    int signal;
    std::vector<std::string> outputs;  // the run writes one of these
    bool copied;                       // the target is a copy of the source afterwards
    std::function<void(const Scene&)> check;
};

// The rows of the attacks and the bad luck that the copy must hold up under, each run by each
// runner as a test of its own.
const std::vector<AttackRow>& AttackRows() {
    static const std::vector<AttackRow> rows = {
        {"a symbolic link to a victim swapped in for a read-only file, with fs.protected_symlinks", SetUpSymlinkSwap,
         0, 0, {kAccessDeniedOutput, kFileNotFoundOutput}, false, nullptr},
        {"a target the caller may not write, in a directory the caller may", SetUpOthersFile, 0, 0,
         {kAccessDeniedOutput}, false, nullptr},
        {"a target that is a running program", SetUpRunningProgram, 0, 0, {kSharingViolationOutput}, false, nullptr},
        {"a refusal reported into a log at the file-size limit", SetUpOutputPastFileSizeLimit, 0, 0, {""}, false,
         CheckLogUnchanged},
        {"an address-space limit that leaves no room for the copy's buffer", SetUpAddressSpaceLimit, 0, 0,
         {kNotEnoughMemoryOutput}, false, nullptr},
        {"SIGKILL during a large copy", SetUpKillDuringLargeCopy, -1, SIGKILL, {""}, false, nullptr},
        {"a sparse source", SetUpSparseSource, 1, 0, {""}, true, CheckSparseCopy},
        {"a target owned by another user and group", SetUpOwnedByOthers, 1, 0, {""}, true, CheckOwnerKept},
        {"a file-size limit equal to the source's size", SetUpLimitEqualToSize, 1, 0, {""}, true, nullptr},
        {"a lease held by another process", SetUpLeaseHeld, 0, 0, {kSharingViolationOutput}, false, nullptr},
        {"a directory the caller may write and search but not read", SetUpSearchOnlyDirectory, 1, 0, {""}, true,
         nullptr},
    };
    return rows;
}

// Opens the scene's work folder again for the clean-up, however the row ends.
struct ReopenWorkAtTheEnd {
    explicit ReopenWorkAtTheEnd(const Scene& opened) : scene(opened) {}
    ReopenWorkAtTheEnd(const ReopenWorkAtTheEnd&) = delete;
    ReopenWorkAtTheEnd& operator=(const ReopenWorkAtTheEnd&) = delete;
    ~ReopenWorkAtTheEnd() {
        if (!scene.work.empty()) {
            Chmod(scene.work, 0755);
        }
    }
    const Scene& scene;
};

// A row of AttackRows() and the index of its runner in Runners().
using AttackParam = std::tuple<std::size_t, std::size_t>;

class CopyUnderAttack : public ::testing::TestWithParam<AttackParam> {};

// The row's name in CamelCase and the runner's, as the test's name.
std::string AttackTestName(const ::testing::TestParamInfo<AttackParam>& info) {
    std::string name;
    bool word_start = true;
    for (const char character : std::string(AttackRows()[std::get<0>(info.param)].name) + " run by " +
                                    Runners()[std::get<1>(info.param)].name) {
        if (character == '\'') {
            continue;  // "the copy's" is one word
        }
        if (std::isalnum(static_cast<unsigned char>(character)) == 0) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(character))) : character;
        word_start = false;
    }
    return name;
}

TEST_P(CopyUnderAttack, HoldsUp) {
    const AttackRow& row = AttackRows()[std::get<0>(GetParam())];
    const Runner runner = Runners()[std::get<1>(GetParam())];
    SCOPED_TRACE(std::string(row.name) + ", run by " + runner.name);
    Scene scene(runner);
    const ReopenWorkAtTheEnd reopen_work{scene};
    if (const std::string reason = row.set_up(scene); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string target_before = DescribeFile(scene.target);
    const std::set<std::string> names_before = NamesIn(scene.watched);
    const int failures_before = FailuresSoFar();
    for (int attempt = 0; attempt < scene.tries && FailuresSoFar() == failures_before; ++attempt) {
        CommandOutcome outcome;
        if (scene.run) {
            if (const std::string reason = scene.run(scene, &outcome); !reason.empty()) {
                GTEST_SKIP() << reason;
            }
        } else {
            outcome = RunQuorsel(scene.arguments, scene.options);
        }
        EXPECT_EQ(outcome.signal, row.signal);
        EXPECT_EQ(outcome.exit_status, row.exit_status);
        EXPECT_EQ(outcome.standard_error, "");
        EXPECT_TRUE(std::find(row.outputs.begin(), row.outputs.end(), outcome.standard_output) != row.outputs.end())
            << "the run wrote \"" << outcome.standard_output << "\"";
        const std::string target_after = DescribeFile(scene.target);
        if (row.copied) {
            EXPECT_TRUE(FileBytes(scene.target) == FileBytes(scene.source)) << "the target is no copy";
        } else {
            EXPECT_EQ(target_after, target_before) << "on run " << attempt + 1;
        }
        EXPECT_EQ(NamesIn(scene.watched), names_before) << "on run " << attempt + 1;
        if (row.check) {
            row.check(scene);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyUnderAttack,
                         ::testing::Combine(::testing::Range<std::size_t>(0, AttackRows().size()),
                                            ::testing::Range<std::size_t>(0, Runners().size())),
                         AttackTestName);

}  // namespace
