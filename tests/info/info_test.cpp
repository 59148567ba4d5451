// quorsel-info end to end: each build (the Linux program, and the Windows programs under Wine) on
// the same images, its exit status and the exact bytes it writes; and with two files, the same
// answer as quorsel's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/command_builds.h"
#include "tests/support/files.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::BuildName;
using quorsel::testing::CommandOutcome;
using quorsel::testing::ImageSpec;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::RunBuild;
using quorsel::testing::RunInfoBuild;
using quorsel::testing::SystemText;
using quorsel::testing::TempDir;
using quorsel::testing::VersionSpec;

// kEarlier and kLater as quorsel-info writes them.
constexpr char kEarlierText[] = "2020-09-13 12:26:40.0000000 UTC";
// Seven decimals show the 100-nanosecond steps of a file time. The JSON test spells the same
// moment with a T and a Z, so it cannot reuse this text.
constexpr char kLaterText[] = "2023-11-14 22:13:20.0000000 UTC";

// The machine follows the header format, AMD64 for PE32+ and I386 for PE32, so that the two agree
// in every image built here.
ImageSpec Dll(const VersionSpec& version, bool pe32_plus = false) {
    ImageSpec spec;
    spec.pe32_plus = pe32_plus;
    spec.machine = pe32_plus ? quorsel::testing::kMachineAmd64 : quorsel::testing::kMachineI386;
    spec.resources.push_back(quorsel::testing::VersionResource(version));
    return spec;
}

// A DLL whose only resource is a manifest.
ImageSpec Unversioned() {
    // The image does have a resource, so the expected reason "no version resource" comes from a
    // search that finds other types and no version. Format and machine stay at the ImageSpec
    // defaults, which the table below expects to be PE32.
    ImageSpec spec;
    spec.resources.push_back(quorsel::testing::OtherResource(quorsel::testing::kResourceTypeManifest, 1,
                                                             quorsel::testing::Bytes(40, std::byte{'x'})));
    return spec;
}

// The files of the tables, with what quorsel-info says of each after its path.
struct Files {
    TempDir dir;
    // Keyed by the bare file name. The values hold neither the path nor the line end, because the
    // path depends on the temporary directory; Info::Line puts both on.
    std::map<std::string, std::string> lines;

    std::string Path(const std::string& name) const { return dir.File(name); }
};

::testing::AssertionResult WriteFiles(Files* files) {
    VersionSpec trap({1, 0, 10426, 0}, {1, 0, 3, 0});
    // This text differs from the fixed record's 1.0.10426.0, which is why the expected line for
    // trap.dll quotes FileVersion and the lines of the other images do not.
    trap.strings = {{"FileVersion", "1.0.10426.0 (release)"}};
    const VersionSpec installed({1, 0, 10628, 0}, {1, 0, 2, 0});
    const struct {
        const char* name;
        ImageSpec spec;
        std::int64_t time;
    } images[] = {
        {"new.dll", Dll(VersionSpec({2, 0, 0, 0})), kLater},
        {"old.dll", Dll(VersionSpec({1, 9, 9, 9}, {1, 9, 0, 0}), true), kEarlier},
        {"trap.dll", Dll(trap), kLater},
        {"installed.dll", Dll(installed), kEarlier},
        {"none.dll", Unversioned(), kLater},
    };
    // The times are given explicitly, since the expected lines contain them and the time rule
    // compares them.
    for (const auto& image : images) {
        if (!quorsel::testing::WriteImageFile(files->Path(image.name), image.spec, image.time)) {
            return ::testing::AssertionFailure() << "cannot write " << image.name;
        }
    }
    // The NE image has its own builder and is written as plain bytes, so its time is set in the
    // later loop together with the folder's.
    const std::string ne = files->Path("ne.drv");
    if (!quorsel::testing::WriteBytes(ne,
                                      quorsel::testing::BuildNeImage(quorsel::testing::VersionedNeDll({3, 1, 0, 0})))) {
        return ::testing::AssertionFailure() << "cannot write ne.drv";
    }
    const std::string folder = files->Path("folder");
    if (::mkdir(folder.c_str(), 0755) != 0) {
        return ::testing::AssertionFailure() << "cannot make folder";
    }
    // Times are set once both entries exist. The NE file gets the same time as old.dll, so an
    // answer that prefers it can come from the version alone.
    for (const auto& [path, time] : {std::pair{ne, kEarlier}, std::pair{folder, kLater}}) {
        // The failed result is handed on as it is, so its message reaches the ASSERT_TRUE in
        // SetUp.
        if (const auto set = quorsel::testing::SetLastWriteTime(path, time); !set) {
            return set;
        }
    }
    // The part shared by the images whose version texts add nothing to the fixed record. trap.dll
    // has its FileVersion text in the middle of this stretch and ne.drv has code page 04E4, so
    // those two are written out in full.
    const std::string us = ", language 0409 code page 04B0, last written ";
    files->lines = {
        {"new.dll", "PE32, file version 2.0.0.0, product version 2.0.0.0" + us + kLaterText},
        {"old.dll", "PE32+, file version 1.9.9.9, product version 1.9.0.0" + us + kEarlierText},
        {"trap.dll",
         "PE32, file version 1.0.10426.0, product version 1.0.3.0, language 0409 code page 04B0, "
         "FileVersion \"1.0.10426.0 (release)\", last written " +
             std::string(kLaterText)},
        {"installed.dll", "PE32, file version 1.0.10628.0, product version 1.0.2.0" + us + kEarlierText},
        {"none.dll", std::string("PE32, no version: no version resource, last written ") + kLaterText},
        {"ne.drv", std::string("NE, file version 3.1.0.0, product version 3.1.0.0, language 0409 code page 04E4, "
                               "last written ") +
                       kEarlierText},
        {"folder", std::string("directory, no version: a directory, last written ") + kLaterText},
    };
    return ::testing::AssertionSuccess();
}

