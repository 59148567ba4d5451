// quorsel-tree answers as quorsel does, file for file, on a generated tree of 120 pairs (240 files):
// PE32, PE32+ and NE images, files without a version, damaged images, equal versions decided by
// time, in nested folders; the Linux programs side by side, and each Windows build's side by side
// under Wine.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/command_builds.h"
#include "tests/support/damaged_images.h"
#include "tests/support/files.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Build;
using quorsel::testing::BuildName;
using quorsel::testing::Bytes;
using quorsel::testing::TempDir;
using quorsel::testing::VersionParts;

constexpr int kPairs = 120;

// The file of one side of pair index: its kind and version turn with the index, so that every
// kind meets every other, and the versions rise, fall and stand.
Bytes SideOf(int index, int side, Build build) {
    const int kind = (side == 0 ? index : index / 5) % 5;
    const auto part = static_cast<std::uint16_t>((index / 25 + side * (index % 3)) % 3);
    const VersionParts version{1, part, 0, 0};
    switch (kind) {
        case 0:
            return quorsel::testing::BuildImage(quorsel::testing::VersionedDll(version));
        case 1:
            return quorsel::testing::BuildImage(quorsel::testing::VersionedDll(version, /*pe32_plus=*/true));
        case 2:
            return quorsel::testing::BuildNeImage(quorsel::testing::VersionedNeDll(version));
        case 3: {
            // Wine's own version library reads past the end of some damaged images, and one
            // process that reads hundreds of them, as quorsel-tree.exe does, ends or answers by
            // what lies beyond: under Wine these files have no version instead.
            if (build != Build::Linux) {
                break;
            }
            const auto& damages = quorsel::testing::Damages();
            return quorsel::testing::DamagedImage(damages[static_cast<std::size_t>(index) % damages.size()],
                                                  index % 2 == 0);
        }
        default:
            break;
    }
    return quorsel::testing::Pattern(64 + static_cast<std::size_t>(index), static_cast<unsigned>(side));
}

std::int64_t TimeOf(int index, int side) {
    // A third of the pairs written at the same time, so that equal versions and files without one
    // meet every order of times.
    return quorsel::testing::kEarlier + (index % 3 == 0 ? 0 : (side == index % 3 - 1 ? 100 : 0));
}

class SameAnswers : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        if (const std::string missing = quorsel::testing::MissingReason(GetParam()); !missing.empty()) {
            GTEST_SKIP() << BuildName(GetParam()) << " is not tested here: " << missing;
        }
        for (int index = 0; index < kPairs; ++index) {
            const std::string path = std::string("d") + std::to_string(index % 4) + "/e" + std::to_string(index % 3) +
                                     "/f" + std::to_string(index) + ".dll";
            for (int side = 0; side < 2; ++side) {
                const std::string file = dir_.File(std::string(side == 0 ? "source/" : "target/") + path);
                std::filesystem::create_directories(std::filesystem::path(file).parent_path());
                ASSERT_TRUE(quorsel::testing::WriteBytes(file, SideOf(index, side, GetParam())));
                ASSERT_TRUE(quorsel::testing::SetLastWriteTime(file, TimeOf(index, side)));
            }
            paths_.push_back(path);
        }
    }

    // quorsel-tree's answer for each path, from its plan's lines.
    std::map<std::string, int> TreeAnswers() const {
        const auto outcome = quorsel::testing::RunTreeBuild(GetParam(), {dir_.File("source"), dir_.File("target")});
        EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
        std::map<std::string, int> answers;
        std::string text = outcome.standard_output;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const std::size_t path_start = line.find(' ', 2);
            answers[line.substr(path_start + 1)] = line[0] - '0';
        }
        return answers;
    }

    // quorsel's own answer for each path: the Linux command's, or the Windows build's, every call
    // made by one batch file so that Wine starts once.
    std::map<std::string, int> QuorselAnswers() const {
        std::map<std::string, int> answers;
        if (GetParam() == Build::Linux) {
            for (const std::string& path : paths_) {
                answers[path] =
                    quorsel::testing::RunBuild(GetParam(), {dir_.File("source/" + path), dir_.File("target/" + path)})
                        .exit_status;
            }
            return answers;
        }
        std::string batch = "@echo off\r\n";
        for (const std::string& path : paths_) {
            batch += std::string("\"") + DosPath(quorsel::testing::BuildExecutable(GetParam())) + "\" \"" +
                     DosPath(dir_.File("source/" + path)) + "\" \"" + DosPath(dir_.File("target/" + path)) +
                     "\" >NUL\r\necho %ERRORLEVEL%\r\n";
        }
        Bytes bytes;
        for (const char byte : batch) {
            bytes.push_back(static_cast<std::byte>(byte));
        }
        EXPECT_TRUE(quorsel::testing::WriteBytes(dir_.File("answers.bat"), bytes));
        const auto outcome = quorsel::testing::RunWindowsProgram("cmd", {"/c", DosPath(dir_.File("answers.bat"))});
        std::size_t at = 0;
        for (const std::string& path : paths_) {
            const std::size_t end = outcome.standard_output.find('\n', at);
            const std::string_view status(outcome.standard_output.data() + at,
                                          (end == std::string::npos ? outcome.standard_output.size() : end) - at);
            int answer = -1;
            std::from_chars(status.data(), status.data() + status.size(), answer);
            // Under load cmd now and then cannot start the program (9009): that pair is asked
            // again on its own, as the other Windows rows ask.
            if (answer < 0 || answer > 3) {
                answer =
                    quorsel::testing::RunBuild(GetParam(), {dir_.File("source/" + path), dir_.File("target/" + path)})
                        .exit_status;
            }
            answers[path] = answer;
            at = end == std::string::npos ? outcome.standard_output.size() : end + 1;
        }
        return answers;
    }

    // The path as Wine's drive Z:, the whole file system, names it.
    static std::string DosPath(std::string path) {
        for (char& byte : path) {
            byte = byte == '/' ? '\\' : byte;
        }
        return "Z:" + path;
    }

    TempDir dir_;
    std::vector<std::string> paths_;
};

INSTANTIATE_TEST_SUITE_P(Builds, SameAnswers, ::testing::ValuesIn(quorsel::testing::BuildsOfThisProgram()),
                         [](const auto& info) { return BuildName(info.param); });

TEST_P(SameAnswers, EveryFileAnswersAsQuorselAnswersIt) {
    const std::map<std::string, int> expected = QuorselAnswers();
    EXPECT_EQ(TreeAnswers(), expected);
    // Every answer occurs, so that the rows cannot agree by answering alike.
    std::map<int, int> counts;
    for (const auto& [path, answer] : expected) {
        ++counts[answer];
    }
    EXPECT_GT(counts[1], 0);
    EXPECT_GT(counts[2], 0);
    EXPECT_GT(counts[3], 0);
}

}  // namespace
