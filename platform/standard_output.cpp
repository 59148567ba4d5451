// The runtime's standard output and standard error in text mode, as a Windows console program
// has them.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/quorsel_services.h"
#include "platform/signal_hold.h"
#include "platform/win32.h"

namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr std::size_t kBufferBytes = 4096;

struct OutputBuffer {
    std::array<char, kBufferBytes> bytes{};
    std::size_t used = 0;
    bool checked_terminal = false;
    bool is_terminal = false;
};

OutputBuffer output;

// The signals of a closed pipe and of a file past its size limit.
constexpr std::array<int, 2> kWriteSignals = {SIGPIPE, SIGXFSZ};

// Writes everything it can; a failure (a closed pipe, a full disk, a file-size limit, no
// standard output) drops the rest. The signals of a closed pipe and of a file past its size
// limit are held and taken back, so that output can never end the process.
void WriteAll(const char* bytes, std::size_t count, int fd = kStandardOutput) {
    const quorsel::platform::SignalHold hold(kWriteSignals, kWriteSignals);
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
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

void WriteStandardError(std::string_view text) {
    // In pieces of a line feed's worth, each line feed written as carriage return and line feed.
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n') {
            WriteAll(text.data() + start, at - start, kStandardError);
            WriteAll("\r", 1, kStandardError);
            start = at;
        }
    }
    WriteAll(text.data() + start, text.size() - start, kStandardError);
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }
