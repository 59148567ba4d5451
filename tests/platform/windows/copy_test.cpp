// quorsel.exe's copy under Wine, for both programs: what it refuses, with the system's codes; that
// a copy killed at any point, or cut short, leaves file2 as it was or a complete copy, and nothing
// beside it but the copy's own name; and that a file2 replaced or rewritten after the comparison
// is not replaced.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/command_builds.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/processes.h"
#include "tests/support/run_command.h"
#include "tests/support/system_changes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_programs.h"

namespace {

using quorsel::testing::AnotherWindowsUser;
using quorsel::testing::Build;
using quorsel::testing::BuildName;
using quorsel::testing::Bytes;
using quorsel::testing::CommandOutcome;
using quorsel::testing::ErrorOutput;
using quorsel::testing::HeldFile;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::ReadBytes;
using quorsel::testing::RunBuild;
using quorsel::testing::RunOptions;
using quorsel::testing::SnapshotDirectory;
using quorsel::testing::TempDir;
using quorsel::testing::VersionedDll;
using quorsel::testing::WindowsHelper;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

using Clock = std::chrono::steady_clock;

constexpr Build kWindowsBuilds[] = {Build::WindowsX86, Build::WindowsX64};

// The name a copy bears in file2's directory until it takes file2's place: .quorsel-HEX.tmp,
// HEX sixteen lower-case hexadecimal digits, whatever file2's name.
bool IsCopyName(const std::string& entry) {
    const std::string prefix = ".quorsel-";
    const std::string suffix = ".tmp";
    constexpr std::size_t kDigits = 16;
    if (entry.size() != prefix.size() + kDigits + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(prefix.size() + kDigits, suffix.size(), suffix) != 0) {
        return false;
    }
    for (std::size_t index = prefix.size(); index < prefix.size() + kDigits; ++index) {
        const char digit = entry[index];
        if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The entries of dir other than the names given.
std::vector<std::string> OtherEntries(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            others.push_back(name);
        }
    }
    return others;
}

// The size of the file at path, or 0 where there is none.
std::uint64_t SizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Whether the process is there and has not ended: a process that ended stays, as a zombie,
// until its parent waits for it.
bool Running(pid_t process) {
    const std::string stat = quorsel::testing::ReadProcFile("/proc/" + std::to_string(process) + "/stat");
    const std::size_t end = stat.rfind(") ");
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// file1 for the large copies: a DLL of version 2.0.0.0 made size bytes long with a hole, which
// the copy writes out in full.
::testing::AssertionResult WriteLargeDll(const std::string& path, std::uint64_t size) {
    if (!WriteImageFile(path, VersionedDll({2, 0, 0, 0}), kLater)) {
        return ::testing::AssertionFailure() << "cannot write " << path;
    }
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
        return ::testing::AssertionFailure() << "cannot extend " << path;
    }
    return quorsel::testing::SetLastWriteTime(path, kLater);
}

class WindowsCopy : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        if (const std::string missing = quorsel::testing::MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
    }
    static std::string ErrorText(DWORD code) { return ErrorOutput(GetParam(), code); }
};

INSTANTIATE_TEST_SUITE_P(Builds, WindowsCopy, ::testing::ValuesIn(kWindowsBuilds),
                         [](const ::testing::TestParamInfo<Build>& info) { return BuildName(info.param); });

// What happens to file2 before the copy, and who else holds it.
enum class Set {
    kNothing,
    kReadOnlyFirst,
    kReadOnly,
    kHidden,
    kSystem,
    kDirectory,
    kSameFile,
    kProgram,
    kModule,
    kHeld
};

struct Refusal {
    const char* name;
    Set set;
    const char* holder_action;  // for kHeld, the holder's action on file2
    int exit_status;
    DWORD error;  // the text printed, or 0 for none
    bool replaced;
};

