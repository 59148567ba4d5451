// The command line end to end: the built quorsel on real PE files, its exit status and the
// exact bytes it writes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::ImageSpec;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::RunAndExpect;
using quorsel::testing::RunQuorsel;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::TempDir;
using quorsel::testing::WriteImageFile;
using quorsel::testing::VersionedDll;
using quorsel::testing::VersionParts;
using quorsel::testing::VersionResource;
using quorsel::testing::VersionSpec;
using quorsel::testing::WriteBytes;

// The usage text as it reaches a file: each line feed preceded by a carriage return.
const std::string kUsageOutput =
    "Usage: quorsel file1 file2 [/copy]\r\n\r"
    "Return values:\r\n\r"
    "  - 1 if file1 is newer\r\n\r"
    "  - 2 if fname2 is newer\r\n\r"
    "  - 3 if they are the same version\r\n\r"
    "  - 0 if there is an error\r\n\r";
const std::string kFileNotFoundOutput = "The system cannot find the file specified.\r\n";

// A file with no version resource: a DLL whose only resource is a manifest.
ImageSpec UnversionedDll() {
    ImageSpec spec;
    spec.resources.push_back(quorsel::testing::OtherResource(quorsel::testing::kResourceTypeManifest, 1,
                                                             quorsel::testing::Bytes(40, std::byte{'x'})));
    return spec;
}

TEST(CommandLine, FewerThanTwoPathsPrintTheUsage) {
    RunAndExpect({}, 0, kUsageOutput);
    // A single path is not even looked at.
    RunAndExpect({"/no/such/file"}, 0, kUsageOutput);
    RunAndExpect({""}, 0, kUsageOutput);
}

TEST(CommandLine, MissingFilesAreReportedOnceAsNotFound) {
    TempDir dir;
    const std::string present = dir.File("present.dll");
    ASSERT_TRUE(WriteImageFile(present, VersionedDll({1, 0, 0, 0}), kEarlier));
    const std::string missing = dir.File("missing.dll");
    const std::string below_a_file = present + "/inside";
    const std::string looping = dir.File("loop");
    ASSERT_EQ(::symlink(looping.c_str(), looping.c_str()), 0);

    const struct {
        std::string name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"neither exists", {missing, dir.File("also-missing.dll")}},
        {"file1 missing", {missing, present}},
        {"file2 missing", {present, missing}},
        {"file2 missing with a copy request", {present, missing, "/copy"}},
        // Whatever the reason, the text is that of a file not found.
        {"path below a file", {below_a_file, present}},
        {"symbolic link loop", {present, looping}},
        {"empty path", {"", present}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        RunAndExpect(test.arguments, 0, kFileNotFoundOutput);
    }
}

struct VersionCase {
    const char* name;
    VersionParts first;
    VersionParts second;
    int exit_status;
};

TEST(CommandLine, FileVersionsDecideWhateverTheLastWriteTimes) {
    const VersionCase cases[] = {
        {"major decides", {2, 0, 0, 0}, {1, 9, 9, 9}, 1},
        {"revision compares as a number", {1, 2, 3, 4}, {1, 2, 3, 10}, 2},
        {"minor before build", {1, 3, 0, 0}, {1, 2, 65535, 65535}, 1},
        {"build before revision", {1, 2, 3, 0}, {1, 2, 4, 0}, 2},
        {"parts are unsigned", {0x8000, 0, 0, 0}, {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}, 1},
        {"revision top bit", {1, 1, 1, 1}, {1, 1, 1, 0x8000}, 2},
        {"equal", {5, 6, 7, 8}, {5, 6, 7, 8}, 3},
        {"zero", {0, 0, 0, 0}, {0, 0, 0, 0}, 3},
    };
    TempDir dir;
    for (const bool first_is_pe32_plus : {false, true}) {
        for (const VersionCase& test : cases) {
            SCOPED_TRACE(std::string(test.name) + (first_is_pe32_plus ? " (PE32+ against PE32)" : ""));
            const std::string first = dir.File("first.dll");
            const std::string second = dir.File("second.dll");
            // The last-write times point the other way, and must not matter.
            ASSERT_TRUE(WriteImageFile(first, VersionedDll(test.first, first_is_pe32_plus), test.exit_status == 1 ? kEarlier : kLater));
            ASSERT_TRUE(WriteImageFile(second, VersionedDll(test.second), test.exit_status == 1 ? kLater : kEarlier));
            RunAndExpect({first, second}, test.exit_status, "");
        }
    }
}

