// The seam rows of quorsel.exe's copy: CopyFileReplacingA with a system call failed, or another
// writer's action run just before one, through the copy's table of system calls:
//   quorsel_copy_seam DIR
// runs each row in a folder of its own below DIR, prints "ok NAME" or "FAIL NAME: WHY" a row, and
// exits with 1 when a row failed.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/windows/system_calls.h"

namespace {

using quorsel::platform::windows::kRealSystemCalls;
using quorsel::platform::windows::system_calls;
using quorsel::platform::windows::SystemCalls;

const std::string kFile1Bytes(200'000, 'n');
const std::string kOldBytes = "the old file2";
const std::string kOtherBytes = "another writer's file";

// The paths of the row that runs, for the calls that act in its place.
struct Row {
    std::string dir;
    std::string file1;
    std::string target;
};
Row row;

bool WriteAll(const std::string& path, const std::string& bytes) {
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return wrote != FALSE && written == bytes.size();
}

// The file's bytes, or "(none)" where it cannot be read.
std::string ReadAll(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "(none)";
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
}

// The names in dir other than new.dll and inst.dll.
std::vector<std::string> OtherNames(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != ".." && name != "new.dll" && name != "inst.dll") {
            names.push_back(name);
        }
    } while (FindNextFileA(search, &found) != FALSE);
    FindClose(search);
    return names;
}