// The answers, status and text, that the system's CopyFileA gave when it wrote file2 in place
// (Wine 8, run as root), but three: a file2 that another program holds without sharing its
// deletion cannot be replaced in one step, and is refused where CopyFileA rewrote it; one that
// another program holds open in any way is not renamed over ("Access denied.", Wine's refusal
// of the rename); a read-only file2 is refused, as Windows and Wine run by another user refuse
// it, where Wine run by root let CopyFileA rewrite it.
TEST_P(WindowsCopy, RefusesWhatTheSystemRefuses) {
    const Refusal rows[] = {
        {"a writable file2", Set::kNothing, "", 1, 0, true},
        // The copy is read-only as file1 is, as CopyFileA makes it.
        {"a read-only file1", Set::kReadOnlyFirst, "", 1, 0, true},
        {"a read-only file2", Set::kReadOnly, "", 0, ERROR_ACCESS_DENIED, false},
        {"a hidden file2", Set::kHidden, "", 1, 0, true},
        {"a system file2", Set::kSystem, "", 1, 0, true},
        {"file2 a running program", Set::kProgram, "run", 0, ERROR_SHARING_VIOLATION, false},
        {"file2 a module that a program has loaded", Set::kModule, "load", 0, ERROR_SHARING_VIOLATION, false},
        {"file2 held open without write sharing", Set::kHeld, "open-no-write-share", 0, ERROR_SHARING_VIOLATION, false},
        {"file2 held open without delete sharing", Set::kHeld, "open-no-delete-share", 0, ERROR_SHARING_VIOLATION,
         false},
        // Its version cannot be read, so the last-write times decide: file1's is the later; and
        // the rename does not replace a file that another program holds open in any way.
        {"file2 held open without read sharing", Set::kHeld, "open-no-read-share", 0, ERROR_ACCESS_DENIED, false},
        {"file2 a directory", Set::kDirectory, "", 0, ERROR_ACCESS_DENIED, false},
        {"file1 and file2 the same file", Set::kSameFile, "", 3, 0, false},
    };
    const std::string holder = WindowsHelper(GetParam(), "quorsel_hold_file");
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string file1 = dir.File("new.dll");
        std::string file2 = dir.File("inst.dll");
        ASSERT_TRUE(WriteImageFile(file1, VersionedDll({2, 0, 0, 0}), kLater));
        switch (row.set) {
            case Set::kDirectory:
                std::filesystem::create_directory(file2);
                break;
            case Set::kSameFile:
                file2 = file1;
                break;
            case Set::kProgram:
            case Set::kModule:
                // The helper itself, which carries no version: the last-write times decide.
                file2 = dir.File(row.set == Set::kProgram ? "inst.exe" : "inst.dll");
                ASSERT_TRUE(WriteBytes(file2, ReadBytes(holder)));
                break;
            default:
                ASSERT_TRUE(WriteImageFile(file2, VersionedDll({1, 0, 0, 0}), kEarlier));
                break;
        }
        if (row.set != Set::kSameFile) {
            ASSERT_TRUE(quorsel::testing::SetLastWriteTime(file2, kEarlier));
        }
        if (row.set == Set::kReadOnly || row.set == Set::kReadOnlyFirst) {
            ASSERT_EQ(::chmod((row.set == Set::kReadOnly ? file2 : file1).c_str(), 0444), 0);
        }
        if (row.set == Set::kHidden || row.set == Set::kSystem) {
            const char* action = row.set == Set::kHidden ? "hidden" : "system";
            ASSERT_EQ(quorsel::testing::RunWindowsProgram(holder, {action, file2, "", ""}).exit_status, 0);
        }
        std::optional<HeldFile> held;
        if (row.set == Set::kProgram) {
            held.emplace(file2, "run", file2);
        } else if (row.set == Set::kModule || row.set == Set::kHeld) {
            held.emplace(holder, row.holder_action, file2);
        }
        if (held) {
            ASSERT_TRUE(held->Holding());
        }
        const auto before = SnapshotDirectory(dir.Path());
        const Bytes file1_bytes = ReadBytes(file1);

        const CommandOutcome outcome = RunBuild(GetParam(), {file1, file2, "/copy"});
        EXPECT_EQ(outcome.exit_status, row.exit_status);
        EXPECT_EQ(outcome.standard_output, row.error == 0 ? "" : ErrorText(row.error));
        EXPECT_EQ(outcome.standard_error, "");
        held.reset();
        if (row.replaced) {
            EXPECT_EQ(ReadBytes(file2), file1_bytes);
            EXPECT_EQ(quorsel::testing::StatusOf(file2).st_mode, quorsel::testing::StatusOf(file1).st_mode);
            EXPECT_EQ(OtherEntries(dir.Path(), {"new.dll", "inst.dll"}), std::vector<std::string>{});
        } else {
            EXPECT_EQ(SnapshotDirectory(dir.Path()), before) << "file2 changed, or a file was left beside it";
        }
    }
}

