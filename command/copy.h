// The copy of the newer file over the older one.
#pragma once

#include "platform/win32.h"

// Copies source over target, replacing it; non-zero on success.
BOOL CopyFileOver(LPCSTR source, LPCSTR target);
