// The directory services of the Linux layer beside the platform's own, under Wine: the same
// program (directory_services_main.cpp) built for each lists, makes and holds the same
// directories and compares the same files' bytes, and must say the same; and matches entry names
// each by its own system's rule.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/command_builds.h"
#include "tests/support/files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::BuildName;
using quorsel::testing::TempDir;

// What the program wrote, each line end as a line feed.
std::string WithoutCarriageReturns(const std::string& text) {
    // Drops each '\r' wherever it stands, so "a\r\nb" becomes "a\nb" and the two programs' outputs
    // can be compared as plain strings.
    std::string lines;
    for (const char byte : text) {
        if (byte != '\r') {
            lines += byte;
        }
    }
    return lines;
}

// Runs each test once for each build. GoogleTest makes a new fixture object, and with it a new
// dir_, for each run, so what one test creates is not there for the next.
class DirectoryServicesOnWindows : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        // A build with a reason against it is skipped, not failed. The skip returns from SetUp
        // before any file is made, and GoogleTest then leaves out the test body.
        if (const std::string missing = quorsel::testing::MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
        // An ASSERT that fails in SetUp keeps the test body from running on half a set of files.
        ASSERT_TRUE(Write("plain", "12345"));
        ASSERT_TRUE(Write("read-only", ""));
        // The mode changes after the write, as an ordinary user could not open a file of mode 0444
        // for writing.
        ASSERT_EQ(::chmod(dir_.File("read-only").c_str(), 0444), 0);
        ASSERT_TRUE(Write("abc.dll", ""));
        ASSERT_TRUE(Write("abd.txt", ""));
        ASSERT_EQ(::mkdir(dir_.File("folder").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir_.File("folder/inner").c_str(), 0755), 0);
    }

    [[nodiscard]] bool Write(const std::string& name, const std::string& text) const {
        std::vector<std::byte> bytes;
        for (const char byte : text) {
            bytes.push_back(static_cast<std::byte>(byte));
        }
        return quorsel::testing::WriteBytes(dir_.File(name), bytes);
    }

    // What the Linux program and the Windows program write for the same arguments, with between
    // run after the first, to undo what it did.
    static std::pair<std::string, std::string> RunBoth(
        const std::vector<std::string>& arguments, const std::function<void()>& between = [] {}) {
        std::vector<std::string> command_line = {QUORSEL_DIRECTORY_SERVICES};
        command_line.insert(command_line.end(), arguments.begin(), arguments.end());
        const auto linux_outcome = quorsel::testing::RunProgram(command_line);
        // Runs between the two programs so that the second can meet the same directory as the
        // first. The default does nothing.
        between();
        const auto windows_outcome = quorsel::testing::RunWindowsProgram(
            quorsel::testing::WindowsHelper(GetParam(), "quorsel_directory_services"), arguments);
        // Status 0 is expected even where the operation itself is refused, so a refusal has to
        // show in the output that the tests compare. A failure here does not stop the test: both
        // texts are still returned.
        EXPECT_EQ(linux_outcome.exit_status, 0);
        EXPECT_EQ(windows_outcome.exit_status, 0) << windows_outcome.standard_error;
        return {WithoutCarriageReturns(linux_outcome.standard_output),
                WithoutCarriageReturns(windows_outcome.standard_output)};
    }

    TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Builds, DirectoryServicesOnWindows,
                         ::testing::ValuesIn(quorsel::testing::BuildsOfThisProgram()),
                         [](const auto& info) { return BuildName(info.param); });

TEST_P(DirectoryServicesOnWindows, SearchesFindWhatThePlatformFinds) {
    // Beside patterns that match, the list has one with no match ("*.exe"), one below a missing
    // directory and one below a plain file, so the ways of finding nothing are compared too.
    for (const std::string pattern :
         {"*", "ab?.*", "*.dll", "plain", "missing", "*.exe", "missing/*", "plain/*", "folder/*"}) {
        const auto [on_linux, on_windows] = RunBoth({"list", dir_.File(pattern)});
        EXPECT_EQ(on_linux, on_windows) << pattern;
    }
}

