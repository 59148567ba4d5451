// Prints the running system's text for an error code, byte for byte, as FormatMessageA gives it
// to quorsel: quorsel_format_message CODE. Nothing is printed when the system has no text.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quorsel_format_message CODE\n", stderr);
        return 2;
    }
    const DWORD code = std::strtoul(argv[1], nullptr, 0);
    LPSTR text = nullptr;
    constexpr DWORD kFlags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    FormatMessageA(kFlags, nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (text == nullptr) {
        return 0;
    }
    // The text itself, with no line end translated: the caller knows what text mode adds.
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(text, 1, std::strlen(text), stdout);
    LocalFree(text);
    return 0;
}
