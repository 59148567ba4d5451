// The interruption on Windows: the console's Ctrl+C and Ctrl+Break are recorded by a handler of
// the program's, which tells the system that they are handled.
#include "platform/interruption.h"

#include <atomic>

#include "platform/win32.h"

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI RecordInterruption(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted.store(true);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

bool CatchInterruption() { return SetConsoleCtrlHandler(RecordInterruption, TRUE) != FALSE; }

bool InterruptionArrived() { return interrupted.load(); }
