// quorsel-tree as its users run it, the Linux program and both Windows programs alike: the plan,
// the copies of --copy and --add, the publisher's check, the JSON lines, the exit statuses, and
// the links and odd entries that it never follows or writes through.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/command_builds.h"
#include "tests/support/files.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::BuildName;
using quorsel::testing::Bytes;
using quorsel::testing::CommandOutcome;
using quorsel::testing::InTextMode;
using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::TempDir;
using quorsel::testing::VersionParts;

// What one file of a tree holds: a DLL of a file version (PE32, PE32+ or NE), or text.
struct Content {
    // Text is the default because the Text() helper sets the text alone and leaves the kind as it
    // finds it.
    enum Kind { Pe32, Pe32Plus, Ne, Text } kind = Text;
    // Read for the three image kinds; BytesOf ignores it for text.
    VersionParts version{1, 0, 0, 0};
    std::string text;
    std::optional<VersionParts> product_version;
};

// A product version has an effect for Pe32 and Pe32Plus alone: the NE branch of BytesOf passes on
// nothing but the file version.
Content Image(Content::Kind kind, VersionParts version, std::optional<VersionParts> product_version = {}) {
    Content content;
    content.kind = kind;
    content.version = version;
    content.product_version = product_version;
    return content;
}
Content Pe32(VersionParts version) { return Image(Content::Pe32, version); }
Content Text(std::string text) {
    Content content;
    content.text = std::move(text);
    return content;
}

// The tests use this both to write a file and to tell what it should hold later, so equal contents
// must give equal bytes. The "same" answer for untouched.dll rests on that too, as its two copies
// are built separately.
Bytes BytesOf(const Content& content) {
    switch (content.kind) {
        case Content::Pe32:
        case Content::Pe32Plus: {
            // Both PE kinds share this branch; the second argument is what makes the image PE32+.
            quorsel::testing::ImageSpec spec =
                quorsel::testing::VersionedDll(content.version, content.kind == Content::Pe32Plus);
            if (content.product_version) {
                spec.resources = {quorsel::testing::VersionResource({content.version, *content.product_version})};
            }
            return quorsel::testing::BuildImage(spec);
        }
        case Content::Ne:
            return quorsel::testing::BuildNeImage(quorsel::testing::VersionedNeDll(content.version));
        // Text leaves the switch for the loop below; the image kinds have returned by then.
        case Content::Text:
            break;
    }
    Bytes bytes;
    for (const char byte : content.text) {
        bytes.push_back(static_cast<std::byte>(byte));
    }
    return bytes;
}

