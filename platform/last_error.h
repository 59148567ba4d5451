// The calling thread's last error, and the one table that turns system errors into its codes.
#pragma once

#include "platform/win32.h"

namespace quorsel::platform {

void SetLastError(DWORD code);

// The Windows code for an errno value; codes with no closer match become ERROR_GEN_FAILURE.
DWORD ErrorCodeFromErrno(int errno_value);

// Records the code for errno_value as the last error.
void SetLastErrorFromErrno(int errno_value);

}  // namespace quorsel::platform