// A copy cut short, here by the file-size limit (Wine reports the write's failure as a general
// one), leaves file2 as it was and nothing beside it. The limit's signal is ignored, as Wine's
// 32-bit loader would otherwise end the program with it.
TEST_P(WindowsCopy, ACopyCutShortLeavesTheSecondFileAsItWas) {
    TempDir dir;
    const std::string file1 = dir.File("new.dll");
    const std::string file2 = dir.File("inst.dll");
    constexpr std::uint64_t kFile1Bytes = 3 << 20;
    ASSERT_TRUE(WriteLargeDll(file1, kFile1Bytes));
    ASSERT_TRUE(WriteImageFile(file2, VersionedDll({1, 0, 0, 0}), kEarlier));
    const auto before = SnapshotDirectory(dir.Path());
    std::vector<std::string> command_line = {QUORSEL_BASH, "-c", "trap '' XFSZ; exec \"$@\"", "bash"};
    const std::vector<std::string> under_wine =
        quorsel::testing::WindowsCommandLine(quorsel::testing::BuildExecutable(GetParam()), {file1, file2, "/copy"});
    command_line.insert(command_line.end(), under_wine.begin(), under_wine.end());
    RunOptions limited;
    limited.file_size_limit = 1 << 20;

    const CommandOutcome outcome = quorsel::testing::RunProgram(command_line, limited);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output, ErrorText(ERROR_GEN_FAILURE));
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before) << "file2 changed, or a file was left beside it";
}

// A file system mounted for the row, with room for file2 and not for file1: the system's "disk
// full", and file2 as it was. It mounts a file system, so it runs only when asked.
TEST_P(WindowsCopy, AFullDiskLeavesTheSecondFileAsItWas) {
    if (!quorsel::testing::SystemChangesAsked()) {
        GTEST_SKIP() << quorsel::testing::SystemChangesNotAsked("mounts a small file system");
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting the small file system needs root";
    }
    TempDir dir;
    const std::string mount_point = dir.File("small");
    std::vector<std::unique_ptr<quorsel::testing::Mounted>> mounts;
    ASSERT_EQ(quorsel::testing::MountSmallFileSystem(mount_point, 512 << 10, &mounts), "");
    const std::string file1 = dir.File("new.dll");
    const std::string file2 = mount_point + "/inst.dll";
    ASSERT_TRUE(WriteLargeDll(file1, 3 << 20));
    ASSERT_TRUE(WriteImageFile(file2, VersionedDll({1, 0, 0, 0}), kEarlier));
    const auto before = SnapshotDirectory(mount_point);

    const CommandOutcome outcome = RunBuild(GetParam(), {file1, file2, "/copy"});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output, ErrorText(ERROR_DISK_FULL));
    EXPECT_EQ(SnapshotDirectory(mount_point), before) << "file2 changed, or a file was left beside it";
}