// GoogleTest makes a new fixture object for each test and build, so every run starts with a
// temporary directory of its own and no test sees files of another.
class Tree : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        // An empty reason means that this build can run here. Otherwise the skip returns from
        // SetUp before the folders are made, and GoogleTest does not enter the test's body.
        if (const std::string missing = quorsel::testing::MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
        // Both roots exist, empty, before a test begins, so a test may leave one of them without
        // files and still name it. They lie side by side, since the program refuses a root inside
        // the other.
        std::filesystem::create_directory(source());
        std::filesystem::create_directory(target());
    }

    [[nodiscard]] std::string source() const { return dir_.File("source"); }
    [[nodiscard]] std::string target() const { return dir_.File("target"); }

    // Writes content to root/path, with the folders it needs, last written at the given time.
    static ::testing::AssertionResult Put(const std::string& root, const std::string& path, const Content& content,
                                          std::int64_t last_write) {
        const std::string file = root + "/" + path;
        // This makes a missing root as well, which is how the tests get their "outside" folder.
        // Folders that exist already are no error.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        if (!quorsel::testing::WriteBytes(file, BytesOf(content))) {
            return ::testing::AssertionFailure() << "cannot write " << file;
        }
        // The time is set after the write, because writing would move it. A failure here comes
        // back as the assertion's result, so no test goes on with times it did not ask for.
        return quorsel::testing::SetLastWriteTime(file, last_write);
    }

    // Can be static because GetParam is a static member of GoogleTest's parameter interface; it
    // gives the build of the running test.
    static CommandOutcome Run(const std::vector<std::string>& arguments) {
        return quorsel::testing::RunTreeBuild(GetParam(), arguments);
    }

    // The lines, each with the line end that the runtime's text mode writes.
    static std::string Lines(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return InTextMode(text);
    }

    // The trees of the plan's rows: every kind of file and every answer, nested, on both sides.
    void PutMixedTrees() const {
        ASSERT_TRUE(Put(source(), "app.dll", Pe32({1, 2, 0, 0}), kEarlier));
        ASSERT_TRUE(Put(target(), "app.dll", Pe32({1, 1, 0, 0}), kLater));
        ASSERT_TRUE(Put(source(), "old.dll", Pe32({1, 0, 0, 0}), kLater));
        ASSERT_TRUE(Put(target(), "old.dll", Pe32({2, 0, 0, 0}), kEarlier));
        // Equal versions answer 3 even though SOURCE was written later; the time does not break
        // the tie.
        ASSERT_TRUE(Put(source(), "same.dll", Pe32({3, 0, 0, 0}), kLater));
        ASSERT_TRUE(Put(target(), "same.dll", Pe32({3, 0, 0, 0}), kEarlier));
        // Text has no version, so the times decide, and the later SOURCE answers 1 by the rule
        // "time".
        ASSERT_TRUE(Put(source(), "readme.txt", Text("new text"), kLater));
        ASSERT_TRUE(Put(target(), "readme.txt", Text("old text"), kEarlier));
        ASSERT_TRUE(Put(source(), "bin/x64/lib.dll", Image(Content::Pe32Plus, {5, 0, 0, 1}), kEarlier));
        ASSERT_TRUE(Put(target(), "bin/x64/lib.dll", Image(Content::Pe32Plus, {5, 0, 0, 0}), kLater));
        ASSERT_TRUE(Put(source(), "bin/sound.drv", Image(Content::Ne, {3, 1, 0, 0}), kLater));
        ASSERT_TRUE(Put(target(), "bin/sound.drv", Image(Content::Ne, {3, 1, 0, 0}), kEarlier));
        // This file and extras/tool.dll have no counterpart. TARGET has no extras folder either,
        // so --add has to make it.
        ASSERT_TRUE(Put(source(), "new.dll", Pe32({1, 0, 0, 0}), kLater));
        ASSERT_TRUE(Put(source(), "extras/tool.dll", Pe32({1, 0, 0, 0}), kLater));
        // No expected output has a line for this file; it is here to show that a file of TARGET
        // alone is left where it is.
        ASSERT_TRUE(Put(target(), "target-only.dll", Pe32({1, 0, 0, 0}), kLater));
    }

    TempDir dir_;
};

// The build's name becomes the suffix of each test's name, so a failure tells which program it
// came from. GoogleTest requires these suffixes to be unique and free of spaces and punctuation
// other than underscores.
INSTANTIATE_TEST_SUITE_P(Builds, Tree, ::testing::ValuesIn(quorsel::testing::BuildsOfThisProgram()),
                         [](const auto& info) { return BuildName(info.param); });

TEST_P(Tree, PlanGivesQuorselsAnswerForEachFileAndWritesNothing) {
    // An ASSERT inside a helper returns from the helper alone. This wrapper ends the test as well,
    // so that it does not run on half-built trees.
    ASSERT_NO_FATAL_FAILURE(PutMixedTrees());
    // Taken over the parent of both roots, so a change in SOURCE would show as well as one in
    // TARGET.
    const auto before = quorsel::testing::SnapshotDirectory(dir_.Path());
    const CommandOutcome outcome = Run({source(), target()});
    // The rows come in path order, whatever their answer, with the files of a folder in the place
    // of that folder: bin/ stands between app.dll and extras/.
    EXPECT_EQ(outcome.standard_output, Lines({
                                           "1 version app.dll",
                                           "3 version bin/sound.drv",
                                           "1 version bin/x64/lib.dll",
                                           "only-in-source extras/tool.dll",
                                           "only-in-source new.dll",
                                           "2 version old.dll",
                                           "1 time readme.txt",
                                           "3 version same.dll",
                                       }));
    // The summary goes to standard error, which leaves standard output to the rows. Of the eight
    // rows six have an answer and two are in SOURCE alone; target-only.dll counts in neither
    // figure.
    EXPECT_EQ(outcome.standard_error, InTextMode("quorsel-tree: 6 compared, 2 only in SOURCE\n"));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(quorsel::testing::SnapshotDirectory(dir_.Path()), before);
}

