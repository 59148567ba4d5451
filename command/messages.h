// Everything the command writes: texts as they stand, and the system's text for an error.
#pragma once

#include <string>

#include "platform/win32.h"

// Writes text to standard output byte for byte, adding nothing.
void PrintMessage(LPCSTR text);

// Writes the system's text for code, or nothing when the system has none.
void ReportError(DWORD code);

// The system's text for code, as ReportError writes it; empty when the system has none.
std::string SystemMessageText(DWORD code);

// SystemMessageText without its line end and trailing spaces, for a line of the caller's own.
std::string SystemMessageLine(DWORD code);
