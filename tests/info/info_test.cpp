// quorsel-info end to end: each build (the Linux program, and the Windows programs under Wine) on
// the same images, its exit status and the exact bytes it writes; and with two files, the same
// answer as quorsel's.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "output/untrusted_text.h"
#include "platform/unique_fd.h"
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

// Expected only from the Windows builds, in ShowsNamesEscapedOnStandardError; for the same name
// the Linux build must report ERROR_FILE_NOT_FOUND instead.
constexpr DWORD kErrorInvalidName = 123;

#if defined(__SANITIZE_ADDRESS__)
// A constant read at run time rather than an #if around the test that needs it, so that test is
// compiled in both configurations and merely skips itself under the sanitizer.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// kEarlier and kLater as quorsel-info writes them.
constexpr char kEarlierText[] = "2020-09-13 12:26:40.0000000 UTC";
// 1,700,000,000 seconds after the start of 1970, as kEarlierText is 1,600,000,000. The seven
// decimals are the 100-nanosecond steps in which Windows file times count.
constexpr char kLaterText[] = "2023-11-14 22:13:20.0000000 UTC";

// An image whose only resource is the given version. The machine changes together with pe32_plus,
// so that the header's format and its processor agree: AMD64 for PE32+, i386 for PE32.
ImageSpec Dll(const VersionSpec& version, bool pe32_plus = false) {
    ImageSpec spec;
    spec.pe32_plus = pe32_plus;
    spec.machine = pe32_plus ? quorsel::testing::kMachineAmd64 : quorsel::testing::kMachineI386;
    spec.resources.push_back(quorsel::testing::VersionResource(version));
    return spec;
}

// A DLL whose only resource is a manifest.
ImageSpec Unversioned() {
    // The header keeps the defaults of ImageSpec, which quorsel-info shows as PE32. The manifest
    // gives the image a resource tree, so what is missing is the version and not the resources as
    // a whole.
    ImageSpec spec;
    spec.resources.push_back(quorsel::testing::OtherResource(quorsel::testing::kResourceTypeManifest, 1,
                                                             quorsel::testing::Bytes(40, std::byte{'x'})));
    return spec;
}

// The files of the tables, with what quorsel-info says of each after its path.
struct Files {
    TempDir dir;
    // Keyed by the name within dir, without the path in front or the line end behind; Info::Line
    // adds both. Tests also reuse an entry for another file that has the same version and time.
    std::map<std::string, std::string> lines;

    std::string Path(const std::string& name) const { return dir.File(name); }
};

::testing::AssertionResult WriteFiles(Files* files) {
    // The text given here differs from the number 1.0.10426.0, so the line quotes it. The text of
    // installed.dll only repeats its number: JSON shows it, the line leaves it out.
    VersionSpec trap({1, 0, 10426, 0}, {1, 0, 3, 0});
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
    // WriteImageFile sets the last-write time along with the bytes. The times matter as much as
    // the versions, since they decide whenever one of two files has no version.
    for (const auto& image : images) {
        if (!quorsel::testing::WriteImageFile(files->Path(image.name), image.spec, image.time)) {
            return ::testing::AssertionFailure() << "cannot write " << image.name;
        }
    }
    const std::string ne = files->Path("ne.drv");
    // WriteBytes takes no time, so this file, like the folder below, is dated afterwards by
    // SetLastWriteTime.
    if (!quorsel::testing::WriteBytes(ne,
                                      quorsel::testing::BuildNeImage(quorsel::testing::VersionedNeDll({3, 1, 0, 0})))) {
        return ::testing::AssertionFailure() << "cannot write ne.drv";
    }
    const std::string folder = files->Path("folder");
    if (::mkdir(folder.c_str(), 0755) != 0) {
        return ::testing::AssertionFailure() << "cannot make folder";
    }
    // The folder is dated after it is made and nothing is put into it later, as a new entry would
    // move its time. Being later than old.dll is what makes it the newer of the two.
    for (const auto& [path, time] : {std::pair{ne, kEarlier}, std::pair{folder, kLater}}) {
        if (const auto set = quorsel::testing::SetLastWriteTime(path, time); !set) {
            return set;
        }
    }
    // The line gives both numbers in hex and JSON gives them in decimal: 0409 is 4 * 256 + 9 =
    // 1033, and 04B0 is 4 * 256 + 176 = 1200.
    const std::string us = ", language 0409 code page 04B0, last written ";
    // Filled only once every file is in place. An earlier failure leaves the map empty, but SetUp
    // then fails fatally and no test body reads it.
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

// GoogleTest makes a new fixture object for each test and build, so each test has its own
// directory and may add files or overwrite them without disturbing another.
class Info : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        // Asked before any file is written. GTEST_SKIP returns from SetUp and keeps the test body
        // from running, so a build that cannot run here counts as skipped and not as failed.
        if (const std::string missing = quorsel::testing::MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
        ASSERT_TRUE(WriteFiles(&files_));
    }

    // The line quorsel-info writes for the file of that name, its line end included.
    std::string Line(const std::string& name) const {
        // The line end is CR LF for every build, the Linux one included. A name that is not in the
        // table throws from at() instead of being compared with an empty line.
        return files_.Path(name) + ": " + files_.lines.at(name) + "\r\n";
    }

    Files files_;
};

