// The copy of the newer file over the older one.
#pragma once

#include "platform/win32.h"

// Copies source over target, replacing it only while it is still the file that compared_target
// describes; non-zero on success.
BOOL CopyFileOver(LPCSTR source, LPCSTR target, const FileIdentity& compared_target);