// Run by a user other than root: a read-only file2 is refused, and so is a file2 that the user
// may write in a directory where the user may not make a file, since the copy cannot be made
// beside it and file2 is not rewritten in place (CopyFileA rewrote it there, and answered 1).
TEST_P(WindowsCopy, RunByAnotherUserRefusesWhatItCannotReplaceInOneStep) {
    const AnotherWindowsUser user;
    if (!user.Missing().empty()) {
        GTEST_SKIP() << user.Missing();
    }
    const struct {
        const char* name;
        mode_t file2_mode;
        mode_t directory_mode;
        int exit_status;
        DWORD error;
    } rows[] = {
        {"a writable file2 in a writable directory", 0644, 0755, 1, 0},
        {"a read-only file2", 0444, 0755, 0, ERROR_ACCESS_DENIED},
        {"a writable file2 in a directory that is not", 0644, 0555, 0, ERROR_ACCESS_DENIED},
        {"a read-only file2 in a directory that is not writable", 0444, 0555, 0, ERROR_ACCESS_DENIED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir top;
        ASSERT_EQ(::chmod(top.Path().c_str(), 0755), 0);
        const std::string file1 = top.File("new.dll");
        const std::string dir = top.File("installed");
        const std::string file2 = dir + "/inst.dll";
        std::filesystem::create_directory(dir);
        ASSERT_TRUE(WriteImageFile(file1, VersionedDll({2, 0, 0, 0}), kLater));
        ASSERT_TRUE(WriteImageFile(file2, VersionedDll({1, 0, 0, 0}), kEarlier));
        ASSERT_TRUE(user.Own(dir));
        ASSERT_TRUE(user.Own(file2));
        ASSERT_EQ(::chmod(file2.c_str(), row.file2_mode), 0);
        const auto before = SnapshotDirectory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), row.directory_mode), 0);

        const CommandOutcome outcome = user.Run(GetParam(), {file1, file2, "/copy"});
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        EXPECT_EQ(outcome.exit_status, row.exit_status);
        EXPECT_EQ(outcome.standard_output, row.error == 0 ? "" : ErrorText(row.error));
        EXPECT_EQ(outcome.standard_error, "");
        if (row.exit_status == 1) {
            EXPECT_EQ(ReadBytes(file2), ReadBytes(file1));
            EXPECT_EQ(OtherEntries(dir, {"inst.dll"}), std::vector<std::string>{});
        } else {
            EXPECT_EQ(SnapshotDirectory(dir), before) << "file2 changed, or a file was left beside it";
        }
    }
}

// Runs quorsel.exe file1 file2 /copy, and calls act once the copy's own file beside file2 has
// reached at least bytes (0: once it exists), with the Unix process of the Windows program. act
// is not called where the copy ends first, or takes more than a minute; the result says whether
// it was called.
bool ActDuringTheCopy(Build build, const std::string& file1, const std::string& file2, std::uint64_t bytes,
                      const std::function<void(pid_t)>& act, CommandOutcome* outcome) {
    const std::filesystem::path target(file2);
    const std::string dir = target.parent_path().string();
    const std::string name = target.filename().string();
    bool acted = false;
    RunOptions options;
    options.while_running = [&](int) {
        pid_t windows_process = -1;
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        while (Clock::now() < deadline) {
            if (windows_process < 0) {
                // Wine runs the Windows program as a process of its own, beside the start.exe that the
                // run's own process became.
                windows_process = quorsel::testing::FindProcess("quorsel.exe", file2);
            } else if (::kill(windows_process, 0) != 0) {
                return;  // it ended before the copy reached that size
            }
            std::error_code error;
            for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end;
                 entry.increment(error)) {
                const std::string entry_name = entry->path().filename().string();
                // Today's copy writes into a new name; one that wrote file2 in place would show here.
                const bool written = IsCopyName(entry_name) || entry_name == name;
                if (windows_process > 0 && written && (entry_name != name || bytes > 0) &&
                    SizeOf(entry->path().string()) >= bytes) {
                    act(windows_process);
                    acted = true;
                    return;
                }
            }
        }
    };
    *outcome = RunBuild(build, {file1, file2, "/copy"}, options);
    return acted;
}

