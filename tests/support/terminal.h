// A pseudo-terminal for the tests of what the command writes to a terminal.
#pragma once

#include <string>

namespace quorsel::testing {

// A terminal in raw mode, so that what the command writes reaches its master side unchanged.
class RawTerminal {
public:
    RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    ~RawTerminal();

    [[nodiscard]] bool IsOpen() const { return replica_ >= 0; }
    [[nodiscard]] const std::string& Path() const { return path_; }

    // What has reached the master side, read until nothing more comes for a moment.
    [[nodiscard]] std::string ReadAvailable() const;

private:
    int master_ = -1;
    int replica_ = -1;
    std::string path_;
};

}  // namespace quorsel::testing
