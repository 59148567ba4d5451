// Which of two files is the newer: by the file versions in their version resources, else by
// their last-write times.
#pragma once

#include <cstdlib>
#include <memory>

#include "platform/win32.h"

enum CompareResult {
    Error = 0,
    FirstNewer = 1,
    SecondNewer = 2,
    SameVersion = 3,
};

// FirstNewer, SecondNewer or SameVersion; Error after the failure has been reported.
CompareResult CompareFiles(LPCSTR file1, LPCSTR file2);

// What decided a comparison: both files' version records, or their last-write times because
// one of them (file1's first: file2's version is then not read) had none.
enum CompareRule { ByFileVersion, ByLastWriteTime };

// The comparison of CompareFiles, which reports nothing: its result and the rule that decided
// it; or Error with *error the code of the last-write time that could not be read (file1's
// first), for the caller to report.
CompareResult DecideNewer(LPCSTR file1, LPCSTR file2, CompareRule* rule, DWORD* error);

// 0 with record holding the file's fixed version record, or the code of the failure.
DWORD ReadFileVersion(LPCSTR path, VS_FIXEDFILEINFO* record);

// The two steps of ReadFileVersion, for a caller that asks the block for more than the record.
struct FreeVersionBlock {
    void operator()(void* block) const { std::free(block); }
};
using VersionBlockPointer = std::unique_ptr<void, FreeVersionBlock>;

// 0 with block holding the file's version block, of the size that the system asks for, filled;
// or the code of the failure.
DWORD ReadVersionBlock(LPCSTR path, VersionBlockPointer* block);

// 0 with record copied from the block's root value, or the code of the failure: a value too
// short for the whole record is ERROR_INVALID_DATA.
DWORD QueryFixedRecord(LPCVOID block, VS_FIXEDFILEINFO* record);

// 0 with time holding the file's last-write time, or the code of the failure.
DWORD ReadLastWriteTime(LPCSTR path, FILETIME* time);
