// Which of two files is the newer: by the file versions in their version resources, else by
// their last-write times.
#pragma once

#include "platform/win32.h"

enum CompareResult {
    Error = 0,
    FirstNewer = 1,
    SecondNewer = 2,
    SameVersion = 3,
};

// FirstNewer, SecondNewer or SameVersion; Error after the failure has been reported.
CompareResult CompareFiles(LPCSTR file1, LPCSTR file2);

// 0 with record holding the file's fixed version record, or the code of the failure.
DWORD ReadFileVersion(LPCSTR path, VS_FIXEDFILEINFO* record);

// 0 with time holding the file's last-write time, or the code of the failure.
DWORD ReadLastWriteTime(LPCSTR path, FILETIME* time);