// Killed at twenty points spread over the copy of a 128 MiB file1, the last as the copy's bytes
// are all written (while it is flushed and put in place), the Windows program leaves
// file2 each time either as it was or a complete copy, and beside it nothing but the copy's own
// name; a rerun then answers 1 and copies, whatever such names are left.
TEST_P(WindowsCopy, AKilledCopyLeavesTheSecondFileOldOrComplete) {
    constexpr std::uint64_t kFile1Bytes = std::uint64_t{128} << 20;
    constexpr int kKills = 20;
    TempDir dir;
    const std::string file1 = dir.File("new.dll");
    const std::string file2 = dir.File("inst.dll");
    ASSERT_TRUE(WriteLargeDll(file1, kFile1Bytes));
    ASSERT_TRUE(WriteImageFile(file2, VersionedDll({1, 0, 0, 0}), kEarlier));
    const Bytes old_bytes = ReadBytes(file2);
    const Bytes new_bytes = ReadBytes(file1);
    int killed = 0;
    int left_old = 0;
    int left_complete = 0;
    for (int kill = 1; kill <= kKills; ++kill) {
        SCOPED_TRACE("killed at " + std::to_string(kill) + "/" + std::to_string(kKills) + " of the copy");
        const std::uint64_t at = kFile1Bytes / kKills * static_cast<std::uint64_t>(kill);
        CommandOutcome outcome;
        if (!ActDuringTheCopy(
                GetParam(), file1, file2, at, [](pid_t process) { ::kill(process, SIGKILL); }, &outcome)) {
            continue;
        }
        ++killed;
        const Bytes now = ReadBytes(file2);
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << "file2 is torn: " << now.size() << " bytes";
        left_old += now == old_bytes ? 1 : 0;
        left_complete += now == new_bytes ? 1 : 0;
        const std::vector<std::string> left = OtherEntries(dir.Path(), {"new.dll", "inst.dll"});
        EXPECT_LE(left.size(), 1U);
        for (const std::string& entry : left) {
            EXPECT_TRUE(IsCopyName(entry)) << entry << " was left";
            if (kill < kKills) {
                std::filesystem::remove(dir.File(entry));
            }
        }
        if (now != old_bytes) {
            ASSERT_TRUE(WriteBytes(file2, old_bytes));
            ASSERT_TRUE(quorsel::testing::SetLastWriteTime(file2, kEarlier));
        }
    }
    std::cout << BuildName(GetParam()) << ": " << killed << " of " << kKills << " kills fell during the copy; file2 "
              << left_old << " times as it was, " << left_complete << " times complete\n";
    if (killed == 0) {
        GTEST_SKIP() << "no kill fell during the copy: each copy ended first";
    }

    const auto left_before = OtherEntries(dir.Path(), {"new.dll", "inst.dll"});
    const CommandOutcome rerun = RunBuild(GetParam(), {file1, file2, "/copy"});
    EXPECT_EQ(rerun.exit_status, 1);
    EXPECT_EQ(rerun.standard_output, "");
    EXPECT_EQ(ReadBytes(file2), new_bytes);
    EXPECT_EQ(OtherEntries(dir.Path(), {"new.dll", "inst.dll"}), left_before);
}

