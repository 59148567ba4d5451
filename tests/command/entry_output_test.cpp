// The command line end to end, what it writes: each build of quorsel prints its usage for fewer
// than two paths and one error text for a missing file, and a write of its output that fails
// changes nothing of its answer.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_line.h"
#include "tests/support/command_outputs.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::CommandLine;
using quorsel::testing::ReadBytes;
using quorsel::testing::RunBuild;
using quorsel::testing::TempDir;
using quorsel::testing::VersionedDll;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

using quorsel::testing::kEarlier;
using quorsel::testing::kUsageOutput;

TEST_P(CommandLine, FewerThanTwoPathsPrintTheUsage) {
    ExpectOutcome({}, 0, kUsageOutput);
    // A single path is not even looked at.
    ExpectOutcome({"/no/such/file"}, 0, kUsageOutput);
    ExpectOutcome({""}, 0, kUsageOutput);
}

TEST_P(CommandLine, MissingFilesAreReportedOnceAsNotFound) {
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
        {.name = "neither exists", .arguments = {missing, dir.File("also-missing.dll")}},
        {.name = "file1 missing", .arguments = {missing, present}},
        {.name = "file2 missing", .arguments = {present, missing}},
        {.name = "file2 missing with a copy request", .arguments = {present, missing, "/copy"}},
        // Whatever the reason, the text is that of a file not found.
        {.name = "path below a file", .arguments = {below_a_file, present}},
        {.name = "symbolic link loop", .arguments = {present, looping}},
        {.name = "empty path", .arguments = {"", present}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ExpectOutcome(test.arguments, 0, ErrorText(ERROR_FILE_NOT_FOUND));
    }
}

TEST_P(CommandLine, AFailedWriteOfTheOutputChangesNothing) {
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
    struct Case {
        const char* name;
        quorsel::testing::RunOptions options;
    };
    std::vector<Case> cases = {
        {.name = "full disk", .options = full_disk},
        {.name = "closed pipe", .options = closed_pipe},
        {.name = "no standard output", .options = no_output},
    };
    // A file-size limit is the Unix process's, with no Windows counterpart: under Wine its signal
    // reaches Wine's own loader, which the 32-bit one leaves to end the process.
    if (GetParam() == Build::Linux) {
        cases.push_back({.name = "a log at the file-size limit", .options = log_at_limit});
    }
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {missing, missing}}) {
            const auto outcome = RunBuild(GetParam(), arguments, test.options);
            EXPECT_EQ(outcome.signal, 0);
            EXPECT_EQ(outcome.exit_status, 0);
            EXPECT_EQ(outcome.standard_error, "");
        }
    }
    EXPECT_EQ(quorsel::testing::ReadBytes(log), quorsel::testing::Pattern(kLogBytes, 1));
}

}  // namespace
