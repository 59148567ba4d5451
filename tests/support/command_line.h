// The command-line table's harness: each build of quorsel (the Linux command, and the Windows
// programs under Wine) as the parameter of one fixture, run on the same files, its exit status
// and the exact bytes it writes. Its instantiation over this program's builds is
// command_line.cpp, linked once into each program of the table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "tests/support/command_builds.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"

namespace quorsel::testing {

// A file with no version resource: a DLL whose only resource is a manifest.
inline ImageSpec UnversionedDll() {
    ImageSpec spec;
    spec.resources.push_back(OtherResource(kResourceTypeManifest, 1, Bytes(40, std::byte{'x'})));
    return spec;
}

// The same table for every build: one of them, as the test's parameter. No file is named like
// one of Wine's built-in DLLs (version.dll, msvcp140.dll, ...): Wine answers for its own.
class CommandLine : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        if (const std::string missing = MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
    }

    static void ExpectOutcome(const std::vector<std::string>& arguments, int exit_status, const std::string& output) {
        const CommandOutcome outcome = RunBuild(GetParam(), arguments);
        EXPECT_EQ(outcome.exit_status, exit_status);
        EXPECT_EQ(outcome.standard_output, output);
        EXPECT_EQ(outcome.standard_error, "");
    }

    // The text of the system that the build runs on: on Windows the texts are the system's own.
    static std::string ErrorText(DWORD code) { return ErrorOutput(GetParam(), code); }

    // The second file cannot be replaced: one error text, exit status 0, and nothing changed.
    static void ExpectCopyRefused(const std::string& second) {
        const std::string directory = std::filesystem::path(second).parent_path().string();
        const std::string newer = directory + "/new.dll";
        ASSERT_TRUE(WriteImageFile(newer, VersionedDll({2, 0, 0, 0}), kLater));
        const auto before = SnapshotDirectory(directory);
        ExpectOutcome({newer, second, "/copy"}, 0, ErrorText(ERROR_ACCESS_DENIED));
        EXPECT_EQ(SnapshotDirectory(directory), before);
    }
};

}  // namespace quorsel::testing
