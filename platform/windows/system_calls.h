// The system calls of quorsel.exe's copy that decide what becomes of file2, through one table
// that a test may change, so that it can fail a call or run another writer's action before one;
// the system's calls by default.
#pragma once

#include "platform/win32.h"

namespace quorsel::platform::windows {

// Each entry takes the arguments of the system's call it is named after and answers as it does.
struct SystemCalls {
    BOOL(WINAPI* CopyFileA)(LPCSTR existing, LPCSTR target, BOOL fail_if_exists);
    BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
    BOOL(WINAPI* ReplaceFileA)
    (LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude, LPVOID reserved);
    BOOL(WINAPI* MoveFileExA)(LPCSTR existing, LPCSTR target, DWORD flags);
};

// The calls that the system answers.
extern const SystemCalls kRealSystemCalls;

// The table the copy calls through.
extern SystemCalls system_calls;

}  // namespace quorsel::platform::windows
