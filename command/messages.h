// Everything the command writes: texts as they stand, and the system's text for an error.
#pragma once

#include "platform/win32.h"

// Writes text to standard output byte for byte, adding nothing.
void PrintMessage(LPCSTR text);

// Writes the system's text for code, or nothing when the system has none.
void ReportError(DWORD code);
