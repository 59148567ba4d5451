// The table of the copy's system calls, the system's own by default.
#include "platform/windows/system_calls.h"

namespace quorsel::platform::windows {

const SystemCalls kRealSystemCalls = {
    .CopyFileA = ::CopyFileA,
    .CreateFileA = ::CreateFileA,
    .GetFinalPathNameByHandleW = ::GetFinalPathNameByHandleW,
    .SetFileTime = ::SetFileTime,
    .FlushFileBuffers = ::FlushFileBuffers,
    .SetFileAttributesA = ::SetFileAttributesA,
    .DeleteFileA = ::DeleteFileA,
    .MoveFileExA = ::MoveFileExA,
};

SystemCalls system_calls = kRealSystemCalls;

}  // namespace quorsel::platform::windows
