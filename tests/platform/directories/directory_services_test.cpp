// The directory services on real directories: the search and its wildcards, CreateDirectoryA, and
// the held directories that a walk writes through, against links, renames and replacements.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/held_directory.h"
#include "platform/quorsel_services.h"
#include "platform/win32.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::TempDir;

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string ReadText(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "(none)";
    }
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    std::fclose(file);
    return text;
}

// Every entry that the search for pattern finds, by name, with its attributes; or the search's
// error as the one entry "error".
std::map<std::string, DWORD> Search(const std::string& pattern) {
    std::map<std::string, DWORD> found;
    WIN32_FIND_DATAA data{};
    const HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        found["error"] = GetLastError();
        return found;
    }
    do {
        found[data.cFileName] = data.dwFileAttributes;
    } while (FindNextFileA(search, &data) != FALSE);
    found["end"] = GetLastError();
    EXPECT_NE(FindClose(search), FALSE);
    return found;
}

TEST(FindFiles, GiveEachKindOfEntryItsAttributesWithDotAndDotDot) {
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.File("plain"), "12345"));
    ASSERT_TRUE(WriteText(dir.File("read-only"), ""));
    ASSERT_EQ(::chmod(dir.File("read-only").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("folder", dir.File("link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("plain", dir.File("link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("missing", dir.File("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);

    const std::map<std::string, DWORD> expected = {
        {".", FILE_ATTRIBUTE_DIRECTORY},
        {"..", FILE_ATTRIBUTE_DIRECTORY},
        {"plain", FILE_ATTRIBUTE_NORMAL},
        {"read-only", FILE_ATTRIBUTE_READONLY},
        {"folder", FILE_ATTRIBUTE_DIRECTORY},
        {"link-to-folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
        {"link-to-file", FILE_ATTRIBUTE_REPARSE_POINT},
        {"dangling", FILE_ATTRIBUTE_REPARSE_POINT},
        {"pipe", FILE_ATTRIBUTE_DEVICE},
        {"end", ERROR_NO_MORE_FILES},
    };
    std::map<std::string, DWORD> found = Search(dir.File("*"));
    // A link's own permission bits are all set; the parent's may not be the test's.
    found[".."] &= FILE_ATTRIBUTE_DIRECTORY;
    EXPECT_EQ(found, expected);
}

TEST(FindFiles, GiveTheSizeAndLastWriteTimeOfTheEntryItself) {
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.File("file"), "12345"));
    ASSERT_TRUE(quorsel::testing::SetLastWriteTime(dir.File("file"), quorsel::testing::kEarlier, 500));
    ASSERT_EQ(::symlink("file", dir.File("link").c_str()), 0);
    WIN32_FIND_DATAA data{};
    const HANDLE file = FindFirstFileA(dir.File("file").c_str(), &data);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "file");
    EXPECT_EQ(data.nFileSizeLow, 5U);
    EXPECT_EQ(data.nFileSizeHigh, 0U);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    ASSERT_NE(GetFileAttributesExA(dir.File("file").c_str(), GetFileExInfoStandard, &attributes), FALSE);
    EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &attributes.ftLastWriteTime), 0);
    EXPECT_EQ(FindNextFileA(file, &data), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(file);

    const HANDLE link = FindFirstFileA(dir.File("link").c_str(), &data);
    ASSERT_NE(link, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(data.nFileSizeLow, 0U) << "a link's size is not its file's";
    FindClose(link);
}

TEST(FindFiles, FindTheNamesThatTheirWildcardsMatch) {
    TempDir dir;
    for (const char* name : {"abc", "abd", "b.txt", "b.dll"}) {
        ASSERT_TRUE(WriteText(dir.File(name), ""));
    }
    const struct {
        const char* pattern;
        std::vector<std::string> names;
    } rows[] = {
        {.pattern = "ab?", .names = {"abc", "abd"}},     {.pattern = "*.dll", .names = {"b.dll"}},
        {.pattern = "b.*", .names = {"b.dll", "b.txt"}}, {.pattern = "*c", .names = {"abc"}},
        {.pattern = "a*?d", .names = {"abd"}},           {.pattern = "abc", .names = {"abc"}},
        {.pattern = "*z*", .names = {"error"}},
    };
    for (const auto& row : rows) {
        std::map<std::string, DWORD> found = Search(dir.File(row.pattern));
        found.erase("end");
        std::vector<std::string> names;
        names.reserve(found.size());
        for (const auto& [name, attributes] : found) {
            names.push_back(name);
        }
        EXPECT_EQ(names, row.names) << row.pattern;
    }
}

TEST(FindFiles, SayWhyNothingWasFound) {
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.File("file"), ""));
    const struct {
        const char* pattern;  // below the test's directory, which holds the file "file"
        DWORD error;
    } rows[] = {
        {.pattern = "missing", .error = ERROR_FILE_NOT_FOUND},
        {.pattern = "*.exe", .error = ERROR_FILE_NOT_FOUND},
        {.pattern = "missing/*", .error = ERROR_PATH_NOT_FOUND},
        {.pattern = "file/*", .error = ERROR_INVALID_NAME},
    };
    for (const auto& row : rows) {
        const std::map<std::string, DWORD> expected = {{"error", row.error}};
        EXPECT_EQ(Search(dir.File(row.pattern)), expected) << row.pattern;
    }
}

TEST(FindFiles, RefuseAHandleThatIsNone) {
    WIN32_FIND_DATAA data{};
    EXPECT_EQ(FindNextFileA(INVALID_HANDLE_VALUE, &data), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FindClose(INVALID_HANDLE_VALUE), FALSE);
    EXPECT_EQ(FindFirstFileA("", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CreateDirectory, MakesOneFolderAndSaysWhyNot) {
    TempDir dir;
    EXPECT_NE(CreateDirectoryA(dir.File("new").c_str(), nullptr), FALSE);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("new")));
    EXPECT_EQ(CreateDirectoryA(dir.File("new").c_str(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(CreateDirectoryA(dir.File("missing/new").c_str(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(HeldDirectory, ReachesItsEntriesAfterItIsRenamedAndItsNameTakenByALink) {
    TempDir dir;
    const std::string held_path = dir.File("held");
    const std::string elsewhere = dir.File("elsewhere");
    ASSERT_EQ(::mkdir(held_path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    HeldDirectory held;
    ASSERT_EQ(HoldDirectory(held_path.c_str(), &held), ERROR_SUCCESS);

    ASSERT_EQ(::rename(held_path.c_str(), dir.File("moved").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), held_path.c_str()), 0);
    ASSERT_TRUE(WriteText(held.EntryPath("file"), "written"));
    ASSERT_EQ(CreateDirectoryA(held.EntryPath("folder").c_str(), nullptr), TRUE);

    EXPECT_EQ(ReadText(dir.File("moved/file")), "written");
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("moved/folder")));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing goes where the name leads now";
}

TEST(HeldDirectory, SubdirectoryIsReachedThroughItsParentEvenWhenThePathIsReplaced) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("root").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("root/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0755), 0);
    HeldDirectory root;
    ASSERT_EQ(HoldDirectory(dir.File("root").c_str(), &root), ERROR_SUCCESS);
    // The root's path now leads elsewhere; its subdirectory is still found in the held root.
    ASSERT_EQ(::rename(dir.File("root").c_str(), dir.File("moved").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("root").c_str()), 0);
    HeldDirectory sub;
    ASSERT_EQ(HoldSubdirectory(root, "sub", &sub), ERROR_SUCCESS);
    ASSERT_TRUE(WriteText(sub.EntryPath("file"), "x"));
    EXPECT_EQ(ReadText(dir.File("moved/sub/file")), "x");
}

TEST(HeldDirectory, FollowsALinkGivenAsTheRoot) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", dir.File("link").c_str()), 0);
    HeldDirectory held;
    EXPECT_EQ(HoldDirectory(dir.File("link").c_str(), &held), ERROR_SUCCESS);
    ASSERT_TRUE(WriteText(held.EntryPath("file"), "x"));
    EXPECT_EQ(ReadText(dir.File("real/file")), "x");
}

TEST(HoldSubdirectory, HoldsOnlyADirectoryOfItsOwnName) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(dir.File("file"), ""));
    ASSERT_EQ(::symlink("folder", dir.File("link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", dir.File("dangling").c_str()), 0);
    HeldDirectory parent;
    ASSERT_EQ(HoldDirectory(dir.Path().c_str(), &parent), ERROR_SUCCESS);
    const struct {
        const char* entry;
        DWORD error;
    } rows[] = {
        {.entry = "folder", .error = ERROR_SUCCESS},
        {.entry = "link", .error = ERROR_CANT_RESOLVE_FILENAME},
        {.entry = "dangling", .error = ERROR_CANT_RESOLVE_FILENAME},
        {.entry = "file", .error = ERROR_DIRECTORY},
        {.entry = "missing", .error = ERROR_FILE_NOT_FOUND},
        {.entry = ".", .error = ERROR_INVALID_NAME},
        {.entry = "..", .error = ERROR_INVALID_NAME},
        {.entry = "folder/..", .error = ERROR_INVALID_NAME},
        {.entry = "", .error = ERROR_INVALID_NAME},
    };
    for (const auto& row : rows) {
        HeldDirectory held;
        EXPECT_EQ(HoldSubdirectory(parent, row.entry, &held), row.error) << "'" << row.entry << "'";
        EXPECT_EQ(held.IsHeld(), row.error == ERROR_SUCCESS) << "'" << row.entry << "'";
    }
}

TEST(HoldDirectory, SaysWhyARootCannotBeHeld) {
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.File("file"), ""));
    HeldDirectory held;
    EXPECT_EQ(HoldDirectory(dir.File("missing").c_str(), &held), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(HoldDirectory(dir.File("file").c_str(), &held), ERROR_DIRECTORY);
    EXPECT_FALSE(held.IsHeld());
}

TEST(CheckEntryIsFile, TellsTheFileItselfFromALinkOrAnotherFile) {
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.File("file"), "x"));
    ASSERT_TRUE(WriteText(dir.File("other"), "y"));
    ASSERT_EQ(::symlink("file", dir.File("link").c_str()), 0);
    HeldDirectory held;
    ASSERT_EQ(HoldDirectory(dir.Path().c_str(), &held), ERROR_SUCCESS);
    FileIdentity identity{};
    ASSERT_NE(ReadFileIdentity(held.EntryPath("file").c_str(), &identity), FALSE);

    EXPECT_EQ(CheckEntryIsFile(held, "file", identity), ERROR_SUCCESS);
    EXPECT_EQ(CheckEntryIsFile(held, "link", identity), ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_EQ(CheckEntryIsFile(held, "other", identity), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(CheckEntryIsFile(held, "missing", identity), ERROR_FILE_NOT_FOUND);
    // The file's name taken by a link to the very file it was: the entry is no longer the file.
    ASSERT_EQ(::rename(dir.File("file").c_str(), dir.File("moved").c_str()), 0);
    ASSERT_EQ(::symlink("moved", dir.File("file").c_str()), 0);
    EXPECT_EQ(CheckEntryIsFile(held, "file", identity), ERROR_CANT_RESOLVE_FILENAME);
}

TEST(DirectoryContains, TellsTheSameFolderAndOneBelowFromASibling) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("a/b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("a/b/c").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("a/b", dir.File("link-to-b").c_str()), 0);
    const auto contains = [&](const std::string& outer, const std::string& inner) {
        HeldDirectory outer_held;
        HeldDirectory inner_held;
        EXPECT_EQ(HoldDirectory(dir.File(outer).c_str(), &outer_held), ERROR_SUCCESS);
        EXPECT_EQ(HoldDirectory(dir.File(inner).c_str(), &inner_held), ERROR_SUCCESS);
        bool result = false;
        EXPECT_EQ(DirectoryContains(outer_held, inner_held, &result), ERROR_SUCCESS);
        return result;
    };
    EXPECT_TRUE(contains("a", "a"));
    EXPECT_TRUE(contains("a", "a/b/c"));
    EXPECT_TRUE(contains("a", "link-to-b"));
    EXPECT_FALSE(contains("a/b", "a"));
    EXPECT_FALSE(contains("a", "d"));
}

}  // namespace
