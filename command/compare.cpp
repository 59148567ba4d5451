// The comparison of two files, by file version where both have one, else by last-write time.
#include "command/compare.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "command/messages.h"

namespace {

// Decides which of two files is newer. DecideNewer reads both version records through
// ReadFileVersion, which loads a block and queries its root, and turns to the last-write times
// when either read fails. CompareFiles wraps it and is the one place here that reports an error.
// The reading helpers return a system error code, 0 for success, and hand their result back
// through a pointer.
constexpr char kRootBlock[] = "\\";

// Compares rather than subtracts, because DWORD is unsigned: 1 - 2 would wrap to a huge value and
// look newer.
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

CompareResult CompareLastWriteTimes(LPCSTR file1, LPCSTR file2, DWORD* error) {
    FILETIME time1{};
    FILETIME time2{};
    if (*error = ReadLastWriteTime(file1, &time1); *error != ERROR_SUCCESS) {
        return Error;
    }
    if (*error = ReadLastWriteTime(file2, &time2); *error != ERROR_SUCCESS) {
        return Error;
    }
    // CompareFileTime gives the sign of the order. Equal times come out as SameVersion, though no
    // version was compared.
    const LONG order = CompareFileTime(&time1, &time2);
    if (order > 0) {
        return FirstNewer;
    }
    return order < 0 ? SecondNewer : SameVersion;
}

// The code of the call that just failed, never 0.
DWORD LastFailure() {
    const DWORD error = GetLastError();
    // Callers take 0 for success, so a failed call that left no code must still give a non-zero
    // one.
    return error != ERROR_SUCCESS ? error : ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

CompareResult CompareFiles(LPCSTR file1, LPCSTR file2) {
    CompareRule rule = ByFileVersion;
    DWORD error = ERROR_SUCCESS;
    const CompareResult result = DecideNewer(file1, file2, &rule, &error);
    // The rule is dropped here. Error comes only from the last-write times, so error then holds
    // the code to report.
    if (result == Error) {
        ReportError(error);
    }
    return result;
}

CompareResult DecideNewer(LPCSTR file1, LPCSTR file2, CompareRule* rule, DWORD* error) {
    *error = ERROR_SUCCESS;
    VS_FIXEDFILEINFO version1{};
    VS_FIXEDFILEINFO version2{};
    // The codes of failed version reads are dropped, and a failure on either side rules out both
    // records, so a version is never weighed against a time.
    if (ReadFileVersion(file1, &version1) == ERROR_SUCCESS && ReadFileVersion(file2, &version2) == ERROR_SUCCESS) {
        *rule = ByFileVersion;
        return CompareFileVersions(version1, version2);
    }
    // Without both version records the last-write times decide, and the reason is not told.
    *rule = ByLastWriteTime;
    return CompareLastWriteTimes(file1, file2, error);
}

DWORD ReadFileVersion(LPCSTR path, VS_FIXEDFILEINFO* record) {
    VersionBlockPointer block;
    if (const DWORD error = ReadVersionBlock(path, &block); error != ERROR_SUCCESS) {
        return error;
    }
    return QueryFixedRecord(block.get(), record);
}

DWORD ReadVersionBlock(LPCSTR path, VersionBlockPointer* block) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        return LastFailure();
    }
    // The memory stays owned here until it is filled. On failure it is freed on return and the
    // caller's block is left as it was.
    VersionBlockPointer filled(std::malloc(size));
    if (!filled) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (GetFileVersionInfoA(path, handle, size, filled.get()) == FALSE) {
        return LastFailure();
    }
    *block = std::move(filled);
    return ERROR_SUCCESS;
}

DWORD QueryFixedRecord(LPCVOID block, VS_FIXEDFILEINFO* record) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block, kRootBlock, &value, &length) == FALSE) {
        return LastFailure();
    }
    if (length < sizeof(VS_FIXEDFILEINFO)) {
        return ERROR_INVALID_DATA;
    }
    // value points into the block, so the record is copied out: ReadFileVersion frees the block as
    // it returns.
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