TEST_P(DirectoryServicesOnWindows, CreateDirectoryFailsAsThePlatformDoes) {
    for (const std::string name : {"new", "folder", "plain", "missing/new"}) {
        // Removes the directory that a successful run for "new" leaves, as the second program
        // would otherwise find it already there and answer differently. For the other names there
        // is nothing to remove, and rmdir's failure is ignored.
        const auto undo = [&] { ::rmdir(dir_.File("new").c_str()); };
        const auto [on_linux, on_windows] = RunBoth({"mkdir", dir_.File(name)}, undo);
        EXPECT_EQ(on_linux, on_windows) << name;
        // The Windows program ran last and may have made "new" again, so it is removed before the
        // next name.
        undo();
    }
}

TEST_P(DirectoryServicesOnWindows, HeldDirectoriesRefuseWhatThePlatformsRefuse) {
    // After the command comes a starting path, then the names to go through from it. The first
    // four rows start at a real directory and differ in the names; the last two start at a path
    // that is no directory.
    const std::vector<std::vector<std::string>> rows = {
        {"hold", dir_.Path(), "folder", "inner"},
        {"hold", dir_.Path(), "plain"},
        {"hold", dir_.Path(), "missing"},
        {"hold", dir_.Path(), ".."},
        {"hold", dir_.File("plain")},
        {"hold", dir_.File("missing")},
    };
    for (const auto& row : rows) {
        const auto [on_linux, on_windows] = RunBoth(row);
        EXPECT_EQ(on_linux, on_windows) << row.back();
    }
}

TEST_P(DirectoryServicesOnWindows, ByteComparisonsSayWhatThePlatformsSay) {
    ASSERT_TRUE(Write("same", "12345"));
    ASSERT_TRUE(Write("other", "12346"));
    // Against the five bytes of "plain" these give equal bytes, a different last byte, an empty
    // file, a missing file on either side, a directory, and a path that leads through a plain
    // file.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"plain", "same"},    {"plain", "other"},  {"plain", "read-only"},  {"missing", "plain"},
        {"plain", "missing"}, {"plain", "folder"}, {"plain", "plain/file"},
    };
    for (const auto& [first, second] : rows) {
        const auto [on_linux, on_windows] = RunBoth({"bytes", dir_.File(first), dir_.File(second)});
        EXPECT_EQ(on_linux, on_windows) << first << " " << second;
    }
}

TEST_P(DirectoryServicesOnWindows, EntryNamesMatchWithoutCaseOnWindowsAndByTheirBytesOnLinux) {
    // On Linux 'A' (0x41) comes before 'a' (0x61), hence -1 in the first row. The Windows results
    // fit a comparison in upper case: in "a_b" and "ab", '_' (0x5F) follows 'B' (0x42), hence 1,
    // while on Linux it precedes 'b' (0x62). The sharp s is not expanded to "SS", so that row
    // differs on Windows too. Its literal is split because the 'e' after \x9f would be read as a
    // further hex digit.
    const struct {
        std::string first;
        std::string second;
        std::string on_linux;
        std::string on_windows;
    } rows[] = {
        {.first = "App.dll", .second = "app.dll", .on_linux = "-1\n", .on_windows = "0\n"},
        {.first = "\xc3\xa9t\xc3\xa9.dll", .second = "\xc3\x89T\xc3\x89.DLL", .on_linux = "1\n", .on_windows = "0\n"},
        {.first = "a_b", .second = "ab", .on_linux = "-1\n", .on_windows = "1\n"},
        {.first = "stra\xc3\x9f"
                  "e",
         .second = "STRASSE",
         .on_linux = "1\n",
         .on_windows = "1\n"},
        {.first = "app.dll", .second = "app.dll", .on_linux = "0\n", .on_windows = "0\n"},
    };
    for (const auto& row : rows) {
        const auto [on_linux, on_windows] = RunBoth({"names", row.first, row.second});
        // Each system is checked against its own expected text, since here the two are meant to
        // differ, unlike in the other tests.
        EXPECT_EQ(on_linux, row.on_linux) << row.first << " " << row.second;
        EXPECT_EQ(on_windows, row.on_windows) << row.first << " " << row.second;
    }
}

}  // namespace