TEST_P(Tree, CopyReplacesTheFilesThatAnswerOneAndKeepsTheOthers) {
    ASSERT_NO_FATAL_FAILURE(PutMixedTrees());
    const CommandOutcome outcome = Run({"--copy", source(), target()});
    // Without --add, the two files of SOURCE alone get the same rows as in the plan, with no
    // "copied" or "kept".
    EXPECT_EQ(outcome.standard_output, Lines({
                                           "1 version copied app.dll",
                                           "3 version kept bin/sound.drv",
                                           "1 version copied bin/x64/lib.dll",
                                           "only-in-source extras/tool.dll",
                                           "only-in-source new.dll",
                                           "2 version kept old.dll",
                                           "1 time copied readme.txt",
                                           "3 version kept same.dll",
                                       }));
    EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    // One file for each way to a copy: a version, a version in a nested folder, and a time.
    for (const std::string copied : {"app.dll", "bin/x64/lib.dll", "readme.txt"}) {
        EXPECT_EQ(quorsel::testing::ReadBytes(target() + "/" + copied),
                  quorsel::testing::ReadBytes(source() + "/" + copied))
            << copied;
    }
    EXPECT_EQ(quorsel::testing::ReadBytes(target() + "/old.dll"), BytesOf(Pe32({2, 0, 0, 0})));
    EXPECT_FALSE(std::filesystem::exists(target() + "/new.dll"));

    // Once up to date, a second run copies nothing.
    const CommandOutcome again = Run({"--copy", source(), target()});
    // After the first run app.dll and lib.dll have equal versions. readme.txt has none, so its
    // answer rests on the times again: the copy may not leave TARGET's file older than SOURCE's,
    // or it would be copied on every run.
    EXPECT_EQ(again.standard_output.find("copied"), std::string::npos) << again.standard_output;
    EXPECT_EQ(again.exit_status, 0);
}

TEST_P(Tree, AddAlsoCopiesTheFilesOfSourceAloneAndMakesTheirFolders) {
    ASSERT_NO_FATAL_FAILURE(PutMixedTrees());
    const CommandOutcome outcome = Run({"--add", source(), target()});
    // The search includes the line end, so the row must end with the path and carry no further
    // text.
    EXPECT_NE(outcome.standard_output.find(InTextMode("added extras/tool.dll\n")), std::string::npos);
    EXPECT_NE(outcome.standard_output.find(InTextMode("added new.dll\n")), std::string::npos);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    EXPECT_EQ(quorsel::testing::ReadBytes(target() + "/extras/tool.dll"),
              quorsel::testing::ReadBytes(source() + "/extras/tool.dll"));
    // Adding works in one direction: what TARGET alone has is not removed.
    EXPECT_TRUE(std::filesystem::exists(target() + "/target-only.dll"));
}

