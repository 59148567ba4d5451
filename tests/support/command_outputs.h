// What the command writes, as the bytes reach a file: the usage text and the message table's
// texts, each line feed after a carriage return.
#pragma once

#include <string>

namespace quorsel::testing {

inline const std::string kUsageOutput =
    "Usage: quorsel file1 file2 [/copy]\r\n\r"
    "Return values:\r\n\r"
    "  - 1 if file1 is newer\r\n\r"
    "  - 2 if fname2 is newer\r\n\r"
    "  - 3 if they are the same version\r\n\r"
    "  - 0 if there is an error\r\n\r";
inline const std::string kAccessDeniedOutput = "Access is denied.\r\n";
inline const std::string kFileNotFoundOutput = "The system cannot find the file specified.\r\n";
inline const std::string kNotEnoughMemoryOutput = "There is not enough memory to complete the operation.\r\n";
inline const std::string kSharingViolationOutput = "The file is being used by another process.\r\n";
inline const std::string kTooManyOpenFilesOutput = "Too many files are open.\r\n";

}  // namespace quorsel::testing
