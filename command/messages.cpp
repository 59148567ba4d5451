// Messages and error reports, all of them on standard output.
#include "command/messages.h"
#include "platform/quorsel_services.h"

#include <string_view>

void PrintMessage(LPCSTR text) { WriteStandardOutput(std::string_view(text)); }

void ReportError(DWORD code) {
    const std::string text = SystemMessageText(code);
    if (!text.empty()) {
        PrintMessage(text.c_str());
    }
}

std::string SystemMessageText(DWORD code) {
    LPSTR text = nullptr;
    constexpr DWORD kFlags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    FormatMessageA(kFlags, nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // The pointer, not the returned length, says whether there is a text.
    if (text == nullptr) {
        return {};
    }
    std::string copy(text);
    LocalFree(text);
    return copy;
}

std::string SystemMessageLine(DWORD code) {
    std::string text = SystemMessageText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}