TEST_P(Tree, CheckFailsAChangedFileWhoseVersionDidNotRise) {
    // In a check, SOURCE is the new release and TARGET is what was shipped before.
    const std::string release = source();
    const std::string shipped = target();
    ASSERT_TRUE(Put(release, "rose.dll", Pe32({1, 3, 0, 0}), kLater));
    ASSERT_TRUE(Put(shipped, "rose.dll", Pe32({1, 2, 0, 0}), kEarlier));
    ASSERT_TRUE(Put(release, "stood.dll", Image(Content::Pe32, {1, 2, 0, 0}, VersionParts{1, 3, 0, 0}), kLater));
    ASSERT_TRUE(Put(shipped, "stood.dll", Pe32({1, 2, 0, 0}), kEarlier));
    ASSERT_TRUE(Put(release, "fell.dll", Pe32({1, 1, 0, 0}), kLater));
    ASSERT_TRUE(Put(shipped, "fell.dll", Pe32({1, 2, 0, 0}), kEarlier));
    // Changed bytes without a file version fail too, although the time alone gives the answer 1.
    ASSERT_TRUE(Put(release, "notes.txt", Text("changed"), kLater));
    ASSERT_TRUE(Put(shipped, "notes.txt", Text("notes"), kEarlier));
    // The same bytes with another time: the check goes by the bytes, so this is "same" and no
    // failure, though the version did not rise.
    ASSERT_TRUE(Put(release, "untouched.dll", Pe32({1, 0, 0, 0}), kLater));
    ASSERT_TRUE(Put(shipped, "untouched.dll", Pe32({1, 0, 0, 0}), kEarlier));
    // A file that was not shipped before has nothing to rise above; it is reported as "new" and
    // does not fail the check.
    ASSERT_TRUE(Put(release, "added.dll", Pe32({1, 0, 0, 0}), kLater));
    const CommandOutcome outcome = Run({"--check", release, shipped});
    const std::string fell =
        "2 version fail fell.dll: bytes changed, file version 1.1.0.0 not above 1.2.0.0; "
        "product version fell to 1.1.0.0";
    const std::string stood =
        "3 version fail stood.dll: bytes changed, file version 1.2.0.0 not above 1.2.0.0; "
        "product version rose to 1.3.0.0";
    // The rows are in path order, not in the order in which the files were put, and a failure does
    // not end the check: untouched.dll still follows stood.dll.
    EXPECT_EQ(
        outcome.standard_output,
        Lines({"new added.dll", fell, "1 time fail notes.txt: bytes changed, and the new file has no file version",
               "1 version pass rose.dll: bytes changed, file version 1.3.0.0 above 1.2.0.0", stood,
               "3 version same untouched.dll"}));
    // Status 6 means that the check ran and found failures, apart from 5 for a bad command line
    // and 4 for entries that could not be handled.
    EXPECT_EQ(outcome.exit_status, 6);

    // Removing the three failing files from the release leaves one pass, one same and one new
    // file. Their shipped copies are now in TARGET alone, which must not fail the check either.
    // remove returns false for a file that is not there, so this also confirms that the check left
    // them in place.
    ASSERT_TRUE(std::filesystem::remove(release + "/fell.dll") && std::filesystem::remove(release + "/notes.txt") &&
                std::filesystem::remove(release + "/stood.dll"));
    EXPECT_EQ(Run({"--check", release, shipped}).exit_status, 0) << "the release passes";
}

TEST_P(Tree, JsonGivesOneObjectAFile) {
    ASSERT_TRUE(Put(source(), "app.dll", Pe32({1, 2, 0, 0}), kEarlier));
    ASSERT_TRUE(Put(target(), "app.dll", Pe32({1, 1, 0, 0}), kLater));
    ASSERT_TRUE(Put(source(), "new.txt", Text("x"), kLater));
    // The order of the two runs matters: the plan writes nothing, so the second run meets the same
    // trees. After --add the files would be equal and present on both sides.
    EXPECT_EQ(Run({"--json", source(), target()}).standard_output,
              Lines({
                  R"({"path":"app.dll","answer":1,"rule":"file-version","done":"planned"})",
                  R"({"path":"new.txt","only_in":"source","done":"only-in-source"})",
              }));
    // --add replaces older files as well, so app.dll is "copied" and new.txt "added". A row for a
    // file of one side has "only_in" in place of "answer" and "rule".
    EXPECT_EQ(Run({"--json", "--add", source(), target()}).standard_output,
              Lines({
                  R"({"path":"app.dll","answer":1,"rule":"file-version","done":"copied"})",
                  R"({"path":"new.txt","only_in":"source","done":"added"})",
              }));
}

TEST_P(Tree, BadCommandLinesAndTreesAreUsageErrors) {
    // The folder has to exist, so that the rows with it fail for being nested and not for a
    // missing root, which gives status 4.
    std::filesystem::create_directory(source() + "/inner");
    // Nesting is tried both ways, SOURCE around TARGET and TARGET around SOURCE, since a check of
    // one direction would miss the other.
    const struct {
        std::vector<std::string> arguments;
        std::string problem;
    } rows[] = {
        {.arguments = {}, .problem = "no SOURCE and TARGET"},
        {.arguments = {source()}, .problem = "two folders, SOURCE and TARGET, are needed"},
        {.arguments = {source(), target(), dir_.Path()}, .problem = "two folders, SOURCE and TARGET, are needed"},
        {.arguments = {"--check", "--copy", source(), target()},
         .problem = "--check writes nothing, and takes no --copy or --add"},
        {.arguments = {source(), source()},
         .problem = "SOURCE and TARGET are the same folder, or one is inside the other"},
        {.arguments = {source(), source() + "/inner"},
         .problem = "SOURCE and TARGET are the same folder, or one is inside the other"},
        {.arguments = {source() + "/inner", source()},
         .problem = "SOURCE and TARGET are the same folder, or one is inside the other"},
    };
    for (const auto& row : rows) {
        const CommandOutcome outcome = Run(row.arguments);
        EXPECT_EQ(outcome.exit_status, 5) << row.problem;
        // The whole of standard error is compared: the problem first, then the usage line, and
        // nothing else.
        EXPECT_EQ(outcome.standard_error,
                  InTextMode("quorsel-tree: " + row.problem +
                             "\nUsage: quorsel-tree [--copy | --add | --check] [--json] SOURCE TARGET  (--help tells "
                             "more)\n"));
        EXPECT_EQ(outcome.standard_output, "");
    }
}

