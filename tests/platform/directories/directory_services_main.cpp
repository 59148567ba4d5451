// The directory services as a program, built for Linux and for Windows, so that the tests can
// set the Linux layer's answers beside the platform's (under Wine) on the same directory:
//   list PATTERN         each entry the search finds, sorted: name, attributes, size; then how
//                        the search ended
//   mkdir PATH           CreateDirectoryA's result
//   hold PATH [NAME...]  HoldDirectory's result, then HoldSubdirectory's for each name in turn
//   bytes FIRST SECOND   CompareFileBytes's result: whether the bytes differ, or its code
//   names FIRST SECOND   the sign of CompareEntryNames's order of the two names
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_directory.h"
#include "platform/quorsel_services.h"
#include "platform/win32.h"

namespace {

// The attributes that both systems give alike: the archive and normal attributes are each
// system's own habit.
constexpr DWORD kComparedAttributes =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE;

int List(const char* pattern) {
    std::vector<std::string> lines;
    WIN32_FIND_DATAA data{};
    const HANDLE search = FindFirstFileA(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) {
        WriteStandardOutput("error " + std::to_string(GetLastError()) + "\n");
        return 0;
    }
    do {
        const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        lines.push_back(std::string(data.cFileName) + " " +
                        std::to_string(data.dwFileAttributes & kComparedAttributes) + " " + std::to_string(size) +
                        "\n");
    } while (FindNextFileA(search, &data) != FALSE);
    const DWORD end = GetLastError();
    FindClose(search);
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) {
        WriteStandardOutput(line);
    }
    WriteStandardOutput("end " + std::to_string(end) + "\n");
    return 0;
}

int MakeDirectory(const char* path) {
    const BOOL made = CreateDirectoryA(path, nullptr);
    WriteStandardOutput(made != FALSE ? std::string("made\n") : "error " + std::to_string(GetLastError()) + "\n");
    return 0;
}

int Hold(int count, char** names) {
    HeldDirectory held;
    DWORD error = HoldDirectory(names[0], &held);
    WriteStandardOutput("hold " + std::to_string(error) + "\n");
    for (int index = 1; index < count && error == ERROR_SUCCESS; ++index) {
        HeldDirectory sub;
        error = HoldSubdirectory(held, names[index], &sub);
        WriteStandardOutput(std::string(names[index]) + " " + std::to_string(error) + "\n");
        if (error == ERROR_SUCCESS) {
            held = std::move(sub);
        }
    }
    return 0;
}

int CompareBytes(const char* first, const char* second) {
    bool differ = false;
    const DWORD error = CompareFileBytes(first, second, &differ);
    WriteStandardOutput(error == ERROR_SUCCESS ? std::string(differ ? "differ\n" : "same\n")
                                               : "error " + std::to_string(error) + "\n");
    return 0;
}

int CompareNames(const char* first, const char* second) {
    const int order = CompareEntryNames(first, second);
    WriteStandardOutput(std::to_string(order < 0 ? -1 : order > 0 ? 1 : 0) + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view action = argc > 2 ? argv[1] : "";
    int status = 2;
    if (action == "list" && argc == 3) {
        status = List(argv[2]);
    } else if (action == "mkdir" && argc == 3) {
        status = MakeDirectory(argv[2]);
    } else if (action == "bytes" && argc == 4) {
        status = CompareBytes(argv[2], argv[3]);
    } else if (action == "names" && argc == 4) {
        status = CompareNames(argv[2], argv[3]);
    } else if (action == "hold") {
        status = Hold(argc - 2, argv + 2);
    }
    FlushStandardOutput();
    return status;
}