// The generated name becomes part of each test's name, so BuildName must give a different one for
// each build, made only of characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Builds, Info, ::testing::ValuesIn(quorsel::testing::BuildsOfThisProgram()),
                         [](const auto& info) { return BuildName(info.param); });

// Runs both programs on the same pair of files. The exit status is the number in the answer line,
// so a script can use either, and quorsel must end with that same status.
TEST_P(Info, AnswersTwoFilesAsQuorselDoesAndSaysWhichRuleDecided) {
    // With two versions the file versions decide; as soon as one is missing the last-write times
    // do. So none.dll, written later, beats old.dll although only old.dll has a version. When both
    // lack one, the reason names the first file.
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
        EXPECT_EQ(outcome.standard_output, Line(test.first) + Line(test.second) + test.answer + "\r\n");
        EXPECT_EQ(outcome.standard_error, "");
        // The expected status is checked against quorsel too, so that a change to the rules in one
        // program alone fails here.
        EXPECT_EQ(RunBuild(GetParam(), arguments).exit_status, test.status);
    }
}

// With three files there is nothing to answer, so the status is 0 and not one of 1 to 3, and the
// output ends after the last file's line. The lines keep the order of the arguments.
TEST_P(Info, ShowsEveryFileAndAnswersOnlyForTwo) {
    const CommandOutcome outcome =
        RunInfoBuild(GetParam(), {files_.Path("new.dll"), files_.Path("none.dll"), files_.Path("ne.drv")});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output, Line("new.dll") + Line("none.dll") + Line("ne.drv"));
    EXPECT_EQ(outcome.standard_error, "");
}

