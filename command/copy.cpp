// The copy step's one call to the platform.
#include "command/copy.h"

BOOL CopyFileOver(LPCSTR source, LPCSTR target) { return CopyFileA(source, target, FALSE); }