TEST_P(Tree, AMissingOrFileRootIsReportedWithTheSystemsText) {
    // Put beside the two roots, to be named as a root itself in the last row.
    ASSERT_TRUE(Put(dir_.Path(), "file", Text("x"), kLater));
    // Each row has one bad root and one good one, and the message must name the bad one. A file
    // given as a root is ERROR_DIRECTORY, not a missing file.
    const struct {
        std::string source;
        std::string target;
        std::string named;
        unsigned long code;
    } rows[] = {
        {.source = dir_.File("missing"),
         .target = target(),
         .named = dir_.File("missing"),
         .code = ERROR_FILE_NOT_FOUND},
        {.source = source(),
         .target = dir_.File("missing"),
         .named = dir_.File("missing"),
         .code = ERROR_FILE_NOT_FOUND},
        {.source = dir_.File("file"), .target = target(), .named = dir_.File("file"), .code = ERROR_DIRECTORY},
    };
    for (const auto& row : rows) {
        const CommandOutcome outcome = Run({row.source, row.target});
        // The command line is well formed here, so the status is 4 and not the 5 of a usage error.
        EXPECT_EQ(outcome.exit_status, 4) << row.named;
        // The wording of a system error depends on the build, so the expected text is asked for by
        // code and build.
        EXPECT_EQ(outcome.standard_error, InTextMode("quorsel-tree: " + row.named + ": " +
                                                     quorsel::testing::SystemText(GetParam(), row.code) + "\n"));
    }
}