TEST_P(Info, ReportsErrorsOnStandardErrorAndShowsTheOtherFiles) {
    const std::string missing = files_.Path("missing.dll");
    // The wording of a system error depends on the build, so the expected text is asked for rather
    // than written out here.
    const std::string not_found = SystemText(GetParam(), ERROR_FILE_NOT_FOUND);
    const std::string invalid = SystemText(GetParam(), ERROR_INVALID_PARAMETER);
    ASSERT_FALSE(not_found.empty());
    // Status 4 means that a file could not be read, 5 that the command line was wrong; in the
    // latter case no file is shown. The second case leaves two readable files but still no answer
    // line. After "--" even "--json" is a file name, hence not found.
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
        // front() on an empty vector is undefined, so the case without arguments needs a label of
        // its own.
        SCOPED_TRACE(test.arguments.empty() ? "no arguments" : test.arguments.front());
        const CommandOutcome outcome = RunInfoBuild(GetParam(), test.arguments);
        EXPECT_EQ(outcome.exit_status, test.status);
        EXPECT_EQ(outcome.standard_output, test.output);
        EXPECT_EQ(outcome.standard_error, test.error);
    }
    const CommandOutcome help = RunInfoBuild(GetParam(), {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    // Searching backwards from position 0 can match only at the very start, so this pins the first
    // line of the help and leaves the rest free to change.
    EXPECT_EQ(help.standard_output.rfind("Usage: quorsel-info [--json] FILE...\r\n", 0), 0u) << help.standard_output;
}

// Compares whole objects, so the order of the fields, their spelling and the line ends are all
// fixed for programs that read them. The exit status still carries the answer under --json.
TEST_P(Info, WritesOneJsonObjectALine) {
    const CommandOutcome outcome =
        RunInfoBuild(GetParam(), {"--json", files_.Path("trap.dll"), files_.Path("installed.dll")});
    EXPECT_EQ(outcome.exit_status, 2);
    const std::string trap = "{\"path\":\"" + files_.Path("trap.dll") +
                             "\",\"kind\":\"PE32\",\"file_version\":\"1.0.10426.0\",\"product_version\":\"1.0.3.0\","
                             "\"language\":1033,\"code_page\":1200,\"FileVersion\":\"1.0.10426.0 (release)\","
                             "\"ProductVersion\":\"1.0.3.0\",\"last_write_time\":\"2023-11-14T22:13:20.0000000Z\"}\r\n";
    // FileVersion appears here although it only repeats the number, unlike in the plain line, so a
    // reader of the JSON need not handle its absence for an ordinary file.
    const std::string installed =
        "{\"path\":\"" + files_.Path("installed.dll") +
        "\",\"kind\":\"PE32\",\"file_version\":\"1.0.10628.0\",\"product_version\":\"1.0.2.0\","
        "\"language\":1033,\"code_page\":1200,\"FileVersion\":\"1.0.10628.0\",\"ProductVersion\":\"1.0.2.0\","
        "\"last_write_time\":\"2020-09-13T12:26:40.0000000Z\"}\r\n";
    EXPECT_EQ(outcome.standard_output, trap + installed + "{\"answer\":2,\"rule\":\"file version\"}\r\n");

    // The code behind a missing version is the system's own, and differs between systems.
    const CommandOutcome none = RunInfoBuild(GetParam(), {"--json", files_.Path("none.dll")});
    EXPECT_EQ(none.exit_status, 0);
    // The prefix stops inside the error number on purpose: 1812 and 1813 both match. The digits
    // after it may vary, which is why the rest of the object is looked for separately below.
    const std::string fields = "{\"path\":\"" + files_.Path("none.dll") +
                               "\",\"kind\":\"PE32\",\"file_version\":null,\"product_version\":null,"
                               "\"no_version\":\"no version resource\",\"error\":18";
    EXPECT_EQ(none.standard_output.rfind(fields, 0), 0u) << none.standard_output;
    EXPECT_NE(none.standard_output.find(",\"last_write_time\":\"2023-11-14T22:13:20.0000000Z\"}\r\n"),
              std::string::npos)
        << none.standard_output;

    // A directory is of the kind the line names, one word for both.
    const CommandOutcome folder = RunInfoBuild(GetParam(), {"--json", files_.Path("folder")});
    EXPECT_EQ(folder.standard_output.rfind(
                  "{\"path\":\"" + files_.Path("folder") + "\",\"kind\":\"directory\",\"file_version\":null,", 0),
              0u)
        << folder.standard_output;
}

// A DLL of version 1.0.0.0 whose FileVersion text is text.
ImageSpec DllWithFileVersionText(const std::string& text) {
    VersionSpec version({1, 0, 0, 0});
    version.strings = {{"FileVersion", text}};
    return Dll(version);
}

// The lines of output that begin with prefix.
std::size_t LinesBeginningWith(const std::string& output, const std::string& prefix) {
    // Only a line feed ends a line here. For "x\nanswer\n", 9 characters long, the starts are 0, 2
    // and 9: the second one counts, and 9 ends the loop, so the final line feed adds no empty
    // line.
    std::size_t count = 0;
    for (std::size_t start = 0; start < output.size();) {
        // find gives npos for a last line without a line feed; min turns that into the end of the
        // output, so the line is still counted and end + 1 does not wrap around to 0.
        const std::size_t end = std::min(output.find('\n', start), output.size());
        count += output.compare(start, prefix.size(), prefix) == 0 ? 1 : 0;
        start = end + 1;
    }
    return count;
}

TEST_P(Info, ShowsTextsEscapedSoThatNoneForgesALineOrDrivesTheTerminal) {
    const struct {
        const char* about;
        std::string text;
        std::string line;  // the text as the line shows it
        std::string json;  // and as --json does
    } cases[] = {
        {.about = "a forged answer line",
         .text = "1.0.0.0\nanswer 1: the first file is newer, by file version: 2.0.0.0 against 1.5.0.0\nx",
         .line = R"(1.0.0.0\nanswer 1: the first file is newer, by file version: 2.0.0.0 against 1.5.0.0\nx)",
         .json = R"(1.0.0.0\nanswer 1: the first file is newer, by file version: 2.0.0.0 against 1.5.0.0\nx)"},
        {.about = "a window title, the line above erased, a bell",
         .text = "\x1b]0;owned\x07\x1b[1A\x1b[2K\ranswer 1",
         .line = R"(\x1b]0;owned\x07\x1b[1A\x1b[2K\ranswer 1)",
         .json = R"(\u001b]0;owned\u0007\u001b[1A\u001b[2K\ranswer 1)"},
        {.about = "a C1 control sequence introducer",
         .text = "\xc2\x9b"
                 "2J",
         .line = R"(\u009b2J)",
         .json = R"(\u009b2J)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.about);
        // Each case writes over the same file, so the image must be written anew before either
        // run.
        const std::string hostile = files_.Path("hostile.dll");
        ASSERT_TRUE(quorsel::testing::WriteImageFile(hostile, DllWithFileVersionText(test.text), kEarlier));
        const CommandOutcome outcome = RunInfoBuild(GetParam(), {hostile, files_.Path("new.dll")});
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_EQ(outcome.standard_output,
                  hostile +
                      ": PE32, file version 1.0.0.0, product version 1.0.0.0, language 0409 code page 04B0, "
                      "FileVersion \"" +
                      test.line + "\", last written " + kEarlierText + "\r\n" + Line("new.dll") +
                      "answer 2: the second file is newer, by file version: 1.0.0.0 against 2.0.0.0\r\n");
        // Just the genuine answer may begin a line. The forged one claims answer 1 while the real
        // one is 2, so a text that got through would contradict the exit status.
        EXPECT_EQ(LinesBeginningWith(outcome.standard_output, "answer"), 1u);
        const CommandOutcome json = RunInfoBuild(GetParam(), {"--json", hostile});
        EXPECT_EQ(json.exit_status, 0);
        // Looks for the field alone, with its closing quote and comma, which proves that the text
        // ends where it should and does not run into the next field.
        EXPECT_NE(json.standard_output.find(",\"FileVersion\":\"" + test.json + "\","), std::string::npos)
            << json.standard_output;
    }
}

TEST_P(Info, ShowsNamesEscapedOnStandardError) {
    // This file is never created: its name has to reach the error message and not a line of the
    // output. It carries both a line feed, which could begin a false line, and an escape sequence
    // that erases one.
    const std::string missing = files_.Path("gone\nanswer 1: forged\x1b[2K.dll");
    // The name as it must appear, where the line feed has become a backslash and an n, and ESC has
    // become \x1b. The directory in front is expected unchanged.
    const std::string missing_shown = files_.Path(R"(gone\nanswer 1: forged\x1b[2K.dll)");
    // The platform refuses a name with a control character as invalid.
    const DWORD not_found = GetParam() == Build::Linux ? ERROR_FILE_NOT_FOUND : kErrorInvalidName;
    const CommandOutcome outcome = RunInfoBuild(GetParam(), {missing, files_.Path("new.dll")});
    EXPECT_EQ(outcome.exit_status, 4);
    EXPECT_EQ(outcome.standard_output, Line("new.dll"));
    EXPECT_EQ(outcome.standard_error,
              "quorsel-info: " + missing_shown + ": " + SystemText(GetParam(), not_found) + "\r\n");
}

// A name in the current directory that begins as the answer line does is shown as "./" and it.
TEST_P(Info, ShowsANameThatBeginsAsTheAnswerLineAsAFileOfTheCurrentDirectory) {
    const std::string name = "answer 1: the first file is newer, by file version: 2.0.0.0 against 1.5.0.0";
    ASSERT_TRUE(quorsel::testing::WriteImageFile(files_.Path(name), Dll(VersionSpec({2, 0, 0, 0})), kLater));
    // The program has to run inside the directory, because with a full path in front the line
    // would begin with the path and the name could not pass for an answer.
    quorsel::testing::RunOptions in_directory;
    in_directory.working_directory = files_.dir.Path();
    const CommandOutcome outcome = RunInfoBuild(GetParam(), {name}, in_directory);
    EXPECT_EQ(outcome.exit_status, 0);
    // The image has the version and the time of new.dll, so that file's entry fits. With a single
    // file there is no real answer line, which is why the count below must be 0.
    EXPECT_EQ(outcome.standard_output, "./" + name + ": " + files_.lines.at("new.dll") + "\r\n");
    EXPECT_EQ(LinesBeginningWith(outcome.standard_output, "answer"), 0u);
}

TEST_P(Info, ShowsNamesEscapedInItsLines) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "a Windows file name holds no control character";
    }
    // Unlike the missing file of the error test, this one exists, so its name stands at the head
    // of an ordinary line on standard output.
    const std::string named = files_.Path("new\nanswer 1: forged.dll");
    ASSERT_TRUE(quorsel::testing::WriteImageFile(named, Dll(VersionSpec({2, 0, 0, 0})), kLater));
    const CommandOutcome shown = RunInfoBuild(GetParam(), {named});
    EXPECT_EQ(shown.exit_status, 0);
    EXPECT_EQ(shown.standard_output,
              files_.Path(R"(new\nanswer 1: forged.dll)") + ": " + files_.lines.at("new.dll") + "\r\n");
}

