// The Windows build's standard output and standard error: the C runtime's stdout and stderr, in
// the text mode they start in.
#include <io.h>

#include <cstdio>

#include "platform/quorsel_services.h"
#include "platform/win32.h"

namespace {

// A console shows each text at once; a file or pipe gets the runtime's buffer.
bool StandardOutputIsConsole() {
    static const bool console = _isatty(_fileno(stdout)) != 0;
    return console;
}

}  // namespace

// The runtime writes each line feed as carriage return and line feed; what it fails to write,
// with no standard output, a full disk or a closed pipe, is dropped.
void WriteStandardOutput(std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    if (StandardOutputIsConsole()) {
        (void)std::fflush(stdout);
    }
}

void FlushStandardOutput() { (void)std::fflush(stdout); }

// The runtime's standard error is unbuffered.
void WriteStandardError(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), stderr); }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