TEST_P(Tree, LinksToFoldersInEitherTreeAreNeitherFollowedNorWrittenThrough) {
    const std::string outside = dir_.File("outside");
    ASSERT_TRUE(Put(outside, "inner.dll", Pe32({1, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(Put(source(), "linked/inner.dll", Pe32({9, 0, 0, 0}), kLater));
    std::filesystem::create_directory_symlink(outside, target() + "/linked");
    // The link on the other side: if it were followed, --add would bring the outside folder's
    // files into TARGET.
    std::filesystem::create_directory_symlink(outside, source() + "/elsewhere");
    ASSERT_TRUE(Put(source(), "plain.dll", Pe32({2, 0, 0, 0}), kLater));
    ASSERT_TRUE(Put(target(), "plain.dll", Pe32({1, 0, 0, 0}), kEarlier));
    const auto outside_before = quorsel::testing::SnapshotDirectory(outside);

    const CommandOutcome outcome = Run({"--add", source(), target()});
    // A linked folder gets one row of its own and nothing for what lies below it, so
    // linked/inner.dll does not appear. plain.dll shows that the walk goes on after the links.
    EXPECT_EQ(outcome.standard_output, Lines({"link elsewhere", "link linked", "1 version copied plain.dll"}));
    // The status is 4 although plain.dll was copied: a link that was passed over counts as an
    // entry not done.
    EXPECT_EQ(outcome.exit_status, 4);
    EXPECT_EQ(quorsel::testing::SnapshotDirectory(outside), outside_before);
    EXPECT_FALSE(std::filesystem::exists(target() + "/elsewhere"));
}

TEST_P(Tree, LinksToFilesInEitherTreeAreNeitherFollowedNorWrittenThrough) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "Wine shows a symbolic link to a file as the file itself, not as a reparse point";
    }
    const std::string outside = dir_.File("outside");
    ASSERT_TRUE(Put(outside, "secret.dll", Pe32({1, 0, 0, 0}), kEarlier));
    ASSERT_TRUE(Put(source(), "app.dll", Pe32({9, 0, 0, 0}), kLater));
    std::filesystem::create_symlink(outside + "/secret.dll", target() + "/app.dll");
    std::filesystem::create_symlink(outside + "/secret.dll", source() + "/lib.dll");
    ASSERT_TRUE(Put(target(), "lib.dll", Pe32({0, 1, 0, 0}), kEarlier));
    const auto outside_before = quorsel::testing::SnapshotDirectory(outside);
    // Needed beside the outside snapshot: a copy that replaced the link itself with a file would
    // leave the outside folder as it was, and show here alone.
    const auto target_before = quorsel::testing::SnapshotDirectory(target());

    const CommandOutcome outcome = Run({"--add", source(), target()});
    EXPECT_EQ(outcome.standard_output, Lines({"link app.dll", "link lib.dll"}));
    EXPECT_EQ(outcome.exit_status, 4);
    EXPECT_EQ(quorsel::testing::SnapshotDirectory(outside), outside_before);
    EXPECT_EQ(quorsel::testing::SnapshotDirectory(target()), target_before);
}

TEST_P(Tree, AFileWhereTheOtherTreeHasAFolderIsReportedAndTheRestDone) {
    ASSERT_TRUE(Put(source(), "file-here", Text("x"), kLater));
    // The two clashes mirror each other: a file in SOURCE against a folder in TARGET, then the
    // reverse.
    std::filesystem::create_directory(target() + "/file-here");
    ASSERT_TRUE(Put(target(), "folder-here", Text("x"), kLater));
    ASSERT_TRUE(Put(source(), "folder-here/inner.txt", Text("x"), kLater));
    // This name sorts after both clashes, so its row proves that the walk went on past them.
    ASSERT_TRUE(Put(source(), "z.txt", Text("new"), kLater));
    ASSERT_TRUE(Put(target(), "z.txt", Text("old"), kEarlier));
    const CommandOutcome outcome = Run({"--copy", source(), target()});
    EXPECT_EQ(outcome.standard_output,
              Lines({"not-a-file file-here", "not-a-file folder-here", "1 time copied z.txt"}));
    EXPECT_EQ(outcome.exit_status, 4);
}

TEST_P(Tree, APipeInSourceIsNotRead) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "a pipe is a Linux file; Windows has none in a folder";
    }
    // Opening a pipe to read it waits until something opens it for writing. Nothing does so here,
    // so a program that tried would hang instead of printing its row.
    ASSERT_EQ(::mkfifo((source() + "/pipe").c_str(), 0644), 0);
    // Gives the pipe a counterpart; without one, --copy would have no pair to decide and no reason
    // to touch the pipe.
    ASSERT_TRUE(Put(target(), "pipe", Text("x"), kEarlier));
    const CommandOutcome outcome = Run({"--copy", source(), target()});
    EXPECT_EQ(outcome.standard_output, Lines({"not-a-file pipe"}));
    EXPECT_EQ(outcome.exit_status, 4);
}

TEST_P(Tree, AnUnreadableFolderIsReportedWithTheSystemsTextAndTheRestDone) {
    // Permission bits do not hold root back, so the folder would be read and no error row would
    // come.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every folder, whatever its permissions";
    }
    ASSERT_TRUE(Put(source(), "locked/inner.txt", Text("x"), kLater));
    // With the folder on both sides there is a pair to descend into, so the error can come only
    // from reading SOURCE's.
    std::filesystem::create_directory(target() + "/locked");
    ASSERT_TRUE(Put(source(), "z.txt", Text("new"), kLater));
    ASSERT_TRUE(Put(target(), "z.txt", Text("old"), kEarlier));
    // Comes after the file has been put inside, since a folder of mode 0 takes no new entries.
    ASSERT_EQ(::chmod((source() + "/locked").c_str(), 0), 0);
    // The permissions are given back straight after the run and before the expectations, as the
    // folder cannot be listed or emptied without them.
    const CommandOutcome outcome = Run({"--copy", source(), target()});
    ::chmod((source() + "/locked").c_str(), 0755);
    EXPECT_EQ(outcome.standard_output,
              Lines({"error locked: " + quorsel::testing::SystemText(GetParam(), ERROR_ACCESS_DENIED),
                     "1 time copied z.txt"}));
    EXPECT_EQ(outcome.exit_status, 4);
}