TEST_P(Info, WritesStrictUtf8JsonWithTheBytesInHexOfWhatIsNotUtf8) {
    // An NE text of the 16-bit format is the ANSI code page's bytes, as the file holds them.
    VersionSpec ansi({3, 1, 0, 0});
    // The byte E9 on its own is not valid UTF-8. JSON must therefore show U+FFFD in its place and
    // add the four bytes as they were, 63 61 66 e9, so that nothing is lost.
    ansi.strings = {{"FileVersion", "caf\xe9"}};
    quorsel::testing::NeImageSpec ne;
    ne.resources.push_back(quorsel::testing::NeVersionResource(ansi));
    const std::string ne_path = files_.Path("ansi.drv");
    ASSERT_TRUE(quorsel::testing::WriteBytes(ne_path, quorsel::testing::BuildNeImage(ne)));
    // A text node of binary type, which the narrow query hands back unconverted: U+E9E9 as the
    // bytes E9 E9.
    VersionSpec private_use({1, 0, 0, 0});
    private_use.strings = {{"FileVersion", "\xee\xa7\xa9"}};
    ImageSpec binary = Dll(private_use);
    // A reference into the spec, so the byte changed below is part of the image that is written
    // afterwards.
    quorsel::testing::Bytes& data = binary.resources.front().data;
    // Keys in a 32-bit block are UTF-16 with the low byte first, so each letter is followed by a
    // zero byte: the 11 letters become 22 bytes to search for.
    std::string key;
    for (const char character : std::string("FileVersion")) {
        key += {character, '\0'};
    }
    const auto found = std::search(data.begin(), data.end(), key.begin(), key.end(),
                                   [](std::byte byte, char character) { return byte == std::byte(character); });
    // Without a match the index computed below would point near the end of the data and change
    // some unrelated byte.
    ASSERT_NE(found, data.end());
    // wType, 1 for text, follows wLength and wValueLength at the node's start, 6 bytes before its key.
    data[static_cast<std::size_t>(found - data.begin()) - 2] = std::byte{0};
    const std::string binary_path = files_.Path("binary.dll");
    ASSERT_TRUE(quorsel::testing::WriteImageFile(binary_path, binary, kEarlier));

    const CommandOutcome outcome = RunInfoBuild(GetParam(), {"--json", ne_path, binary_path});
    ASSERT_EQ(outcome.exit_status, 1) << outcome.standard_output;
    EXPECT_NE(outcome.standard_output.find(",\"FileVersion\":\"caf\xef\xbf\xbd\",\"FileVersion_hex\":\"636166e9\","),
              std::string::npos)
        << outcome.standard_output;
    // Each undecodable byte gets its own U+FFFD, so the two bytes E9 E9 give two of them, and the
    // hex field again keeps the originals.
    EXPECT_NE(
        outcome.standard_output.find(",\"FileVersion\":\"\xef\xbf\xbd\xef\xbf\xbd\",\"FileVersion_hex\":\"e9e9\","),
        std::string::npos)
        << outcome.standard_output;
    // Covers the whole output and not just the two fields, as one stray byte anywhere would make a
    // strict JSON reader refuse it.
    EXPECT_TRUE(IsValidUtf8(outcome.standard_output)) << outcome.standard_output;
}

