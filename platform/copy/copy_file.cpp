// CopyFileA: a whole copy of the source, with its permission bits and last-write time, put in the
// target's place in one step, so that the target is always either as it was or a complete copy.
// Every name is opened through the kernel (so that its protections against link races apply),
// every check is made on what was opened, every change is made in a directory that was checked,
// and the target is replaced only if it is still the file that was checked.
#include <sys/stat.h>

#include <utility>

#include "platform/copy/copy_data.h"
#include "platform/copy/destination.h"
#include "platform/copy/opened_files.h"
#include "platform/copy/staged_copy.h"
#include "platform/last_error.h"
#include "platform/quorsel_services.h"
#include "platform/unique_fd.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::UniqueFd;
using namespace quorsel::platform::copy;

// The five steps: open the source, find and check the destination, make the new file, write it,
// and put it in the target's place.
DWORD CopyAndReplace(const char* source, const char* target, bool fail_if_exists, const FileIdentity* expected) {
    UniqueFd source_fd;
    struct stat source_status {};
    if (const DWORD error = OpenSource(source, &source_fd, &source_status); error != ERROR_SUCCESS) {
        return error;
    }
    Destination destination;
    if (const DWORD error = FindDestination(target, fail_if_exists, expected, &destination); error != ERROR_SUCCESS) {
        return error;
    }
    StagedCopy copy;
    if (const DWORD error = CreateCopy(std::move(destination), &copy); error != ERROR_SUCCESS) {
        return error;
    }
    const Destination& placed = copy.destination;
    if (const DWORD error = WriteCopy(source_fd.Get(), source_status,
                                      placed.target_exists ? &placed.target_status : nullptr, copy.fd.Get());
        error != ERROR_SUCCESS) {
        return error;
    }
    return PlaceStagedCopy(&copy);
}

}  // namespace

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD error = CopyAndReplace(lpExistingFileName, lpNewFileName, bFailIfExists != FALSE, nullptr);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyOverUnchangedFile(LPCSTR source_path, LPCSTR target_path, const FileIdentity* compared) {
    if (source_path == nullptr || target_path == nullptr || compared == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD error = CopyAndReplace(source_path, target_path, false, compared);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
