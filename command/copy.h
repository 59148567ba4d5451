// The copy step: the comparison of file1 with file2, and the copy of file1 over file2 when file1
// is the newer.
#pragma once

#include "command/compare.h"
#include "platform/win32.h"

// Compares file1 with file2 as CompareFiles does and, where file1 is the newer, copies it over
// file2. file2 is looked at before the comparison reads it, so that the copy replaces it only
// while it is still that file, unchanged. FirstNewer once the copy is in place; Error after the
// failure of the comparison or of the copy has been reported.
CompareResult CompareAndCopy(LPCSTR file1, LPCSTR file2);
