// Reads paths, one a line, from standard input and prints for each what the version services
// answer: whether the size query, the fill and the root query succeed, and the fixed record's
// file and product versions. Built over the platform header, it shows our Linux services on
// Linux and the platform's own under Windows, for the differential check to compare.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// One line per path: "size fill query" as 1 or 0, the code of the call that failed (0 if none),
// the two versions as MS.LS in hex ("-" where the calls failed before the record), then the
// path, so that every answer names its file.
void DumpVersion(const std::string& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    bool filled = false;
    bool queried = false;
    DWORD error = size == 0 ? GetLastError() : ERROR_SUCCESS;
    VS_FIXEDFILEINFO record{};
    if (size != 0) {
        std::vector<unsigned char> block(size);
        filled = GetFileVersionInfoA(path.c_str(), handle, size, block.data()) != FALSE;
        error = filled ? ERROR_SUCCESS : GetLastError();
        LPVOID value = nullptr;
        UINT length = 0;
        if (filled) {
            queried = VerQueryValueA(block.data(), "\\", &value, &length) != FALSE;
            error = queried ? ERROR_SUCCESS : GetLastError();
            queried = queried && value != nullptr && length >= sizeof record;
        }
        if (queried) {
            std::memcpy(&record, value, sizeof record);
        }
    }
    const auto flag = [](bool succeeded) { return succeeded ? "1" : "0"; };
    if (queried) {
        std::printf("%s %s %s %lu %08lx.%08lx %08lx.%08lx %s\n", flag(size != 0), flag(filled), flag(queried),
                    static_cast<unsigned long>(error), static_cast<unsigned long>(record.dwFileVersionMS),
                    static_cast<unsigned long>(record.dwFileVersionLS),
                    static_cast<unsigned long>(record.dwProductVersionMS),
                    static_cast<unsigned long>(record.dwProductVersionLS), path.c_str());
    } else {
        std::printf("%s %s %s %lu - - %s\n", flag(size != 0), flag(filled), flag(queried),
                    static_cast<unsigned long>(error), path.c_str());
    }
    // Flushed per path, so that a run that dies on one file shows which one it was.
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::string path;
    while (std::getline(std::cin, path)) {
        if (!path.empty() && path.back() == '\r') {
            path.pop_back();
        }
        DumpVersion(path);
    }
    return 0;
}
