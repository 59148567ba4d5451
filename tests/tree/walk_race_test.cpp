// The walk at the points where a race would bite, reached through its table of services: a
// folder renamed and its name taken by a link after it was held, a file replaced by a link or a
// folder after it was listed. Whatever is done between two calls, nothing is written outside
// TARGET and nothing in it is lost.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/quorsel_services.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/standard_output_capture.h"
#include "tests/support/temp_dir.h"
#include "tree/services.h"
#include "tree/tree.h"

namespace {

using quorsel::testing::kEarlier;
using quorsel::testing::kLater;
using quorsel::testing::TempDir;

// The walk's services as they were, put back when the row ends.
class ChangedServices {
public:
    // Copies the whole table, so a test may change several services and needs no code to put them
    // back.
    ChangedServices() : saved_(Services()) {}
    // A copy would put the table back a second time, at a moment that nobody chose.
    ChangedServices(const ChangedServices&) = delete;
    ChangedServices& operator=(const ChangedServices&) = delete;
    // Runs when the fixture is destroyed, also after an ASSERT has ended the test early. The
    // replaced services refer to locals of the test's body, so none of them may stay in the table
    // for a later test.
    ~ChangedServices() { Services() = saved_; }

private:
    TreeServices saved_;
};

struct Outcome {
    // Stays -1 unless RunTree has run and returned.
    int status = -1;
    std::string output;
};

// Runs the program's code inside the test process, which is what lets replaced services take
// effect. The arguments are taken by value because argv needs pointers to characters that may be
// written.
Outcome RunTreeHere(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "quorsel-tree");
    std::vector<char*> argv;
    argv.reserve(arguments.size());
    // The pointers are taken after the program's name has been inserted, since the insertion can
    // move the strings.
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    Outcome outcome;
    outcome.output = quorsel::testing::CaptureStandardOutput(
        [&] { outcome.status = RunTree(static_cast<int>(argv.size()), argv.data()); });
    return outcome;
}

class WalkRace : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string folder : {"source/sub", "target/sub", "outside"}) {
            std::filesystem::create_directories(dir_.File(folder));
        }
        ASSERT_TRUE(quorsel::testing::WriteImageFile(dir_.File("source/sub/app.dll"),
                                                     quorsel::testing::VersionedDll({2, 0, 0, 0}), kLater));
        ASSERT_TRUE(quorsel::testing::WriteImageFile(dir_.File("target/sub/app.dll"),
                                                     quorsel::testing::VersionedDll({1, 0, 0, 0}), kEarlier));
        // The same version as TARGET's file, so a link to this one looks just as much in need of a
        // copy, and a walk that followed it would write here.
        ASSERT_TRUE(quorsel::testing::WriteImageFile(dir_.File("outside/app.dll"),
                                                     quorsel::testing::VersionedDll({1, 0, 0, 0}), kEarlier));
        outside_before_ = quorsel::testing::SnapshotDirectory(dir_.File("outside"));
    }

    void ExpectOutsideUntouched() const {
        EXPECT_EQ(quorsel::testing::SnapshotDirectory(dir_.File("outside")), outside_before_);
    }

    TempDir dir_;
    quorsel::testing::DirectorySnapshot outside_before_;
    // Declared last and so destroyed first: the services are back in place before the directory
    // goes.
    ChangedServices changed_;
};

TEST_F(WalkRace, TargetFolderRenamedAndReplacedByALinkAfterItWasHeldIsStillTheOneWritten) {
    // Lets the swap happen once, and shows at the end that it happened at all; without that check
    // the test would pass even if the hook had not matched.
    bool swapped = false;
    Services().hold_subdirectory = [&](const HeldDirectory& parent, std::string_view name, HeldDirectory* held) {
        // The real call comes first, so the swap falls just after the folder is held. Earlier, the
        // walk would simply have met a link.
        const DWORD error = HoldSubdirectory(parent, name, held);
        // Once TARGET's sub is held, it is renamed and its name taken by a link to a folder outside.
        if (!swapped && error == ERROR_SUCCESS &&
            std::filesystem::equivalent(held->EntryPath("."), dir_.File("target/sub"))) {
            // The held folder now has the name "moved", while the path target/sub leads outside. A
            // copy that went by the path would write to outside/app.dll.
            std::filesystem::rename(dir_.File("target/sub"), dir_.File("target/moved"));
            std::filesystem::create_directory_symlink(dir_.File("outside"), dir_.File("target/sub"));
            swapped = true;
        }
        return error;
    };
    const Outcome outcome = RunTreeHere({"--copy", dir_.File("source"), dir_.File("target")});
    EXPECT_EQ(outcome.output, "1 version copied sub/app.dll\r\n");
    EXPECT_EQ(outcome.status, kAllDone);
    EXPECT_TRUE(swapped);
    ExpectOutsideUntouched();
    // The new bytes are in the renamed folder, so the copy went to the folder that was held and
    // not to whatever has its name now.
    EXPECT_EQ(quorsel::testing::ReadBytes(dir_.File("target/moved/app.dll")),
              quorsel::testing::ReadBytes(dir_.File("source/sub/app.dll")));
}

