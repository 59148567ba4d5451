// The system calls of quorsel.exe's copy that decide what becomes of file2 and of the names the
// copy makes, through one table that a test may change, so that it can fail a call or run
// another writer's action before one; the system's calls by default.
#pragma once

#include "platform/win32.h"

namespace quorsel::platform::windows {

// Each entry takes the arguments of the system's call it is named after and answers as it does.
struct SystemCalls {
    BOOL(WINAPI* CopyFileA)(LPCSTR existing, LPCSTR target, BOOL fail_if_exists);
    HANDLE(WINAPI* CreateFileA)
    (LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
     HANDLE template_file);
    DWORD(WINAPI* GetFinalPathNameByHandleW)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
    BOOL(WINAPI* SetFileTime)(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
    BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
    BOOL(WINAPI* SetFileAttributesA)(LPCSTR path, DWORD attributes);
    BOOL(WINAPI* DeleteFileA)(LPCSTR path);
    BOOL(WINAPI* MoveFileExA)(LPCSTR existing, LPCSTR target, DWORD flags);
};

// The calls that the system answers.
extern const SystemCalls kRealSystemCalls;

// The table the copy calls through.
extern SystemCalls system_calls;

}  // namespace quorsel::platform::windows
