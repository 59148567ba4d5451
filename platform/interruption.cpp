// The interruption on Linux: SIGINT's handler records it, and nothing else.
#include "platform/interruption.h"

#include <signal.h>

#include <atomic>

namespace {

// Set from a signal handler: atomic_flag is the one atomic type lock-free on every processor
// (std::atomic<bool> is not on riscv64, where GCC 12 takes byte atomics from libatomic).
std::atomic_flag interrupted;

void RecordInterruption(int /*signal*/) { static_cast<void>(interrupted.test_and_set()); }

}  // namespace

bool CatchInterruption() {
    struct sigaction action {};
    action.sa_handler = RecordInterruption;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on: the program asks between files.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0;
}

bool InterruptionArrived() { return interrupted.test(); }
