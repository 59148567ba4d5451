// The comparison of two files, by file version where both have one, else by last-write time.
#include "command/compare.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "command/messages.h"

namespace {

// A single backslash once the escape is resolved: the name VerQueryValueA takes for a block's root
// value, which is the fixed record.
constexpr char kRootBlock[] = "\\";

// Compares instead of subtracting, because a DWORD difference is unsigned and would wrap when
// second is the larger.
CompareResult CompareNumbers(DWORD first, DWORD second) {
    if (first > second) {
        return FirstNewer;
    }
    return first < second ? SecondNewer : SameVersion;
}

CompareResult CompareFileVersions(const VS_FIXEDFILEINFO& first, const VS_FIXEDFILEINFO& second) {
    const CompareResult by_major_minor = CompareNumbers(first.dwFileVersionMS, second.dwFileVersionMS);
    if (by_major_minor != SameVersion) {
        return by_major_minor;
    }
    return CompareNumbers(first.dwFileVersionLS, second.dwFileVersionLS);
}

// Equal times give SameVersion, even though no version was compared on this path.
CompareResult CompareLastWriteTimes(const FILETIME& time1, const FILETIME& time2) {
    const LONG order = CompareFileTime(&time1, &time2);
    if (order > 0) {
        return FirstNewer;
    }
    return order < 0 ? SecondNewer : SameVersion;
}

// The code of the call that just failed, never 0.
DWORD LastFailure() {
    // Callers take 0 as success, so a failure that left no code needs a substitute. Call this
    // right after the failing call, before another one can change the last error.
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

CompareResult CompareFiles(LPCSTR file1, LPCSTR file2) {
    CompareRule rule = ByFileVersion;
    DWORD error = ERROR_SUCCESS;
    const CompareResult result = DecideNewer(file1, file2, &rule, &error);
    if (result == Error) {
        ReportError(error);
    }
    return result;
}

CompareResult DecideNewer(LPCSTR file1, LPCSTR file2, CompareRule* rule, DWORD* error) {
    // Each fact is read only where the rule asks for it, in its order: file2's version only after
    // file1's, the last-write times only without both versions, file2's only after file1's.
    ComparedFacts facts1;
    ComparedFacts facts2;
    facts1.version_error = ReadFileVersion(file1, &facts1.record);
    if (facts1.version_error == ERROR_SUCCESS) {
        // When file1 has no record this is skipped, and facts2.version_error keeps its nonzero
        // default, which sends DecideFromFacts to the times.
        facts2.version_error = ReadFileVersion(file2, &facts2.record);
    }
    if (facts1.version_error != ERROR_SUCCESS || facts2.version_error != ERROR_SUCCESS) {
        facts1.time_error = ReadLastWriteTime(file1, &facts1.last_write);
        if (facts1.time_error == ERROR_SUCCESS) {
            facts2.time_error = ReadLastWriteTime(file2, &facts2.last_write);
        }
    }
    // With both versions read, the time codes still hold their nonzero defaults; that does no
    // harm, as DecideFromFacts returns before testing them. On Error, file1's code must be tested
    // first, since file2's may be just the default.
    const CompareResult result = DecideFromFacts(facts1, facts2, rule);
    *error = result != Error                      ? ERROR_SUCCESS
             : facts1.time_error != ERROR_SUCCESS ? facts1.time_error
                                                  : facts2.time_error;
    return result;
}

// Reads no file itself, so facts gathered by DecideNewer or by ReadComparedFacts are judged by the
// same rule.
CompareResult DecideFromFacts(const ComparedFacts& file1, const ComparedFacts& file2, CompareRule* rule) {
    if (file1.version_error == ERROR_SUCCESS && file2.version_error == ERROR_SUCCESS) {
        *rule = ByFileVersion;
        return CompareFileVersions(file1.record, file2.record);
    }
    // Without both version records the last-write times decide, and the reason is not told.
    *rule = ByLastWriteTime;
    if (file1.time_error != ERROR_SUCCESS || file2.time_error != ERROR_SUCCESS) {
        return Error;
    }
    return CompareLastWriteTimes(file1.last_write, file2.last_write);
}

void ReadComparedFacts(LPCSTR path, ComparedFacts* facts, FilledVersionBlock* block) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(path, GetFileExInfoStandard, &data) == FALSE) {
        facts->time_error = LastFailure();
        // Without attributes the version is not tried, and both facts carry the same code.
        facts->version_error = facts->time_error;
        return;
    }
    facts->time_error = ERROR_SUCCESS;
    facts->last_write = data.ftLastWriteTime;
    facts->attributes = data.dwFileAttributes;
    FilledVersionBlock filled;
    facts->version_error = ReadVersionBlock(path, &filled);
    if (facts->version_error == ERROR_SUCCESS) {
        facts->version_error = QueryFixedRecord(filled.bytes.get(), &facts->record);
    }
    // The block is handed over even when it lacks a usable record; after a failed read the
    // caller's block becomes empty with size 0.
    if (block != nullptr) {
        *block = std::move(filled);
    }
}

DWORD ReadFileVersion(LPCSTR path, VS_FIXEDFILEINFO* record) {
    VersionBlockPointer block;
    if (const DWORD error = ReadVersionBlock(path, &block); error != ERROR_SUCCESS) {
        return error;
    }
    return QueryFixedRecord(block.get(), record);
}

// On failure the caller's previous block is freed and replaced by null, whereas the overload below
// leaves its argument untouched.
DWORD ReadVersionBlock(LPCSTR path, VersionBlockPointer* block) {
    FilledVersionBlock filled;
    const DWORD error = ReadVersionBlock(path, &filled);
    *block = std::move(filled.bytes);
    return error;
}

DWORD ReadVersionBlock(LPCSTR path, FilledVersionBlock* block) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        return LastFailure();
    }
    // Must come from malloc, because FreeVersionBlock releases it with free.
    VersionBlockPointer filled(std::malloc(size));
    if (!filled) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (GetFileVersionInfoA(path, handle, size, filled.get()) == FALSE) {
        return LastFailure();
    }
    *block = FilledVersionBlock{std::move(filled), size};
    return ERROR_SUCCESS;
}

// The value found points into the block, so the record is copied out; ReadFileVersion frees its
// block on return.
DWORD QueryFixedRecord(LPCVOID block, VS_FIXEDFILEINFO* record) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block, kRootBlock, &value, &length) == FALSE) {
        return LastFailure();
    }
    // Checked before the copy, which would otherwise read past a short value: a length of 40 is
    // refused, as the record takes 52 bytes.
    if (length < sizeof(VS_FIXEDFILEINFO)) {
        return ERROR_INVALID_DATA;
    }
    std::memcpy(record, value, sizeof(VS_FIXEDFILEINFO));
    return ERROR_SUCCESS;
}

DWORD ReadLastWriteTime(LPCSTR path, FILETIME* time) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(path, GetFileExInfoStandard, &data) == FALSE) {
        return GetLastError();
    }
    *time = data.ftLastWriteTime;
    return ERROR_SUCCESS;
}
