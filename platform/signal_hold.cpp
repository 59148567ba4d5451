// Signals held back in the calling thread for a scope.
#include "platform/signal_hold.h"

#include <pthread.h>

namespace quorsel::platform {

// The constructor blocks the held signals and notes which taken-back ones were not yet pending;
// the destructor consumes those, then restores the saved mask.
SignalHold::SignalHold(std::span<const int> held, std::span<const int> taken_back) {
    sigset_t signals{};
    sigemptyset(&signals);
    for (const int signal : held) {
        sigaddset(&signals, signal);
    }
    sigemptyset(&taken_back_);
    held_ = ::pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_) == 0;
    sigset_t pending{};
    if (!held_ || ::sigpending(&pending) != 0) {
        return;
    }
    for (const int signal : taken_back) {
        // A signal absent from held is skipped, as this scope did not block it.
        if (sigismember(&signals, signal) == 1 && sigismember(&pending, signal) == 0) {
            sigaddset(&taken_back_, signal);
        }
    }
}

SignalHold::~SignalHold() {
    if (!held_) {
        return;
    }
    const timespec no_wait{};
    // The zero timeout makes this a poll; unblocking first would deliver these signals.
    while (::sigtimedwait(&taken_back_, nullptr, &no_wait) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace quorsel::platform