TEST_P(Tree, AProgressLineGoesToATerminalAloneAndIsErasedBeforeEachLine) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "Wine gives a Windows program a terminal as a console of its own";
    }
    ASSERT_TRUE(Put(source(), "a.txt", Text("new"), kLater));
    ASSERT_TRUE(Put(target(), "a.txt", Text("old"), kEarlier));
    ASSERT_TRUE(Put(source(), "b.txt", Text("new"), kLater));
    const quorsel::testing::RawTerminal terminal;
    ASSERT_TRUE(terminal.IsOpen());
    quorsel::testing::RunOptions options;
    // Standard error alone goes to the terminal; standard output stays captured, so the rows can
    // be checked to be free of progress text.
    options.standard_error_file = terminal.Path();
    const CommandOutcome outcome = quorsel::testing::RunTreeBuild(GetParam(), {source(), target()}, options);
    EXPECT_EQ(outcome.standard_output, Lines({"1 time a.txt", "only-in-source b.txt"}));
    const std::string shown = terminal.ReadAvailable();
    // After the first file's line, the progress; erased before the second's; shown again; erased
    // before the summary.
    const std::string first = "quorsel-tree: 1 of 2 files, ";
    // The search starts with the carriage return, because the progress line is drawn from the
    // start of the terminal's line.
    const std::size_t at = shown.find("\r" + first);
    ASSERT_NE(at, std::string::npos) << shown;
    // The rate varies from run to run, so the end of the line is found by the words after it and
    // the figure itself is not compared.
    const std::size_t rate_end = shown.find(" a second", at);
    ASSERT_NE(rate_end, std::string::npos) << shown;
    // " a second" is 9 characters long and the text starts one past the carriage return. With at 0
    // and rate_end 40 this takes 40 + 9 - 0 - 1 = 48 characters, from 1 to 48, and the erasure
    // must begin at 49.
    const std::string first_line = shown.substr(at + 1, rate_end + 9 - at - 1);
    // Erasing is a carriage return, as many spaces as the line was long, and another carriage
    // return, hence the 2 added to the length. Fewer spaces would leave the tail of the progress
    // behind the next row.
    EXPECT_EQ(shown.substr(rate_end + 9, first_line.size() + 2),
              std::string("\r") + std::string(first_line.size(), ' ') + "\r");
    // Shown again after the second file's line, its figures as they were within a tenth of a second.
    EXPECT_NE(shown.find(" of 2 files, ", rate_end), std::string::npos) << shown;
    // The leading carriage return is the end of the last erasure, so no progress text stands
    // before the summary on its line.
    EXPECT_TRUE(shown.ends_with("\rquorsel-tree: 1 compared, 1 only in SOURCE\r\n")) << shown;
}

TEST_P(Tree, NamesArePairedAsTheSystemMatchesThem) {
    // On Windows, names that differ in case alone name one file; on Linux, two.
    ASSERT_TRUE(Put(source(), "App.dll", Pe32({1, 2, 0, 0}), kEarlier));
    ASSERT_TRUE(Put(target(), "app.dll", Pe32({1, 1, 0, 0}), kLater));
    ASSERT_TRUE(Put(source(), "Bin/New.dll", Pe32({1, 0, 0, 0}), kLater));
    // SOURCE has Bin and TARGET has bin, so the folders have to be matched like the files: on
    // Windows New.dll goes into the existing bin, on Linux a second folder is made.
    std::filesystem::create_directory(target() + "/bin");
    const bool on_windows = GetParam() != Build::Linux;
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> windows_lines;
        std::vector<std::string> linux_lines;
    } rows[] = {
        {.options = {},
         .windows_lines = {"1 version App.dll", "only-in-source Bin/New.dll"},
         .linux_lines = {"only-in-source App.dll", "only-in-source Bin/New.dll"}},
        {.options = {"--copy"},
         .windows_lines = {"1 version copied App.dll", "only-in-source Bin/New.dll"},
         .linux_lines = {"only-in-source App.dll", "only-in-source Bin/New.dll"}},
        {.options = {"--add"},
         .windows_lines = {"3 version kept App.dll", "added Bin/New.dll"},
         .linux_lines = {"added App.dll", "added Bin/New.dll"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {source(), target()});
        const CommandOutcome outcome = Run(arguments);
        // The number of options is 0 for the plan and 1 for the other two rows.
        EXPECT_EQ(outcome.standard_output, Lines(on_windows ? row.windows_lines : row.linux_lines))
            << row.options.size();
        EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    }
    // Each tree's file keeps its own name: TARGET's was copied over, or a second one added beside it.
    const std::vector<std::string> target_files =
        on_windows ? std::vector<std::string>{"app.dll", "bin", "bin/New.dll"}
                   : std::vector<std::string>{"App.dll", "Bin", "Bin/New.dll", "app.dll", "bin"};
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target())) {
        found.push_back(std::filesystem::relative(entry.path(), target()).generic_string());
    }
    // The iterator's order is unspecified, so the names are sorted before they are compared.
    // Capitals come before small letters, which puts App.dll and Bin first in the Linux list.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, target_files);
    EXPECT_EQ(quorsel::testing::ReadBytes(target() + "/app.dll"),
              BytesOf(Pe32(on_windows ? VersionParts{1, 2, 0, 0} : VersionParts{1, 1, 0, 0})));
}

