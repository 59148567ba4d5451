// The command line, the checks that both files exist, the comparison and the copy step.
#include "command/entry.h"

#include "command/copy.h"
#include "command/messages.h"

namespace {

// The manual page documents these bytes and scripts compare them, so they stay as they are,
// "\n\r" line ends and "fname2" included.
constexpr char kUsageText[] =
    "Usage: quorsel file1 file2 [/copy]\n\r"
    "Return values:\n\r"
    "  - 1 if file1 is newer\n\r"
    "  - 2 if fname2 is newer\n\r"
    "  - 3 if they are the same version\n\r"
    "  - 0 if there is an error\n\r";

constexpr int kArgumentsWithPaths = 3;
constexpr int kArgumentsWithCopy = 4;  // exactly one argument after the two paths

}  // namespace

CompareResult RunCommand(int argc, char** argv) {
    if (argc < kArgumentsWithPaths) {
        PrintMessage(kUsageText);
        return Error;
    }
    LPCSTR file1 = argv[1];
    LPCSTR file2 = argv[2];
    const bool copy_requested = argc == kArgumentsWithCopy;

    // Whatever the reason an attribute lookup fails, it is reported as a file not found.
    if (GetFileAttributesA(file1) == INVALID_FILE_ATTRIBUTES) {
        ReportError(ERROR_FILE_NOT_FOUND);
        return Error;
    }
    if (GetFileAttributesA(file2) == INVALID_FILE_ATTRIBUTES) {
        ReportError(ERROR_FILE_NOT_FOUND);
        return Error;
    }

    return copy_requested ? CompareAndCopy(file1, file2) : CompareFiles(file1, file2);
}
