// The command line end to end on the Windows programs themselves: each build of quorsel reads
// their version resources, the project's version; registered where this build makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/command_line.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::BuildExecutable;
using quorsel::testing::CommandLine;
using quorsel::testing::ReadBytes;
using quorsel::testing::SetLastWriteTime;
using quorsel::testing::TempDir;
using quorsel::testing::VersionedDll;
using quorsel::testing::VersionParts;
using quorsel::testing::WriteBytes;
using quorsel::testing::WriteImageFile;

using quorsel::testing::kEarlier;
using quorsel::testing::kLater;

// Each build reads the version resource of each Windows program: the project's version.
TEST_P(CommandLine, ReadsTheVersionOfTheWindowsPrograms) {
    constexpr VersionParts kProjectVersion{QUORSEL_FILE_VERSION};
    VersionParts below = kProjectVersion;
    VersionParts above = kProjectVersion;
    above[3] = static_cast<std::uint16_t>(above[3] + 1);
    for (auto part = below.rbegin(); part != below.rend(); ++part) {
        if (*part != 0) {
            --*part;
            break;
        }
    }
    ASSERT_NE(below, kProjectVersion) << "version 0.0.0.0 has nothing below it";
    TempDir dir;
    const std::string same = dir.File("same.dll");
    const std::string older = dir.File("older.dll");
    const std::string newer = dir.File("newer.dll");
    // The last-write times say otherwise, and must not matter.
    ASSERT_TRUE(WriteImageFile(same, VersionedDll(kProjectVersion), kEarlier));
    ASSERT_TRUE(WriteImageFile(older, VersionedDll(below), kLater + 100));
    ASSERT_TRUE(WriteImageFile(newer, VersionedDll(above), kEarlier));
    std::vector<std::string> programs;
    for (const Build windows : {Build::WindowsX86, Build::WindowsX64}) {
        if (const std::string program = BuildExecutable(windows); std::filesystem::exists(program)) {
            programs.push_back(program);
        }
    }
    if (programs.empty()) {
        GTEST_SKIP() << "no Windows program is built here";
    }
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        ExpectOutcome({program, same}, 3, "");
        ExpectOutcome({program, older}, 1, "");
        ExpectOutcome({program, newer}, 2, "");
    }
    // Two Windows programs, or two copies of the one built, each its own file with its own
    // last-write time: only their versions can make them the same.
    std::vector<std::string> copies;
    for (std::size_t index = 0; index < std::max<std::size_t>(programs.size(), 2); ++index) {
        copies.push_back(dir.File("program-" + std::to_string(index) + ".exe"));
        ASSERT_TRUE(WriteBytes(copies.back(), ReadBytes(programs[index % programs.size()])));
        ASSERT_TRUE(SetLastWriteTime(copies.back(), kEarlier + static_cast<std::int64_t>(1000 * index)));
    }
    ExpectOutcome({copies.front(), copies.back()}, 3, "");
    ExpectOutcome({copies.back(), copies.front()}, 3, "");
}

}  // namespace