// The platform converts each text of a 32-bit block into a room that it places by the root's
// wLength as the file has it: a root that claims 0xFFFF bytes of a resource of about 300 would
// have the platform write far past the block that the size query asked for.
TEST_P(Info, GivesThePlatformRoomForTheTextsOfARootThatClaimsMoreThanItsResource) {
    VersionSpec version({1, 0, 0, 0});
    version.strings = {{"Comments", "a text to convert"}};
    ImageSpec spec = Dll(version);
    quorsel::testing::Bytes& data = spec.resources.front().data;
    // Makes sure that the claim is far larger than the data: fewer than 512 bytes against 65,535.
    // If the writer's blocks grew, the test would stop here and not quietly lose its point.
    ASSERT_LT(data.size(), 0x200u);
    // The first two bytes of the block are the root's wLength, low byte first. Nothing else is
    // changed, so the version itself can still be read.
    data[0] = std::byte{0xFF};
    data[1] = std::byte{0xFF};
    const std::string claims = files_.Path("claims.dll");
    ASSERT_TRUE(quorsel::testing::WriteImageFile(claims, spec, kEarlier));
    const std::vector<std::string> arguments{claims, files_.Path("new.dll")};
    // quorsel's own status on the damaged file is the reference, so the two programs must agree on
    // it too.
    const CommandOutcome quorsel = RunBuild(GetParam(), arguments);
    const CommandOutcome outcome = RunInfoBuild(GetParam(), arguments);
    // A write past the block could end the program by a signal, which is checked apart from the
    // exit status.
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_status, quorsel.exit_status);
    EXPECT_EQ(outcome.standard_output,
              claims + ": PE32, file version 1.0.0.0, product version 1.0.0.0, language 0409 code page 04B0, " +
                  "last written " + kEarlierText + "\r\n" + Line("new.dll") +
                  "answer 2: the second file is newer, by file version: 1.0.0.0 against 2.0.0.0\r\n");
    EXPECT_EQ(outcome.standard_error, "");
}