// Each test runs once for each build, and every run gets a new fixture with its own set of files.
class Info : public ::testing::TestWithParam<Build> {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the bodies can rely on a
    // build that starts and on files that exist. The skip comes first, so no files are written for
    // a build that is not there.
    void SetUp() override {
        if (const std::string missing = quorsel::testing::MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
        ASSERT_TRUE(WriteFiles(&files_));
    }

    // The line quorsel-info writes for the file of that name, its line end included.
    std::string Line(const std::string& name) const {
        // at() throws for a name that is not in the table, where operator[] would not compile on
        // this const path.
        return files_.Path(name) + ": " + files_.lines.at(name) + "\r\n";
    }

    Files files_;
};

// The generator puts the build's name into the test name in place of an index, so a failure tells
// which program it concerns.
INSTANTIATE_TEST_SUITE_P(Builds, Info, ::testing::ValuesIn(quorsel::testing::BuildsOfThisProgram()),
                         [](const auto& info) { return BuildName(info.param); });

// The exit status repeats the digit of the answer. Versions decide when both files have one;
// otherwise the times do. So none.dll against old.dll gives 1, as kLater is after kEarlier, and
// none.dll against itself gives 3. When both lack a version, the reason names the first file.
TEST_P(Info, AnswersTwoFilesAsQuorselDoesAndSaysWhichRuleDecided) {
    const struct {
        const char* first;
        const char* second;
        int status;
        const char* answer;
    } cases[] = {
        {"new.dll", "old.dll", 1, "answer 1: the first file is newer, by file version: 2.0.0.0 against 1.9.9.9"},
        {"old.dll", "new.dll", 2, "answer 2: the second file is newer, by file version: 1.9.9.9 against 2.0.0.0"},
        {"new.dll", "new.dll", 3, "answer 3: the same file version, by file version: 2.0.0.0 against 2.0.0.0"},
        // The product version went up and the file version down: quorsel keeps the installed file.
        {"trap.dll", "installed.dll", 2,
         "answer 2: the second file is newer, by file version: 1.0.10426.0 against 1.0.10628.0"},
        {"none.dll", "old.dll", 1,
         "answer 1: the first file is newer, by last-write time: the first file has no version"},
        {"old.dll", "none.dll", 2,
         "answer 2: the second file is newer, by last-write time: the second file has no version"},
        {"none.dll", "none.dll", 3,
         "answer 3: the same last-write time, by last-write time: the first file has no version"},
        {"folder", "old.dll", 1,
         "answer 1: the first file is newer, by last-write time: the first file has no version"},
        {"ne.drv", "old.dll", 1, "answer 1: the first file is newer, by file version: 3.1.0.0 against 1.9.9.9"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.first) + " " + test.second);
        const std::vector<std::string> arguments{files_.Path(test.first), files_.Path(test.second)};
        const CommandOutcome outcome = RunInfoBuild(GetParam(), arguments);
        EXPECT_EQ(outcome.exit_status, test.status);
        // The file lines come in argument order, with the answer after them.
        EXPECT_EQ(outcome.standard_output, Line(test.first) + Line(test.second) + test.answer + "\r\n");
        EXPECT_EQ(outcome.standard_error, "");
        // quorsel gets the same two paths, and its exit status must match; its output is not
        // compared here.
        EXPECT_EQ(RunBuild(GetParam(), arguments).exit_status, test.status);
    }
}

TEST_P(Info, ShowsEveryFileAndAnswersOnlyForTwo) {
    // Three files give no answer line, and the status is 0 although one of them has no version.
    const CommandOutcome outcome =
        RunInfoBuild(GetParam(), {files_.Path("new.dll"), files_.Path("none.dll"), files_.Path("ne.drv")});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output, Line("new.dll") + Line("none.dll") + Line("ne.drv"));
    EXPECT_EQ(outcome.standard_error, "");
}

