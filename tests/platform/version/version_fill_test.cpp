// The fill of a version block after its size query, on a file that may change between the two:
// what the fill gives is always the file's block as it is when the fill runs, taken from the
// size query's read while the file is unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_services.h"

namespace {

using quorsel::testing::VersionParts;

// Writes versioned DLLs to a temporary directory and takes them through the three calls a program
// makes: the size query, the fill and the query for the root record. The first test changes the
// file between size and fill, the second uses one size for two files in turn, and the third
// compares the filled block byte by byte with the data in the file. Dll makes the images for the
// first two; its padding moves the resources further into the file, so a fill that relied on an
// earlier position would miss them. Fill joins the last two calls and returns their outcome.
quorsel::testing::ImageSpec Dll(VersionParts version, std::uint64_t padding = 0) {
    quorsel::testing::ImageSpec spec = quorsel::testing::VersionedDll(version);
    spec.padding_before_resources = padding;
    return spec;
}

struct FillOutcome {
    BOOL filled = FALSE;
    DWORD error = ERROR_SUCCESS;
    // Stays all zeros when the fill fails or the block has no whole record, so the files under
    // test carry versions other than 0.0.0.0.
    VersionParts version{};
};

// Fills a block of size for path and reads the file version from it.
FillOutcome Fill(const std::string& path, DWORD size) {
    FillOutcome outcome;
    std::vector<std::byte> block(size);
    outcome.filled = GetFileVersionInfoA(path.c_str(), 0, size, block.data());
    if (outcome.filled == FALSE) {
        // Fetched at once, before another call can replace the thread's last error.
        outcome.error = GetLastError();
        return outcome;
    }
    LPVOID value = nullptr;
    UINT length = 0;
    // The length comes from the block's own wValueLength and may be shorter than the structure,
    // and the copy below takes the whole structure.
    if (VerQueryValueA(block.data(), "\\", &value, &length) != FALSE && length >= sizeof(VS_FIXEDFILEINFO)) {
        VS_FIXEDFILEINFO record{};
        std::memcpy(&record, value, sizeof record);
        outcome.version = quorsel::testing::FileVersionParts(record);
    }
    return outcome;
}

// The fill gives the file's block as it is when the fill runs. It takes the block that the size
// query read, without opening the file again, only while the path names that file unchanged and
// the block is of the size the query gave (kept_block), and otherwise reads the file anew: each
// row runs once as it is and once where no file can be opened, when only a kept block fills.
TEST(VersionFill, GivesTheBlockTheFileHoldsWhenItRuns) {
    static constexpr VersionParts kFirst{1, 0, 0, 0};
    static constexpr VersionParts kSecond{2, 0, 0, 0};
    const struct {
        const char* name;
        std::function<void(const quorsel::testing::TempDir&, const std::string&)> between;
        std::string filled_path{};  // the path the fill is given, app.dll unless named
        DWORD size_change = 0;      // added to the size the query gave
        BOOL filled = FALSE;
        DWORD error = ERROR_SUCCESS;
        VersionParts version{};
        bool kept_block = false;  // whether the fill takes the size query's block
    } cases[] = {
        {.name = "nothing happens",
         .between = [](const auto&, const std::string&) {},
         .filled = TRUE,
         .version = kFirst,
         .kept_block = true},
        {.name = "the fill is given a symbolic link to the file",
         .between =
             [](const auto& dir, const std::string& path) {
                 ASSERT_EQ(::symlink(path.c_str(), dir.File("link.dll").c_str()), 0);
             },
         .filled_path = "link.dll",
         .filled = TRUE,
         .version = kFirst,
         .kept_block = true},
        {.name = "the fill asks for a block of another size",
         .between = [](const auto&, const std::string&) {},
         .size_change = 2,
         .filled = TRUE,
         .version = kFirst},
        {.name = "another file is asked about",
         .between =
             [](const auto& dir, const std::string&) {
                 const std::string other = dir.File("other.dll");
                 ASSERT_TRUE(quorsel::testing::WriteImageFile(other, Dll(kSecond)));
                 DWORD handle = 0;
                 EXPECT_NE(GetFileVersionInfoSizeA(other.c_str(), &handle), 0u);
             },
         .filled = TRUE,
         .version = kFirst},
        {.name = "it is replaced by a newer build",
         .between =
             [](const auto& dir, const std::string& path) {
                 const std::string next = dir.File("next.dll");
                 ASSERT_TRUE(quorsel::testing::WriteImageFile(next, Dll(kSecond)));
                 ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
             },
         .filled = TRUE,
         .version = kSecond},
        {.name = "it is replaced by a file of the same bytes and last-write time",
         .between =
             [](const auto& dir, const std::string& path) {
                 const std::string next = dir.File("next.dll");
                 ASSERT_TRUE(quorsel::testing::WriteImageFile(next, Dll(kFirst)));
                 ASSERT_TRUE(quorsel::testing::SetLastWriteTime(next, quorsel::testing::kEarlier));
                 ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
             },
         .filled = TRUE,
         .version = kFirst},
        {.name = "it is rewritten in place at the same size, with a new last-write time",
         .between =
             [](const auto&, const std::string& path) {
                 ASSERT_TRUE(quorsel::testing::WriteImageFile(path, Dll(kSecond)));
                 ASSERT_TRUE(quorsel::testing::SetLastWriteTime(path, quorsel::testing::kLater));
             },
         .filled = TRUE,
         .version = kSecond},
        {.name = "it is rewritten in place with its resources further on",
         .between =
             [](const auto&, const std::string& path) {
                 ASSERT_TRUE(quorsel::testing::WriteImageFile(path, Dll(kSecond, 1 << 20)));
             },
         .filled = TRUE,
         .version = kSecond},
        {.name = "its version resource is cut off",
         .between = [](const auto&, const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0x600), 0); },
         .error = ERROR_INVALID_DATA},
        {.name = "it is removed",
         .between = [](const auto&, const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); },
         .error = ERROR_FILE_NOT_FOUND},
    };
    for (const auto& test : cases) {
        for (const bool files_can_be_opened : {true, false}) {
            SCOPED_TRACE(std::string(test.name) + (files_can_be_opened ? "" : ", where no file can be opened"));
            const quorsel::testing::TempDir dir;
            const std::string path = dir.File("app.dll");
            ASSERT_TRUE(quorsel::testing::WriteImageFile(path, Dll(kFirst)));
            ASSERT_TRUE(quorsel::testing::SetLastWriteTime(path, quorsel::testing::kEarlier));
            DWORD handle = 0;
            const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
            ASSERT_NE(size, 0u);

            ASSERT_NO_FATAL_FAILURE(test.between(dir, path));

            const std::string filled_path = test.filled_path.empty() ? path : dir.File(test.filled_path);
            FillOutcome outcome;
            if (files_can_be_opened) {
                outcome = Fill(filled_path, size + test.size_change);
            } else {
                const quorsel::testing::OpenFilesLeft no_file(0);
                ASSERT_TRUE(no_file.Lowered());
                outcome = Fill(filled_path, size + test.size_change);
            }
            const bool unread = !files_can_be_opened && !test.kept_block;
            EXPECT_EQ(outcome.filled, unread ? FALSE : test.filled);
            EXPECT_EQ(outcome.error, unread ? ERROR_TOO_MANY_OPEN_FILES : test.error);
            EXPECT_EQ(outcome.version, unread ? VersionParts{} : test.version);
        }
    }
}

