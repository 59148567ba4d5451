// The runtime's standard output in text mode, as a Windows console program has it.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/win32.h"

namespace {

constexpr int kStandardOutput = 1;
constexpr std::size_t kBufferBytes = 4096;

struct OutputBuffer {
    std::array<char, kBufferBytes> bytes{};
    std::size_t used = 0;
    bool checked_terminal = false;
    bool is_terminal = false;
};

OutputBuffer output;

// Writes everything it can; a failure (a closed pipe, a full disk, no standard output) drops
// the rest, and a closed pipe's signal is held off so that it cannot end the process.
void WriteAll(const char* bytes, std::size_t count) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool signal_held = ::sigaction(SIGPIPE, &ignore, &previous) == 0;
    while (count > 0) {
        const ssize_t written = ::write(kStandardOutput, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    if (signal_held) {
        ::sigaction(SIGPIPE, &previous, nullptr);
    }
}

void Flush() {
    // A run that wrote nothing, as every successful one, makes no system call here.
    if (output.used == 0) {
        return;
    }
    WriteAll(output.bytes.data(), output.used);
    output.used = 0;
}

void Put(char byte) {
    if (output.used == output.bytes.size()) {
        Flush();
    }
    output.bytes[output.used++] = byte;
}

}  // namespace

void WriteStandardOutput(std::string_view text) {
    if (!output.checked_terminal) {
        output.is_terminal = ::isatty(kStandardOutput) == 1;
        output.checked_terminal = true;
    }
    for (const char byte : text) {
        if (byte == '\n') {
            Put('\r');
        }
        Put(byte);
    }
    if (output.is_terminal) {
        Flush();
    }
}

void FlushStandardOutput() { Flush(); }