// How many times each of paths is opened while run runs, by any process (under Wine, the Wine
// server opens files for the program), as inotify counts them.
::testing::AssertionResult CountOpens(const std::vector<std::string>& paths, const std::function<void()>& run,
                                      std::vector<int>* opens) {
    // Non-blocking, so that the reading loop below ends when the queue is empty instead of waiting
    // for an event that never comes. Closing the descriptor also drops the watches.
    const quorsel::platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch.Get() < 0) {
        return ::testing::AssertionFailure() << "no inotify: " << std::strerror(errno);
    }
    std::vector<int> watches;
    for (const std::string& path : paths) {
        // Each open is followed by its close, so that inotify never merges two opens into one event.
        watches.push_back(::inotify_add_watch(watch.Get(), path.c_str(), IN_OPEN | IN_CLOSE));
        if (watches.back() < 0) {
            return ::testing::AssertionFailure() << "cannot watch " << path << ": " << std::strerror(errno);
        }
    }
    // The watches are in place before this call and the kernel queues the events meanwhile, so
    // they can all be read after run has returned.
    run();
    opens->assign(paths.size(), 0);
    alignas(inotify_event) char events[4096];
    for (ssize_t got = 0; (got = ::read(watch.Get(), events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            // Copied out rather than read through a cast pointer, which avoids any question of
            // alignment or aliasing within the character buffer.
            std::memcpy(&event, events + at, sizeof event);
            for (std::size_t index = 0; index < watches.size(); ++index) {
                (*opens)[index] += event.wd == watches[index] && (event.mask & IN_OPEN) != 0 ? 1 : 0;
            }
            // An event takes up its fixed part and then len bytes of name, so stepping by the
            // fixed size alone could land inside a name.
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return ::testing::AssertionSuccess();
}

// The answer is decided on the facts that the lines show, read once: quorsel-info opens each
// file as often as quorsel's comparison does, and once more for the kind of image it holds.
TEST_P(Info, ReadsEachFileOnceForAllItShowsAndAnswers) {
    // quorsel's count is measured and not written down as a number, since it can differ between
    // builds. If it opens a file twice, quorsel-info must open it three times.
    const std::vector<std::string> paths{files_.Path("new.dll"), files_.Path("old.dll")};
    std::vector<int> by_quorsel;
    ASSERT_TRUE(CountOpens(
        paths, [&] { EXPECT_EQ(RunBuild(GetParam(), paths).exit_status, 1); }, &by_quorsel));
    std::vector<int> by_info;
    ASSERT_TRUE(CountOpens(
        paths, [&] { EXPECT_EQ(RunInfoBuild(GetParam(), paths).exit_status, 1); }, &by_info));
    // If no open had been seen, the comparison below would say nothing about how often the files
    // are really read.
    ASSERT_GT(by_quorsel[0], 0);
    EXPECT_EQ(by_info, (std::vector<int>{by_quorsel[0] + 1, by_quorsel[1] + 1}));
}

// Memory stays bounded whatever the number of files: only two files' facts are ever needed. A
// file whose FileVersion text is 30,000 letters, named 400 times, within an address space of
// 12 MiB (the program starts in 4 to 6), which keeping each file's facts (12 MB) would overrun.
// Its lines go to /dev/null.
TEST_P(Info, KeepsNoFileFactsBeyondTheTwoThatAnAnswerNeeds) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "Wine reserves more address space at its start than any limit leaves";
    }
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    }
    if (quorsel::testing::UnderEmulator()) {
        GTEST_SKIP() << "the emulator (qemu-user) does not apply RLIMIT_AS to the program it runs";
    }
    const std::string large = files_.Path("large.dll");
    ASSERT_TRUE(quorsel::testing::WriteImageFile(large, DllWithFileVersionText(std::string(30'000, 'x')), kEarlier));
    // One path repeated is enough, since each mention is handled as a file of its own: 400 times
    // 30,000 letters makes 12,000,000 bytes if all were kept.
    const std::vector<std::string> arguments(400, large);
    quorsel::testing::RunOptions limited;
    // 12,582,912 bytes. The kept texts alone would nearly fill that, and the program's own 4 to 6
    // MiB would then no longer fit.
    limited.address_space_limit = 12ul << 20;
    limited.standard_output_file = "/dev/null";
    const CommandOutcome outcome = RunInfoBuild(GetParam(), arguments, limited);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_error, "");
}

// The narrow query converts a text into a room as large as the block: a text of letters of three
// bytes in UTF-8 (two in UTF-16) that fills most of the block does not fit it.
TEST_P(Info, SaysWhenATextIsTooLongToShow) {
    std::string wide;
    // 4,000 letters take 8,000 bytes in the block as UTF-16 but 12,000 once converted to UTF-8, so
    // a room of the block's size is too small.
    for (int letter = 0; letter < 4'000; ++letter) {
        wide += "\xe6\x97\xa5";
    }
    const std::string path = files_.Path("wide.dll");
    ASSERT_TRUE(quorsel::testing::WriteImageFile(path, DllWithFileVersionText(wide), kEarlier));
    const CommandOutcome outcome = RunInfoBuild(GetParam(), {path});
    EXPECT_EQ(outcome.exit_status, 0);
    // The text is an extra, so its absence is no error: the numbers come from the fixed record,
    // the status stays 0, and the line says why the text is not there.
    EXPECT_EQ(outcome.standard_output,
              path + ": PE32, file version 1.0.0.0, product version 1.0.0.0, language 0409 code page 04B0, " +
                  "a FileVersion text too long to show, last written " + kEarlierText + "\r\n");
    const CommandOutcome json = RunInfoBuild(GetParam(), {"--json", path});
    // A null alone could be taken for a file without the text, so a second field gives the reason.
    EXPECT_NE(json.standard_output.find(",\"FileVersion\":null,\"FileVersion_too_long\":true,"), std::string::npos)
        << json.standard_output;
}

// A root whose value is empty the platform finds, of length 0: a damaged block, on every system.
TEST_P(Info, ShowsAnEmptyRootValueAsTheDamageThePlatformFindsIn) {
    // The length of the root and the bytes of the fixed record stay as they were; only the count
    // of value bytes becomes 0, so the block no longer says that the record belongs to the root.
    ImageSpec spec = Dll(VersionSpec({1, 0, 0, 0}));
    quorsel::testing::Bytes& data = spec.resources.front().data;
    data[2] = std::byte{0};  // wValueLength
    data[3] = std::byte{0};
    const std::string empty = files_.Path("empty.dll");
    ASSERT_TRUE(quorsel::testing::WriteImageFile(empty, spec, kEarlier));
    // The damage is a finding about the version and not a failure to read the file, so the status
    // is 0 and nothing but the reason sets this line apart from that of none.dll.
    const CommandOutcome outcome = RunInfoBuild(GetParam(), {empty});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output,
              empty + ": PE32, no version: a damaged version resource, last written " + kEarlierText + "\r\n");
}

}  // namespace
