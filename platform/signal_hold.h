// Signals held back in the calling thread for a scope, for the writes of the output and the copy.
#pragma once

#include <signal.h>

#include <span>

namespace quorsel::platform {

// Blocks signals in this thread for its scope; when it ends, any of them that arrived is
// delivered, except those named as taken back: the signals that the scope's own writes raise (a
// closed pipe, a file past its size limit), which are discarded so that such a write fails with
// its error instead of ending the process. One already pending before the scope is left pending.
// Only this thread's mask changes, never the process's handlers.
class SignalHold {
public:
    SignalHold(std::span<const int> held, std::span<const int> taken_back);
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
    ~SignalHold();

private:
    sigset_t previous_mask_{};
    sigset_t taken_back_{};  // of those named, the ones not pending before the scope
    bool held_ = false;
};

}  // namespace quorsel::platform