TEST_P(Info, ReportsErrorsOnStandardErrorAndShowsTheOtherFiles) {
    const std::string missing = files_.Path("missing.dll");
    // The wording is asked of the build under test, since the expected message has to match that
    // build's own system text.
    const std::string not_found = SystemText(GetParam(), ERROR_FILE_NOT_FOUND);
    const std::string invalid = SystemText(GetParam(), ERROR_INVALID_PARAMETER);
    // With an empty text the expectations below would check no more than the prefix and the line
    // end.
    ASSERT_FALSE(not_found.empty());
    // A file that cannot be found gives status 4; the others are still shown, but no answer
    // follows, even if two remain. A bad option gives 5 and shows no file at all. After "--" the
    // word --json counts as a file name, hence 4 and "not found"; this needs a working directory
    // without such a file.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output;
        std::string error;
    } cases[] = {
        {{missing, files_.Path("new.dll")}, 4, Line("new.dll"), "quorsel-info: " + missing + ": " + not_found + "\r\n"},
        {{files_.Path("old.dll"), missing, files_.Path("new.dll")},
         4,
         Line("old.dll") + Line("new.dll"),
         "quorsel-info: " + missing + ": " + not_found + "\r\n"},
        {{"--bogus", files_.Path("new.dll")}, 5, "", "quorsel-info: --bogus: " + invalid + "\r\n"},
        {{}, 5, "", "Usage: quorsel-info [--json] FILE...  (--help tells more)\r\n"},
        {{"--version"}, 0, std::string("quorsel-info ") + QUORSEL_VERSION_TEXT + "\r\n", ""},
        {{"--", "--json"}, 4, "", "quorsel-info: --json: " + not_found + "\r\n"},
    };
    for (const auto& test : cases) {
        // front() on an empty vector is undefined, so the row without arguments gets a label of
        // its own.
        SCOPED_TRACE(test.arguments.empty() ? "no arguments" : test.arguments.front());
        const CommandOutcome outcome = RunInfoBuild(GetParam(), test.arguments);
        EXPECT_EQ(outcome.exit_status, test.status);
        EXPECT_EQ(outcome.standard_output, test.output);
        EXPECT_EQ(outcome.standard_error, test.error);
    }
    const CommandOutcome help = RunInfoBuild(GetParam(), {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    // rfind with position 0 can match at the very start alone, which makes this a prefix test; the
    // rest of the help may change freely.
    EXPECT_EQ(help.standard_output.rfind("Usage: quorsel-info [--json] FILE...\r\n", 0), 0u) << help.standard_output;
}

TEST_P(Info, WritesOneJsonObjectALine) {
    const CommandOutcome outcome =
        RunInfoBuild(GetParam(), {"--json", files_.Path("trap.dll"), files_.Path("installed.dll")});
    EXPECT_EQ(outcome.exit_status, 2);
    // Language and code page are decimal here: 0409 hex is 1033 and 04B0 hex is 1200. The path is
    // pasted in unescaped, so the temporary path must hold no character that JSON escapes.
    const std::string trap = "{\"path\":\"" + files_.Path("trap.dll") +
                             "\",\"kind\":\"PE32\",\"file_version\":\"1.0.10426.0\",\"product_version\":\"1.0.3.0\","
                             "\"language\":1033,\"code_page\":1200,\"FileVersion\":\"1.0.10426.0 (release)\","
                             "\"ProductVersion\":\"1.0.3.0\",\"last_write_time\":\"2023-11-14T22:13:20.0000000Z\"}\r\n";
    const std::string installed =
        "{\"path\":\"" + files_.Path("installed.dll") +
        "\",\"kind\":\"PE32\",\"file_version\":\"1.0.10628.0\",\"product_version\":\"1.0.2.0\","
        "\"language\":1033,\"code_page\":1200,\"FileVersion\":\"1.0.10628.0\",\"ProductVersion\":\"1.0.2.0\","
        "\"last_write_time\":\"2020-09-13T12:26:40.0000000Z\"}\r\n";
    // The answer is an object on a third line, and the exit status is 2 as in the text form.
    EXPECT_EQ(outcome.standard_output, trap + installed + "{\"answer\":2,\"rule\":\"file version\"}\r\n");

    // The code behind a missing version is the system's own, and differs between systems.
    const CommandOutcome none = RunInfoBuild(GetParam(), {"--json", files_.Path("none.dll")});
    EXPECT_EQ(none.exit_status, 0);
    // The prefix stops after the digits 18, so any code that begins with them passes, such as 1812
    // or 1813.
    const std::string fields = "{\"path\":\"" + files_.Path("none.dll") +
                               "\",\"kind\":\"PE32\",\"file_version\":null,\"product_version\":null,"
                               "\"no_version\":\"no version resource\",\"error\":18";
    EXPECT_EQ(none.standard_output.rfind(fields, 0), 0u) << none.standard_output;
    // Searched for instead of compared at a fixed place, because the rest of the error code stands
    // before it. The leading comma and the closing brace tie the time to the end of the object.
    EXPECT_NE(none.standard_output.find(",\"last_write_time\":\"2023-11-14T22:13:20.0000000Z\"}\r\n"),
              std::string::npos)
        << none.standard_output;
}

}  // namespace
