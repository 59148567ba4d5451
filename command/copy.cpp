// The copy step's one call to the platform.
#include "command/copy.h"

BOOL CopyFileOver(LPCSTR source, LPCSTR target, const FileIdentity& compared_target) {
    return CopyFileReplacingA(source, target, &compared_target);
}
