// Windows programs that the tests of quorsel.exe's copy run beside it under Wine: another program
// that holds a file, and quorsel.exe run by a user other than root.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_builds.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quorsel::testing {

// Another Windows program that holds a file (tests/windows/hold_file_main.cpp, or a program that
// holds itself by running) from its start until it goes out of scope.
class HeldFile {
public:
    HeldFile(const std::string& program, const std::string& action, const std::string& path);
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    // Whether the program holds the file now; it waits a minute at most.
    ::testing::AssertionResult Holding() const;

private:
    TempDir signals_;  // apart from the held file's directory, which rows compare before and after
    std::string ready_;
    std::string release_;
    std::atomic<bool> ended_{false};
    CommandOutcome outcome_;
    std::thread thread_;
};

// The Windows programs run by a user other than root, for whom Wine keeps the read-only
// attribute and directory permissions: the test's own user where it is not root; else nobody,
// in a Wine prefix of nobody's own (Wine uses no other user's), which runs only when asked.
class AnotherWindowsUser {
public:
    AnotherWindowsUser();
    AnotherWindowsUser(const AnotherWindowsUser&) = delete;
    AnotherWindowsUser& operator=(const AnotherWindowsUser&) = delete;
    ~AnotherWindowsUser();

    // Why this user cannot run the programs here, or empty.
    [[nodiscard]] const std::string& Missing() const { return missing_; }

    // Gives path to the user, as the owner of a file that the user writes.
    ::testing::AssertionResult Own(const std::string& path) const;

    // Runs the build's quorsel.exe with arguments as this user.
    CommandOutcome Run(Build build, const std::vector<std::string>& arguments) const;

private:
    [[nodiscard]] std::string State() const { return state_dir_.File("wine-prefix.state"); }
    [[nodiscard]] RunOptions Options() const;

    TempDir state_dir_;
    std::optional<RunAs> user_;
    std::string missing_;
    bool ready_ = false;
};

}  // namespace quorsel::testing