// The calls that rows put in the table.
BOOL WINAPI RenameOverTheTargetThenReplace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                                           LPVOID exclude, LPVOID reserved) {
    const std::string other = row.dir + "\\other.dll";
    if (!WriteAll(other, kOtherBytes) ||
        MoveFileExA(other.c_str(), row.target.c_str(), MOVEFILE_REPLACE_EXISTING) == FALSE) {
        return FALSE;
    }
    return kRealSystemCalls.ReplaceFileA(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI RemoveTheTargetAndFailToMove(LPCSTR replaced, LPCSTR /*replacement*/, LPCSTR /*backup*/, DWORD /*flags*/,
                                         LPVOID /*exclude*/, LPVOID /*reserved*/) {
    DeleteFileA(replaced);
    SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
}

BOOL WINAPI FailToRemoveTheTarget(LPCSTR /*replaced*/, LPCSTR /*replacement*/, LPCSTR /*backup*/, DWORD /*flags*/,
                                  LPVOID /*exclude*/, LPVOID /*reserved*/) {
    SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
    return FALSE;
}

BOOL WINAPI RefuseToMove(LPCSTR /*existing*/, LPCSTR /*target*/, DWORD /*flags*/) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI FailToFlush(HANDLE /*file*/) {
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
}

BOOL WINAPI RewriteTheTargetThenFlush(HANDLE file) {
    if (!WriteAll(row.target, kOtherBytes)) {
        return FALSE;
    }
    return kRealSystemCalls.FlushFileBuffers(file);
}

BOOL WINAPI WritePartOfTheCopyThenFillTheDisk(LPCSTR /*existing*/, LPCSTR target, BOOL /*fail_if_exists*/) {
    (void)WriteAll(target, kFile1Bytes.substr(0, kFile1Bytes.size() / 2));
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

bool first_name_taken = false;
BOOL WINAPI FindTheFirstNameTaken(LPCSTR existing, LPCSTR target, BOOL fail_if_exists) {
    if (!first_name_taken) {
        first_name_taken = true;
        (void)WriteAll(target, kOtherBytes);
    }
    return kRealSystemCalls.CopyFileA(existing, target, fail_if_exists);
}

// What a row expects: the answer and last error, what the target holds, and what else is left
// (none, the copy holding file1's bytes, or another writer's file).
enum class Left { kNothing, kTheCopy, kTheOtherFile };

struct Case {
    const char* name;
    SystemCalls calls;
    BOOL result;
    DWORD error;
    std::string target_holds;
    Left left;
};

// Runs one row in dir and says what went wrong, or nothing.
std::string Run(const Case& test, const std::string& dir) {
    row = {dir, dir + "\\new.dll", dir + "\\inst.dll"};
    first_name_taken = false;
    if (CreateDirectoryA(dir.c_str(), nullptr) == FALSE || !WriteAll(row.file1, kFile1Bytes) ||
        !WriteAll(row.target, kOldBytes)) {
        return "cannot make the row's files";
    }
    FileIdentity compared{};
    if (GetFileIdentityA(row.target.c_str(), &compared) == FALSE) {
        return "cannot look at file2";
    }
    system_calls = test.calls;
    SetLastError(0);
    const BOOL result = CopyFileReplacingA(row.file1.c_str(), row.target.c_str(), &compared);
    const DWORD error = GetLastError();
    system_calls = kRealSystemCalls;
    std::string why;
    if (result != test.result || (result == FALSE && error != test.error)) {
        why += "answered " + std::to_string(result) + " with error " + std::to_string(error) + "; ";
    }
    if (ReadAll(row.target) != test.target_holds) {
        why += "file2 holds " + std::to_string(ReadAll(row.target).size()) +
               " bytes: " + ReadAll(row.target).substr(0, 30) + "; ";
    }
    const std::vector<std::string> others = OtherNames(dir);
    const std::string expected_other = test.left == Left::kTheCopy ? kFile1Bytes : kOtherBytes;
    if (test.left == Left::kNothing ? !others.empty()
                                    : others.size() != 1 || ReadAll(dir + "\\" + others.front()) != expected_other) {
        why += std::to_string(others.size()) + " other names are left" +
               (others.empty() ? std::string() : ", the first " + others.front()) + "; ";
    }
    return why;
}

SystemCalls With(void (*change)(SystemCalls*)) {
    SystemCalls calls = kRealSystemCalls;
    change(&calls);
    return calls;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quorsel_copy_seam DIR\n", stderr);
        return 2;
    }
    const Case cases[] = {
        {"the system's calls", kRealSystemCalls, TRUE, 0, kFile1Bytes, Left::kNothing},
        // The window that the manual states: after the last look, the newcomer is replaced.
        {"another file renamed over file2 just before ReplaceFileA",
         With([](SystemCalls* calls) { calls->ReplaceFileA = RenameOverTheTargetThenReplace; }), TRUE, 0, kFile1Bytes,
         Left::kNothing},
        {"file2 rewritten after the copy is written, before the last look",
         With([](SystemCalls* calls) { calls->FlushFileBuffers = RewriteTheTargetThenFlush; }), FALSE,
         ERROR_SHARING_VIOLATION, kOtherBytes, Left::kNothing},
        {"the copy's first name taken by another file",
         With([](SystemCalls* calls) { calls->CopyFileA = FindTheFirstNameTaken; }), TRUE, 0, kFile1Bytes,
         Left::kTheOtherFile},
        {"the disk full part-way through the copy",
         With([](SystemCalls* calls) { calls->CopyFileA = WritePartOfTheCopyThenFillTheDisk; }), FALSE, ERROR_DISK_FULL,
         kOldBytes, Left::kNothing},
        {"the flush failed", With([](SystemCalls* calls) { calls->FlushFileBuffers = FailToFlush; }), FALSE,
         ERROR_IO_DEVICE, kOldBytes, Left::kNothing},
        {"ReplaceFileA could not remove file2",
         With([](SystemCalls* calls) { calls->ReplaceFileA = FailToRemoveTheTarget; }), FALSE,
         ERROR_UNABLE_TO_REMOVE_REPLACED, kOldBytes, Left::kNothing},
        {"ReplaceFileA removed file2 and could not rename the copy",
         With([](SystemCalls* calls) { calls->ReplaceFileA = RemoveTheTargetAndFailToMove; }), TRUE, 0, kFile1Bytes,
         Left::kNothing},
        {"ReplaceFileA removed file2, and the copy could not be renamed to it either", With([](SystemCalls* calls) {
             calls->ReplaceFileA = RemoveTheTargetAndFailToMove;
             calls->MoveFileExA = RefuseToMove;
         }),
         FALSE, ERROR_UNABLE_TO_MOVE_REPLACEMENT, "(none)", Left::kTheCopy},
    };
    int failed = 0;
    int index = 0;
    for (const Case& test : cases) {
        const std::string why = Run(test, std::string(argv[1]) + "\\row-" + std::to_string(++index));
        std::printf("%s %s%s%s\n", why.empty() ? "ok" : "FAIL", test.name, why.empty() ? "" : ": ", why.c_str());
        failed += why.empty() ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
