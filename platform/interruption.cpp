// The interruption on Linux: SIGINT's handler records it, and nothing else.
#include "platform/interruption.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void RecordInterruption(int /*signal*/) { interrupted.store(true); }

}  // namespace

bool CatchInterruption() {
    struct sigaction action {};
    action.sa_handler = RecordInterruption;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on: the program asks between files.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0;
}

bool InterruptionArrived() { return interrupted.load(); }