// A file2 replaced or rewritten while the copy runs, after the comparison looked at it, is not
// replaced: the copy is refused as the file in use, the other writer's file stays, and the copy's
// own file is removed.
TEST_P(WindowsCopy, ASecondFileChangedAfterTheComparisonIsNotReplaced) {
    constexpr std::uint64_t kFile1Bytes = std::uint64_t{256} << 20;
    const Bytes newcomer = quorsel::testing::Pattern(3000, 7);
    const struct {
        const char* name;
        std::function<void(const std::string& file2, const std::string& dir)> change;
    } rows[] = {
        {"another file renamed over file2",
         [&](const std::string& file2, const std::string& dir) {
             ASSERT_TRUE(WriteBytes(dir + "/other.dll", newcomer));
             ASSERT_EQ(::rename((dir + "/other.dll").c_str(), file2.c_str()), 0);
         }},
        {"file2 rewritten in place",
         [&](const std::string& file2, const std::string&) {
             const int fd = ::open(file2.c_str(), O_WRONLY | O_TRUNC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, newcomer.data(), newcomer.size()), static_cast<ssize_t>(newcomer.size()));
             ::close(fd);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string file1 = dir.File("new.dll");
        const std::string file2 = dir.File("inst.dll");
        ASSERT_TRUE(WriteLargeDll(file1, kFile1Bytes));
        ASSERT_TRUE(WriteImageFile(file2, VersionedDll({1, 0, 0, 0}), kEarlier));
        CommandOutcome outcome;
        const bool changed = ActDuringTheCopy(
            GetParam(), file1, file2, 0, [&](pid_t) { row.change(file2, dir.Path()); }, &outcome);
        ASSERT_TRUE(changed) << "the copy ended before file2 could be changed";
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.standard_output, ErrorText(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(ReadBytes(file2), newcomer);
        EXPECT_EQ(OtherEntries(dir.Path(), {"new.dll", "inst.dll"}), std::vector<std::string>{});
    }
}

// file2 has a name at every moment of a copy: a reader that looks at it without pause while the
// Windows program copies finds it at every look, and would kill the program at once where it
// found none, so that file2 would then be left without a name.
TEST_P(WindowsCopy, TheSecondFileHasANameAtEveryMoment) {
    constexpr int kCopies = 4;
    constexpr std::uint64_t kFile1Bytes = std::uint64_t{4} << 20;
    TempDir dir;
    const std::string file1 = dir.File("new.dll");
    const std::string file2 = dir.File("inst.dll");
    ASSERT_TRUE(WriteLargeDll(file1, kFile1Bytes));
    const Bytes new_bytes = ReadBytes(file1);
    int nameless = 0;
    int looked_during_the_copy = 0;
    for (int copy = 1; copy <= kCopies; ++copy) {
        SCOPED_TRACE("copy " + std::to_string(copy));
        ASSERT_TRUE(WriteImageFile(file2, VersionedDll({1, 0, 0, 0}), kEarlier));
        const Bytes old_bytes = ReadBytes(file2);
        RunOptions options;
        options.while_running = [&](int run) {
            const auto deadline = Clock::now() + std::chrono::minutes(1);
            pid_t windows_process = -1;
            while (windows_process < 0 && Clock::now() < deadline && Running(run)) {
                windows_process = quorsel::testing::FindProcess("quorsel.exe", file2);
            }
            looked_during_the_copy += windows_process > 0 ? 1 : 0;
            while (windows_process > 0 && Clock::now() < deadline && Running(windows_process) && Running(run)) {
                if (::access(file2.c_str(), F_OK) != 0) {
                    ::kill(windows_process, SIGKILL);
                    ++nameless;
                    return;
                }
            }
        };
        const CommandOutcome outcome = RunBuild(GetParam(), {file1, file2, "/copy"}, options);
        const Bytes now = ReadBytes(file2);
        EXPECT_TRUE(now == new_bytes || now == old_bytes) << "file2 holds " << now.size() << " bytes";
        for (const std::string& entry : OtherEntries(dir.Path(), {"new.dll", "inst.dll"})) {
            EXPECT_TRUE(IsCopyName(entry)) << entry << " was left";
            std::filesystem::remove(dir.File(entry));
        }
        if (nameless == 0) {
            EXPECT_EQ(outcome.exit_status, 1);
            EXPECT_EQ(now, new_bytes);
        }
    }
    EXPECT_EQ(nameless, 0) << "file2 had no name during " << nameless << " of " << kCopies << " copies";
    EXPECT_EQ(looked_during_the_copy, kCopies);
}

// A symbolic link as file2: the file it points to is replaced, in its own directory, and the
// link stays a link to it; nothing is left beside either.
TEST_P(WindowsCopy, ASymbolicLinkAsTheSecondFileStaysALinkToTheReplacedFile) {
    TempDir dir;
    const std::string file1 = dir.File("new.dll");
    const std::string app = dir.File("app");
    const std::string store = dir.File("store");
    std::filesystem::create_directory(app);
    std::filesystem::create_directory(store);
    const std::string link = app + "/t.dll";
    const std::string real = store + "/real.dll";
    ASSERT_TRUE(WriteImageFile(file1, VersionedDll({2, 0, 0, 0}), kLater));
    ASSERT_TRUE(WriteImageFile(real, VersionedDll({1, 0, 0, 0}), kEarlier));
    ASSERT_EQ(::symlink("../store/real.dll", link.c_str()), 0);

    const CommandOutcome outcome = RunBuild(GetParam(), {file1, link, "/copy"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link became a plain file";
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(link, error), "../store/real.dll");
    EXPECT_EQ(ReadBytes(real), ReadBytes(file1));
    EXPECT_EQ(OtherEntries(app, {"t.dll"}), std::vector<std::string>{});
    EXPECT_EQ(OtherEntries(store, {"real.dll"}), std::vector<std::string>{});
}

// Whatever the length of file2's name, up to the longest the file system takes, the copy's own
// name has one length, and the copy lands. The files are named from their directory, as Wine 8
// takes no narrow path argument of MAX_PATH characters or more, whatever the manifest says.
TEST_P(WindowsCopy, TheLongestNamesAreCopied) {
    constexpr std::size_t kNameBytes[] = {224, 232, 250, 255};
    for (const std::size_t bytes : kNameBytes) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        TempDir dir;
        const std::string file1 = dir.File("new.dll");
        const std::string name = std::string(bytes - 4, 'n') + ".dll";
        const std::string file2 = dir.File(name);
        ASSERT_TRUE(WriteImageFile(file1, VersionedDll({2, 0, 0, 0}), kLater));
        ASSERT_TRUE(WriteImageFile(file2, VersionedDll({1, 0, 0, 0}), kEarlier));
        std::vector<std::string> command_line = {QUORSEL_BASH, "-c", "cd \"$0\" && exec \"$@\"", dir.Path()};
        const std::vector<std::string> under_wine = quorsel::testing::WindowsCommandLine(
            quorsel::testing::BuildExecutable(GetParam()), {"new.dll", name, "/copy"});
        command_line.insert(command_line.end(), under_wine.begin(), under_wine.end());

        const CommandOutcome outcome = quorsel::testing::RunProgram(command_line);
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.standard_output, "");
        EXPECT_EQ(ReadBytes(file2), ReadBytes(file1));
        EXPECT_EQ(OtherEntries(dir.Path(), {"new.dll", name}), std::vector<std::string>{});
    }
}

// A file2 named in another case than on disk keeps the name it has on disk.
TEST_P(WindowsCopy, TheSecondFileKeepsItsNameOnDisk) {
    TempDir dir;
    const std::string file1 = dir.File("new.dll");
    ASSERT_TRUE(WriteImageFile(file1, VersionedDll({2, 0, 0, 0}), kLater));
    ASSERT_TRUE(WriteImageFile(dir.File("t.dll"), VersionedDll({1, 0, 0, 0}), kEarlier));

    const CommandOutcome outcome = RunBuild(GetParam(), {file1, dir.File("T.DLL"), "/copy"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(ReadBytes(dir.File("t.dll")), ReadBytes(file1));
    EXPECT_EQ(OtherEntries(dir.Path(), {"new.dll", "t.dll"}), std::vector<std::string>{});
}

// The copy's seam rows (copy_seam_main.cpp beside this file), run in the Windows program itself
// through the copy's table of system calls: a file renamed over file2, a write to it or its
// removal at the exact points that decide, file1 truncated or rewritten while it is copied, a
// name taken, a full disk, a failed flush, file2's creation time given to the copy or not set, and
// a rename refused. The
// program checks each row and prints one line for each.
TEST_P(WindowsCopy, TheSeamRowsHold) {
    constexpr std::size_t kRows = 14;
    TempDir dir;
    const CommandOutcome outcome =
        quorsel::testing::RunWindowsProgram(WindowsHelper(GetParam(), "quorsel_copy_seam"), {dir.Path()});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_output << outcome.standard_error;
    std::size_t passed = 0;
    for (std::size_t at = outcome.standard_output.find("ok "); at != std::string::npos;
         at = outcome.standard_output.find("\nok ", at + 1)) {
        ++passed;
    }
    EXPECT_EQ(passed, kRows) << outcome.standard_output;
}

}  // namespace