TEST_F(WalkRace, TargetFileReplacedByALinkOutsideBeforeItsCopyIsRefused) {
    // The walk calls this once it has decided on the copy, so the swap falls between the decision
    // and the write.
    Services().copy_file_replacing = [&](LPCSTR source, LPCSTR target, const FileIdentity* replaced) {
        std::filesystem::remove(dir_.File("target/sub/app.dll"));
        std::filesystem::create_symlink(dir_.File("outside/app.dll"), dir_.File("target/sub/app.dll"));
        // The identity of the file to be replaced is passed on unchanged. What now stands at the
        // target is a link to another file, and the copy is refused.
        return CopyOverUnchangedFile(source, target, replaced);
    };
    const Outcome outcome = RunTreeHere({"--copy", dir_.File("source"), dir_.File("target")});
    EXPECT_EQ(outcome.output, "1 version refused sub/app.dll: The file is being used by another process.\r\n");
    EXPECT_EQ(outcome.status, kFileFailed);
    ExpectOutsideUntouched();
}

TEST_F(WalkRace, SourceFileReplacedByAFolderAfterItWasListedIsRefusedAndTheTargetKept) {
    const auto target_before = quorsel::testing::SnapshotDirectory(dir_.File("target"));
    Services().list_directory = [&](const HeldDirectory& directory, std::vector<Entry>* entries) {
        // The list is made before the swap, so it still has app.dll as a file.
        const DWORD error = ListDirectory(directory, entries);
        // The first condition makes the swap happen once, as the name is a folder afterwards. The
        // second passes over folders without an app.dll, and the comparison after it tells
        // SOURCE's sub from TARGET's.
        if (std::filesystem::is_regular_file(dir_.File("source/sub/app.dll")) &&
            std::filesystem::exists(directory.EntryPath("app.dll")) &&
            std::filesystem::equivalent(directory.EntryPath("app.dll"), dir_.File("source/sub/app.dll"))) {
            std::filesystem::remove(dir_.File("source/sub/app.dll"));
            std::filesystem::create_directory(dir_.File("source/sub/app.dll"));
        }
        return error;
    };
    const Outcome outcome = RunTreeHere({"--copy", dir_.File("source"), dir_.File("target")});
    EXPECT_EQ(outcome.status, kFileFailed) << outcome.output;
    // The folder has no version, so the times decide, and the copy refuses a folder for a file.
    EXPECT_EQ(outcome.output, "1 time refused sub/app.dll: Access is denied.\r\n");
    // A refused copy must leave the old file whole, neither removed nor emptied.
    EXPECT_EQ(quorsel::testing::SnapshotDirectory(dir_.File("target")), target_before);
}

TEST_F(WalkRace, CheckGivesTheSystemsReasonForAFileRemovedAfterItWasDecided) {
    Services().decide_newer = [&](LPCSTR source, LPCSTR target, CompareRule* rule, DWORD* error) {
        // The answer is reached while the file still exists; the removal then makes the later
        // reading of its bytes fail.
        const CompareResult answer = DecideNewer(source, target, rule, error);
        std::filesystem::remove(dir_.File("source/sub/app.dll"));
        return answer;
    };
    const Outcome outcome = RunTreeHere({"--check", dir_.File("source"), dir_.File("target")});
    // The row begins with 0 and not with the 1 that was decided, so a file that could not be
    // checked does not look like one with an answer.
    EXPECT_EQ(outcome.output, "0 error sub/app.dll: The system cannot find the file specified.\r\n");
    EXPECT_EQ(outcome.status, kFileFailed);
}

TEST_F(WalkRace, AnInterruptionDuringACopyEndsTheWalkAfterThatFile) {
    // A second file in need of a copy, with a name that sorts after app.dll, so the interruption
    // comes before its turn.
    ASSERT_TRUE(quorsel::testing::WriteImageFile(dir_.File("source/sub/later.dll"),
                                                 quorsel::testing::VersionedDll({2, 0, 0, 0}), kLater));
    ASSERT_TRUE(quorsel::testing::WriteImageFile(dir_.File("target/sub/later.dll"),
                                                 quorsel::testing::VersionedDll({1, 0, 0, 0}), kEarlier));
    // One thread, so that the second copy is not already in hand when the first is interrupted.
    Services().worker_count = 1;
    // The signal is raised inside the first copy's call, before any bytes are written. RunTree has
    // to be handling it by then, since the default action would end the test process.
    Services().copy_file_replacing = [](LPCSTR source, LPCSTR target, const FileIdentity* replaced) {
        ::raise(SIGINT);
        return CopyOverUnchangedFile(source, target, replaced);
    };
    const Outcome outcome = RunTreeHere({"--copy", dir_.File("source"), dir_.File("target")});
    // The copy in hand is finished and reported, and later.dll gets no row at all.
    EXPECT_EQ(outcome.output, "1 version copied sub/app.dll\r\n");
    EXPECT_EQ(outcome.status, kInterrupted);
    EXPECT_EQ(quorsel::testing::ReadBytes(dir_.File("target/sub/later.dll")),
              quorsel::testing::BuildImage(quorsel::testing::VersionedDll({1, 0, 0, 0})));
}

}  // namespace