TEST_P(Tree, NamesThatDifferInCaseAloneAreTwoEntriesOnLinux) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "Windows takes names that differ in case alone for one file";
    }
    ASSERT_TRUE(Put(source(), "App.dll", Pe32({1, 2, 0, 0}), kEarlier));
    ASSERT_TRUE(Put(source(), "app.dll", Pe32({1, 3, 0, 0}), kEarlier));
    ASSERT_TRUE(Put(target(), "app.dll", Pe32({1, 1, 0, 0}), kLater));
    const CommandOutcome outcome = Run({"--add", source(), target()});
    EXPECT_EQ(outcome.standard_output, Lines({"added App.dll", "1 version copied app.dll"}));
    EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    EXPECT_EQ(quorsel::testing::ReadBytes(target() + "/App.dll"), BytesOf(Pe32({1, 2, 0, 0})));
    EXPECT_EQ(quorsel::testing::ReadBytes(target() + "/app.dll"), BytesOf(Pe32({1, 3, 0, 0})));
}

TEST_P(Tree, NamesThatWindowsCannotHoldAreStillOneLineEachAndCopied) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "Wine shows a Linux name that Windows cannot hold under another name";
    }
    // The first name holds a single backslash; the doubled one is C++ spelling. TARGET is empty,
    // so all four are added.
    for (const std::string name : {"back\\slash.dll", "colon:star*.dll", "CON.dll", "dot."}) {
        ASSERT_TRUE(Put(source(), name, Text("x"), kLater));
    }
    const CommandOutcome outcome = Run({"--add", source(), target()});
    // A backslash in a name is shown doubled, which keeps it apart from the escapes for control
    // characters. The file on disk keeps the single one, as the last expectation shows.
    EXPECT_EQ(outcome.standard_output,
              Lines({"added CON.dll", "added back\\\\slash.dll", "added colon:star*.dll", "added dot."}));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_TRUE(std::filesystem::exists(target() + "/back\\slash.dll"));
}

TEST_P(Tree, NamesAreShownByTheRuleForUntrustedText) {
    if (GetParam() != Build::Linux) {
        GTEST_SKIP() << "Wine hands a name with a control character to a program under another name";
    }
    // A line feed and the start of a terminal colour sequence: printed raw, the first would split
    // the row and the second would recolour the terminal.
    ASSERT_TRUE(Put(source(), "line\nend\x1b[31m.dll", Text("x"), kLater));
    // Printed raw, the part after the line feed would look like a row of its own that reports a
    // copy. The byte 0xff cannot occur in UTF-8 and must be shown as an escape too.
    ASSERT_TRUE(Put(source(), std::string("forged\n1 version copied \xff.dll"), Text("x"), kLater));
    ASSERT_TRUE(Put(source(), std::string("real\nbreak.dll"), Text("x"), kLater));
    const CommandOutcome outcome = Run({source(), target()});
    // Three entries give three lines: line feeds come out as a backslash and an n, the other two
    // bytes as \x and two hex digits.
    EXPECT_EQ(outcome.standard_output, Lines({
                                           "only-in-source forged\\n1 version copied \\xff.dll",
                                           "only-in-source line\\nend\\x1b[31m.dll",
                                           "only-in-source real\\nbreak.dll",
                                       }));
}

}  // namespace