TEST(CommandLine, EqualFileVersionsAreTheSameWhateverElseDiffers) {
    TempDir dir;
    VersionSpec first_version;
    first_version.file_version = {3, 1, 4, 1};
    first_version.product_version = {9, 0, 0, 0};
    first_version.file_date_ms = 0x01D00000;
    VersionSpec second_version;
    second_version.file_version = {3, 1, 4, 1};
    second_version.product_version = {1, 0, 0, 0};
    second_version.with_string_table = false;
    ImageSpec first_spec;
    first_spec.pe32_plus = true;
    first_spec.machine = quorsel::testing::kMachineArm64;
    first_spec.resources.push_back(VersionResource(first_version, quorsel::testing::kLanguageNeutral));
    ImageSpec second_spec;
    second_spec.dll = false;
    second_spec.resources.push_back(VersionResource(second_version, quorsel::testing::kLanguageGerman));
    const std::string first = dir.File("first.exe");
    const std::string second = dir.File("second.exe");
    ASSERT_TRUE(WriteImageFile(first, first_spec, kLater));
    ASSERT_TRUE(WriteImageFile(second, second_spec, kEarlier));
    RunAndExpect({first, second}, 3, "");
    RunAndExpect({second, first}, 3, "");
}

TEST(CommandLine, WithoutBothVersionsTheLastWriteTimesDecide) {
    TempDir dir;
    const std::string versioned_new = dir.File("versioned-new.dll");
    const std::string versioned_old = dir.File("versioned-old.dll");
    const std::string plain = dir.File("plain.dll");
    const std::string text = dir.File("notes.txt");
    const std::string empty = dir.File("empty");
    ASSERT_TRUE(WriteImageFile(versioned_new, VersionedDll({9, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(versioned_old, VersionedDll({1, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(plain, UnversionedDll(), kLater));
    ASSERT_TRUE(WriteBytes(text, quorsel::testing::Bytes(100, std::byte{'a'})));
    SetLastWriteTime(text, kEarlier, 500);
    ASSERT_TRUE(WriteBytes(empty, {}));
    SetLastWriteTime(empty, kEarlier, 400);

    const struct {
        const char* name;
        std::string first;
        std::string second;
        int exit_status;
    } cases[] = {
        {"versioned against unversioned, later", plain, versioned_new, 1},
        {"versioned against unversioned, earlier", versioned_new, plain, 2},
        {"two unversioned", text, plain, 2},
        {"100 ns apart", text, empty, 1},
        {"versioned against a text file", versioned_old, text, 2},
        {"a directory compares by time", dir.Path(), text, 1},  // made after the files
    };
    SetLastWriteTime(dir.Path(), kLater + 1);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        RunAndExpect({test.first, test.second}, test.exit_status, "");
    }
}

TEST(CommandLine, SpecialFilesCompareByTimeWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SetLastWriteTime(fifo, kLater);
    const std::string dll = dir.File("app.dll");
    ASSERT_TRUE(WriteImageFile(dll, VersionedDll({1, 0, 0, 0}), kEarlier));
    // A FIFO with no writer would block a reader forever; a device never ends.
    RunAndExpect({fifo, dll}, 1, "");
    RunAndExpect({dll, fifo}, 2, "");
    const auto device = RunQuorsel({"/dev/zero", dll});
    EXPECT_TRUE(device.exit_status == 1 || device.exit_status == 2) << device.exit_status;
    EXPECT_EQ(device.standard_output, "");
}

TEST(CommandLine, EqualLastWriteTimesAreTheSame) {
    TempDir dir;
    const std::string first = dir.File("first");
    const std::string second = dir.File("second");
    ASSERT_TRUE(WriteImageFile(first, UnversionedDll(), kEarlier));
    ASSERT_TRUE(WriteBytes(second, quorsel::testing::Bytes(3)));
    SetLastWriteTime(second, kEarlier);
    RunAndExpect({first, second}, 3, "");
    // Same version with different times, and the same path twice.
    const std::string versioned = dir.File("versioned.dll");
    ASSERT_TRUE(WriteImageFile(versioned, VersionedDll({1, 2, 3, 4}), kLater));
    RunAndExpect({versioned, versioned}, 3, "");
    RunAndExpect({first, first}, 3, "");
    RunAndExpect({dir.Path(), dir.Path()}, 3, "");
}

TEST(CommandLine, ArgumentsAfterTheSecondPathAreIgnoredForTheAnswer) {
    TempDir dir;
    const std::string newer = dir.File("newer.dll");
    const std::string older = dir.File("older.dll");
    ASSERT_TRUE(WriteImageFile(newer, VersionedDll({2, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(WriteImageFile(older, VersionedDll({1, 0, 0, 0}), kLater));
    const auto before = quorsel::testing::ReadBytes(older);
    RunAndExpect({newer, older, "/copy", "more"}, 1, "");
    RunAndExpect({newer, older, "/copy", "more", "and more"}, 1, "");
    RunAndExpect({older, newer, "x", "y", "z"}, 2, "");
    EXPECT_EQ(quorsel::testing::ReadBytes(older), before);
}

// A terminal in raw mode, so that what the command writes reaches its master side unchanged.
class RawTerminal {
public:
    RawTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        path_ = ::ptsname(master_);
        // Held open, so that the master side keeps what was written after the command exits.
        replica_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (replica_ >= 0 && ::tcgetattr(replica_, &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(replica_, TCSANOW, &mode);
        }
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    ~RawTerminal() {
        ::close(replica_);
        ::close(master_);
    }

    [[nodiscard]] bool IsOpen() const { return replica_ >= 0; }
    [[nodiscard]] const std::string& Path() const { return path_; }

    std::string ReadAvailable() const {
        std::string bytes;
        pollfd ready{master_, POLLIN, 0};
        char buffer[512];
        while (::poll(&ready, 1, 200) == 1) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

private:
    int master_ = -1;
    int replica_ = -1;
    std::string path_;
};

TEST(CommandLine, OnATerminalTheBytesAreTheSame) {
    RawTerminal terminal;
    if (!terminal.IsOpen()) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    quorsel::testing::RunOptions options;
    options.standard_output_file = terminal.Path();
    TempDir dir;
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{}, kUsageOutput},
        {{dir.File("missing"), dir.File("missing")}, kFileNotFoundOutput},
    };
    for (const auto& test : cases) {
        const auto outcome = RunQuorsel(test.arguments, options);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(terminal.ReadAvailable(), test.output);
    }
}

TEST(CommandLine, AFailedWriteOfTheOutputChangesNothing) {
    TempDir dir;
    const std::string missing = dir.File("missing");
    quorsel::testing::RunOptions full_disk;
    full_disk.standard_output_file = "/dev/full";
    quorsel::testing::RunOptions closed_pipe;
    closed_pipe.standard_output_pipe_closed = true;
    quorsel::testing::RunOptions no_output;
    no_output.close_standard_output = true;
    // A log that has reached the file-size limit: the write's signal must not end the process.
    constexpr std::size_t kLogBytes = 1000;
    const std::string log = dir.File("build.log");
    ASSERT_TRUE(WriteBytes(log, quorsel::testing::Pattern(kLogBytes, 1)));
    quorsel::testing::RunOptions log_at_limit;
    log_at_limit.standard_output_file = log;
    log_at_limit.file_size_limit = kLogBytes;
    const struct {
        const char* name;
        quorsel::testing::RunOptions options;
    } cases[] = {{"full disk", full_disk},
                 {"closed pipe", closed_pipe},
                 {"no standard output", no_output},
                 {"a log at the file-size limit", log_at_limit}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {missing, missing}}) {
            const auto outcome = RunQuorsel(arguments, test.options);
            EXPECT_EQ(outcome.signal, 0);
            EXPECT_EQ(outcome.exit_status, 0);
            EXPECT_EQ(outcome.standard_error, "");
        }
    }
    EXPECT_EQ(quorsel::testing::ReadBytes(log), quorsel::testing::Pattern(kLogBytes, 1));
}

}  // namespace
