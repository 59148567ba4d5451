// The seam rows of quorsel.exe's copy: CopyOverUnchangedFile with a system call failed, or another
// writer's action run just before one, through the copy's table of system calls:
//   quorsel_copy_seam DIR
// runs each row in a folder of its own below DIR, prints "ok NAME" or "FAIL NAME: WHY" a row, and
// exits with 1 when a row failed.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/quorsel_services.h"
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
    FILETIME target_creation_time;  // file2's, before the copy
    FILETIME creation_time_given;   // what the copy gave its file, where a row records it
};
Row row;

// Writes bytes to the file at path, opened with access and disposition: from its start, or at
// its end with FILE_APPEND_DATA.
bool Write(const std::string& path, const std::string& bytes, DWORD access, DWORD disposition) {
    const HANDLE file = CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return wrote != FALSE && written == bytes.size();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
    return Write(path, bytes, GENERIC_WRITE, CREATE_ALWAYS);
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
BOOL WINAPI RenameOverTheTargetThenMove(LPCSTR existing, LPCSTR target, DWORD flags) {
    const std::string other = row.dir + "\\other.dll";
    if (!WriteAll(other, kOtherBytes) ||
        MoveFileExA(other.c_str(), row.target.c_str(), MOVEFILE_REPLACE_EXISTING) == FALSE) {
        return FALSE;
    }
    return kRealSystemCalls.MoveFileExA(existing, target, flags);
}

BOOL WINAPI RemoveTheTargetThenMove(LPCSTR existing, LPCSTR target, DWORD flags) {
    if (DeleteFileA(row.target.c_str()) == FALSE) {
        return FALSE;
    }
    return kRealSystemCalls.MoveFileExA(existing, target, flags);
}

BOOL WINAPI RemoveTheTargetAndFailToMove(LPCSTR /*existing*/, LPCSTR /*target*/, DWORD /*flags*/) {
    DeleteFileA(row.target.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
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

BOOL WINAPI RemoveTheTargetThenFlush(HANDLE file) {
    if (DeleteFileA(row.target.c_str()) == FALSE) {
        return FALSE;
    }
    return kRealSystemCalls.FlushFileBuffers(file);
}

BOOL WINAPI RefuseTheCreationTime(HANDLE /*file*/, const FILETIME* /*creation*/, const FILETIME* /*access*/,
                                  const FILETIME* /*write*/) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL WINAPI RecordTheCreationTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                                  const FILETIME* write) {
    if (creation != nullptr) {
        row.creation_time_given = *creation;
    }
    return kRealSystemCalls.SetFileTime(file, creation, access, write);
}

bool TheCopyWasGivenTheCreationTimeOfFile2() {
    return CompareFileTime(&row.creation_time_given, &row.target_creation_time) == 0;
}

BOOL WINAPI WritePartOfTheCopyThenFillTheDisk(LPCSTR /*existing*/, LPCSTR target, BOOL /*fail_if_exists*/) {
    (void)WriteAll(target, kFile1Bytes.substr(0, kFile1Bytes.size() / 2));
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// file1 cut to half its size before CopyFileA reads it: the copy, complete as CopyFileA sees
// it, is a prefix of the file that was compared.
BOOL WINAPI TruncateTheSourceThenCopy(LPCSTR existing, LPCSTR target, BOOL fail_if_exists) {
    if (!WriteAll(row.file1, kFile1Bytes.substr(0, kFile1Bytes.size() / 2))) {
        return FALSE;
    }
    return kRealSystemCalls.CopyFileA(existing, target, fail_if_exists);
}

// file1 rewritten in place, its size unchanged, when half of it is copied, as CopyFileA reads
// it: the copy holds the first half of the old file1 and the second half of the new.
BOOL WINAPI RewriteTheSourceHalfWayThroughTheCopy(LPCSTR /*existing*/, LPCSTR target, BOOL /*fail_if_exists*/) {
    const std::size_t half = kFile1Bytes.size() / 2;
    const std::string rewritten(kFile1Bytes.size(), 'r');
    return Write(target, kFile1Bytes.substr(0, half), GENERIC_WRITE, CREATE_NEW) &&
                   Write(row.file1, rewritten, GENERIC_WRITE, OPEN_EXISTING) &&
                   Write(target, rewritten.substr(half), FILE_APPEND_DATA, OPEN_EXISTING)
               ? TRUE
               : FALSE;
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
// (none, or another writer's file).
enum class Left { kNothing, kTheOtherFile };

struct Case {
    const char* name;
    SystemCalls calls;
    BOOL result;
    DWORD error;
    std::string target_holds;
    Left left;
    // What else must hold afterwards, where a row asks more.
    bool (*holds)() = nullptr;
};

// Runs one row in dir and says what went wrong, or nothing.
std::string Run(const Case& test, const std::string& dir) {
    row = {.dir = dir,
           .file1 = dir + "\\new.dll",
           .target = dir + "\\inst.dll",
           .target_creation_time = {},
           .creation_time_given = {}};
    first_name_taken = false;
    if (CreateDirectoryA(dir.c_str(), nullptr) == FALSE || !WriteAll(row.file1, kFile1Bytes) ||
        !WriteAll(row.target, kOldBytes)) {
        return "cannot make the row's files";
    }
    WIN32_FILE_ATTRIBUTE_DATA target_data{};
    if (GetFileAttributesExA(row.target.c_str(), GetFileExInfoStandard, &target_data) == FALSE) {
        return "cannot look at file2's times";
    }
    row.target_creation_time = target_data.ftCreationTime;
    FileIdentity compared{};
    if (ReadFileIdentity(row.target.c_str(), &compared) == FALSE) {
        return "cannot look at file2";
    }
    system_calls = test.calls;
    SetLastError(0);
    const BOOL result = CopyOverUnchangedFile(row.file1.c_str(), row.target.c_str(), &compared);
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
    if (test.left == Left::kNothing ? !others.empty()
                                    : others.size() != 1 || ReadAll(dir + "\\" + others.front()) != kOtherBytes) {
        why += std::to_string(others.size()) + " other names are left" +
               (others.empty() ? std::string() : ", the first " + others.front()) + "; ";
    }
    if (test.holds != nullptr && !test.holds()) {
        why += "the row's own check failed; ";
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
        {.name = "the system's calls",
         .calls = kRealSystemCalls,
         .result = TRUE,
         .error = 0,
         .target_holds = kFile1Bytes,
         .left = Left::kNothing},
        // The window that the manual states: after the last look, the rename replaces whatever
        // holds file2's name, or gives it one.
        {.name = "another file renamed over file2 just before the rename",
         .calls = With([](SystemCalls* calls) { calls->MoveFileExA = RenameOverTheTargetThenMove; }),
         .result = TRUE,
         .error = 0,
         .target_holds = kFile1Bytes,
         .left = Left::kNothing},
        {.name = "file2 removed just before the rename",
         .calls = With([](SystemCalls* calls) { calls->MoveFileExA = RemoveTheTargetThenMove; }),
         .result = TRUE,
         .error = 0,
         .target_holds = kFile1Bytes,
         .left = Left::kNothing},
        {.name = "file2 rewritten after the copy is written, before the last look",
         .calls = With([](SystemCalls* calls) { calls->FlushFileBuffers = RewriteTheTargetThenFlush; }),
         .result = FALSE,
         .error = ERROR_SHARING_VIOLATION,
         .target_holds = kOtherBytes,
         .left = Left::kNothing},
        {.name = "file2 removed after the copy is written, before the last look",
         .calls = With([](SystemCalls* calls) { calls->FlushFileBuffers = RemoveTheTargetThenFlush; }),
         .result = FALSE,
         .error = ERROR_SHARING_VIOLATION,
         .target_holds = "(none)",
         .left = Left::kNothing},
        {.name = "file1 truncated before CopyFileA reads it",
         .calls = With([](SystemCalls* calls) { calls->CopyFileA = TruncateTheSourceThenCopy; }),
         .result = FALSE,
         .error = ERROR_SHARING_VIOLATION,
         .target_holds = kOldBytes,
         .left = Left::kNothing},
        {.name = "file1 rewritten in place half-way through the copy",
         .calls = With([](SystemCalls* calls) { calls->CopyFileA = RewriteTheSourceHalfWayThroughTheCopy; }),
         .result = FALSE,
         .error = ERROR_SHARING_VIOLATION,
         .target_holds = kOldBytes,
         .left = Left::kNothing},
        {.name = "the copy's first name taken by another file",
         .calls = With([](SystemCalls* calls) { calls->CopyFileA = FindTheFirstNameTaken; }),
         .result = TRUE,
         .error = 0,
         .target_holds = kFile1Bytes,
         .left = Left::kTheOtherFile},
        {.name = "the disk full part-way through the copy",
         .calls = With([](SystemCalls* calls) { calls->CopyFileA = WritePartOfTheCopyThenFillTheDisk; }),
         .result = FALSE,
         .error = ERROR_DISK_FULL,
         .target_holds = kOldBytes,
         .left = Left::kNothing},
        {.name = "the flush failed",
         .calls = With([](SystemCalls* calls) { calls->FlushFileBuffers = FailToFlush; }),
         .result = FALSE,
         .error = ERROR_IO_DEVICE,
         .target_holds = kOldBytes,
         .left = Left::kNothing},
        {.name = "the copy given file2's creation time",
         .calls = With([](SystemCalls* calls) { calls->SetFileTime = RecordTheCreationTime; }),
         .result = TRUE,
         .error = 0,
         .target_holds = kFile1Bytes,
         .left = Left::kNothing,
         .holds = TheCopyWasGivenTheCreationTimeOfFile2},
        // The creation time is kept where the file system sets it, and the copy lands where not.
        {.name = "the copy's creation time not set",
         .calls = With([](SystemCalls* calls) { calls->SetFileTime = RefuseTheCreationTime; }),
         .result = TRUE,
         .error = 0,
         .target_holds = kFile1Bytes,
         .left = Left::kNothing},
        {.name = "the rename refused",
         .calls = With([](SystemCalls* calls) { calls->MoveFileExA = RefuseToMove; }),
         .result = FALSE,
         .error = ERROR_ACCESS_DENIED,
         .target_holds = kOldBytes,
         .left = Left::kNothing},
        {.name = "file2 removed and the rename refused",
         .calls = With([](SystemCalls* calls) { calls->MoveFileExA = RemoveTheTargetAndFailToMove; }),
         .result = FALSE,
         .error = ERROR_ACCESS_DENIED,
         .target_holds = "(none)",
         .left = Left::kNothing},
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
