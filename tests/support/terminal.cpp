// The tests' pseudo-terminal in raw mode.
#include "tests/support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace quorsel::testing {

RawTerminal::RawTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        return;
    }
    path_ = ::ptsname(master_);
    // Held open, so that the master side keeps what was written after the command exits.
    replica_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (replica_ >= 0 && ::tcgetattr(replica_, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(replica_, TCSANOW, &mode);
    }
}

RawTerminal::~RawTerminal() {
    ::close(replica_);
    ::close(master_);
}

std::string RawTerminal::ReadAvailable() const {
    std::string bytes;
    pollfd ready{master_, POLLIN, 0};
    char buffer[512];
    while (::poll(&ready, 1, 200) == 1) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace quorsel::testing
