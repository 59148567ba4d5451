// Holds a file the way another Windows program would, for the copy's refusal rows under Wine:
//   quorsel_hold_file ACTION PATH READY RELEASE
// does ACTION to PATH, then makes the file READY and waits until the file RELEASE appears (a
// minute at most) before it lets go. ACTION is one of:
//   open-no-read-share, open-no-write-share, open-no-delete-share  PATH opened for reading,
//                                                                  shared for all but that
//   load                                                           PATH loaded as a module
//   run                                                            nothing: this program is PATH
//   hidden, system                                                 the attribute set on PATH,
//                                                                  and no wait
#include <cstdio>
#include <cstring>

#include "platform/win32.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kPollMilliseconds = 20;
constexpr DWORD kLongestHoldMilliseconds = 60'000;

// The sharing mode that an open-no-*-share action leaves out, or 0 for another action.
DWORD ShareLeftOut(const char* action) {
    const struct {
        const char* action;
        DWORD share;
    } kOpens[] = {{"open-no-read-share", FILE_SHARE_READ},
                  {"open-no-write-share", FILE_SHARE_WRITE},
                  {"open-no-delete-share", FILE_SHARE_DELETE}};
    for (const auto& open : kOpens) {
        if (std::strcmp(action, open.action) == 0) {
            return open.share;
        }
    }
    return 0;
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: quorsel_hold_file ACTION PATH READY RELEASE\n", stderr);
        return 2;
    }
    const char* action = argv[1];
    const char* path = argv[2];
    if (std::strcmp(action, "hidden") == 0 || std::strcmp(action, "system") == 0) {
        const DWORD attribute = action[0] == 'h' ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_SYSTEM;
        const DWORD attributes = GetFileAttributesA(path);
        return attributes != INVALID_FILE_ATTRIBUTES && SetFileAttributesA(path, attributes | attribute) != FALSE ? 0
                                                                                                                  : 1;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (const DWORD left_out = ShareLeftOut(action); left_out != 0) {
        file = CreateFileA(path, GENERIC_READ, kShareAll & ~left_out, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "cannot open %s: error %lu\n", path, GetLastError());
            return 1;
        }
    } else if (std::strcmp(action, "load") == 0) {
        if (LoadLibraryA(path) == nullptr) {
            std::fprintf(stderr, "cannot load %s: error %lu\n", path, GetLastError());
            return 1;
        }
    } else if (std::strcmp(action, "run") != 0) {
        std::fprintf(stderr, "quorsel_hold_file: unknown action %s\n", action);
        return 2;
    }
    const HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        return 1;
    }
    CloseHandle(ready);
    for (DWORD waited = 0; !Exists(argv[4]) && waited < kLongestHoldMilliseconds; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return 0;
}
