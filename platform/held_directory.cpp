// The held directory's ownership of its handle, the same on every system.
#include "platform/held_directory.h"

#include <utility>

#include "platform/held_directory_handle.h"

// Each move hands the handle on and leaves kNotHeld behind, so the emptied object's destructor
// closes nothing and the handle is closed once.
HeldDirectory::HeldDirectory(HeldDirectory&& other) noexcept
    : handle_(std::exchange(other.handle_, kNotHeld)), path_(std::move(other.path_)) {}

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
    // Moving onto itself must do nothing: closing first would lose the very handle being kept.
    if (this != &other) {
        if (IsHeld()) {
            CloseHeldDirectory(handle_);
        }
        handle_ = std::exchange(other.handle_, kNotHeld);
        path_ = std::move(other.path_);
    }
    return *this;
}

HeldDirectory::~HeldDirectory() {
    if (IsHeld()) {
        CloseHeldDirectory(handle_);
    }
}
