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

// A version block, as ReadVersionBlock allocates it.
struct FreeVersionBlock {
    void operator()(void* block) const { std::free(block); }
};
using VersionBlockPointer = std::unique_ptr<void, FreeVersionBlock>;

// A filled version block and the size it was allocated with.
struct FilledVersionBlock {
    VersionBlockPointer bytes;
    DWORD size = 0;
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

// What the comparison reads of one file: its fixed version record, or why it has none, and the
// attribute lookup that gives its last-write time. A fact not (yet) read has a code that is
// not 0, as a failure has.
struct ComparedFacts {
    DWORD version_error = ERROR_CALL_NOT_IMPLEMENTED;  // 0 when record holds the file's record
    VS_FIXEDFILEINFO record{};
    DWORD time_error = ERROR_CALL_NOT_IMPLEMENTED;  // 0 when the attribute lookup succeeded
    FILETIME last_write{};
    DWORD attributes = 0;  // from the same lookup
};

// Reads all that the comparison can take of the file at path, in one pass: its attributes and
// last-write time, then (where that lookup succeeded) its version block and the record from
// it. block, where not null, is given the filled block, for a caller that asks it for more.
void ReadComparedFacts(LPCSTR path, ComparedFacts* facts, FilledVersionBlock* block);

// quorsel's rule on the facts of two files: by their file versions where both have a record,
// else by their last-write times (Error where either time is not read: the caller knows which
// from the facts), and which rule decided.
CompareResult DecideFromFacts(const ComparedFacts& file1, const ComparedFacts& file2, CompareRule* rule);

// 0 with record holding the file's fixed version record, or the code of the failure.
DWORD ReadFileVersion(LPCSTR path, VS_FIXEDFILEINFO* record);

// The two steps of ReadFileVersion, for a caller that asks the block for more than the record:
// 0 with block holding the file's version block, of the size that the system asks for, filled;
// or the code of the failure.
DWORD ReadVersionBlock(LPCSTR path, VersionBlockPointer* block);
DWORD ReadVersionBlock(LPCSTR path, FilledVersionBlock* block);

// 0 with record copied from the block's root value, or the code of the failure: a value too
// short for the whole record is ERROR_INVALID_DATA.
DWORD QueryFixedRecord(LPCVOID block, VS_FIXEDFILEINFO* record);

// 0 with time holding the file's last-write time, or the code of the failure.
DWORD ReadLastWriteTime(LPCSTR path, FILETIME* time);