TEST(VersionFill, WorksWithoutASizeQueryAndForEachOfTwoFilesInTurn) {
    const quorsel::testing::TempDir dir;
    const std::string first = dir.File("first.dll");
    const std::string second = dir.File("second.dll");
    ASSERT_TRUE(quorsel::testing::WriteImageFile(first, Dll({1, 2, 3, 4}, 1 << 20)));
    ASSERT_TRUE(quorsel::testing::WriteImageFile(second, Dll({5, 6, 7, 8})));
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(first.c_str(), &handle);
    ASSERT_NE(size, 0u);

    // The fills alternate between the files, and from the second one on each follows a fill of the
    // other file, so anything kept from the previous call would show as the wrong version. The
    // second file never gets a size query of its own.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Fill(first, size).version, (VersionParts{1, 2, 3, 4})) << round;
        EXPECT_EQ(Fill(second, size).version, (VersionParts{5, 6, 7, 8})) << round;
    }
}

// The record the query hands out is a VS_FIXEDFILEINFO in the host's order, whatever the host's
// byte order, while the file holds it little-endian; the rest of the block stays as the file
// holds it, and a record cut short is turned as far as its whole DWORDs reach.
TEST(VersionFill, HandsTheRecordInTheHostsOrderAndTheRestAsTheFileHasIt) {
    quorsel::testing::VersionSpec version({1, 2, 3, 4}, {5, 6, 7, 8});
    version.file_date_ms = 0x01020304;
    version.file_date_ls = 0xA0B0C0D0;
    // Each DWORD packs two parts, the first in its high half: 1, 2, 3, 4 become 0x00010002 and
    // 0x00030004. The bytes of the two dates all differ, so a wrong order shows in them.
    const VS_FIXEDFILEINFO expected{0xFEEF04BD, 0x00010000, 0x00010002, 0x00030004, 0x00050006, 0x00070008, 0x3F,
                                    0,          0x00040004, 2,          0,          0x01020304, 0xA0B0C0D0};
    std::byte expected_bytes[sizeof expected]{};
    std::memcpy(expected_bytes, &expected, sizeof expected);
    // The value follows the header and the key "VS_VERSION_INFO", padded to 32 bits.
    constexpr std::size_t kRecordOffset = 40;
    constexpr std::uint64_t kValueLengthOffset = 2;

    const struct {
        const char* name;
        std::uint16_t value_length;  // the root's wValueLength
        // Only whole DWORDs count: a length of 10 holds two of them, so 8 bytes are turned and the
        // last 2 stay as they are in the file.
        std::size_t turned_bytes;    // of the record, turned to the host's order
    } cases[] = {
        {"a whole record", sizeof(VS_FIXEDFILEINFO), sizeof(VS_FIXEDFILEINFO)},
        {"a record cut short within a DWORD", 10, 8},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        quorsel::testing::Bytes info = quorsel::testing::BuildVersionInfo(version);
        // Changes the stated length alone; all the record's bytes remain in the block.
        quorsel::testing::PutU16(info, kValueLengthOffset, test.value_length);
        quorsel::testing::ImageSpec spec;
        spec.resources.push_back(quorsel::testing::ResourceSpec{quorsel::testing::kResourceTypeVersion, 1,
                                                                quorsel::testing::kLanguageEnglishUs, info});
        const quorsel::testing::TempDir dir;
        const std::string path = dir.File("app.dll");
        ASSERT_TRUE(quorsel::testing::WriteImageFile(path, spec));

        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        // The query asks for twice the resource's data and 4 bytes more. Only the first
        // info.size() bytes have a counterpart in the file, so the comparison below stops there.
        ASSERT_EQ(size, 2 * info.size() + 4);
        std::vector<std::byte> block(size);
        ASSERT_NE(GetFileVersionInfoA(path.c_str(), handle, size, block.data()), FALSE);
        // The second query runs on a block whose record has already been turned. On a big-endian
        // host, turning it again would bring back the file's order.
        for (int query = 0; query < 2; ++query) {
            SCOPED_TRACE(query);
            LPVOID value = nullptr;
            UINT length = 0;
            ASSERT_NE(VerQueryValueA(block.data(), "\\", &value, &length), FALSE);
            // The 6-byte header and 16 UTF-16 units, terminator included, make 38 bytes, padded to
            // 40.
            EXPECT_EQ(value, block.data() + kRecordOffset);
            EXPECT_EQ(length, test.value_length);
            for (std::size_t offset = 0; offset < info.size(); ++offset) {
                const bool turned = offset >= kRecordOffset && offset < kRecordOffset + test.turned_bytes;
                const std::byte wanted = turned ? expected_bytes[offset - kRecordOffset] : info[offset];
                ASSERT_EQ(block[offset], wanted) << "at " << offset;
            }
        }
        // In the short case the fields after the second DWORD are still in the file's order, so
        // reading them as a structure would depend on the host.
        if (test.value_length >= sizeof(VS_FIXEDFILEINFO)) {
            VS_FIXEDFILEINFO record{};
            std::memcpy(&record, block.data() + kRecordOffset, sizeof record);
            EXPECT_EQ(record.dwSignature, 0xFEEF04BDu);
            EXPECT_EQ(quorsel::testing::FileVersionParts(record), (VersionParts{1, 2, 3, 4}));
            EXPECT_EQ(record.dwFileDateLS, 0xA0B0C0D0u);
        }
    }
}

}  // namespace
