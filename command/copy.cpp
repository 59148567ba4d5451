// The copy step: file2 looked at, the comparison, and the copy over file2.
#include "command/copy.h"

#include "command/messages.h"
#include "platform/quorsel_services.h"

CompareResult CompareAndCopy(LPCSTR file1, LPCSTR file2) {
    // A file2 that cannot be looked at stays undescribed, and the copy then replaces nothing.
    FileIdentity compared_file2{};
    (void)ReadFileIdentity(file2, &compared_file2);

    const CompareResult result = CompareFiles(file1, file2);
    if (result != FirstNewer) {
        return result;
    }
    if (CopyOverUnchangedFile(file1, file2, &compared_file2) == FALSE) {
        ReportError(GetLastError());
        return Error;
    }
    return FirstNewer;
}
