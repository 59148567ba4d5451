// The copy's system calls as the kernel answers them.
#include "platform/copy/system_calls.h"

#include <linux/fs.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorsel::platform::copy {
namespace {

// The one entry that is not a call of the C library's by its name.
int ficlone(int target_fd, int source_fd) { return ::ioctl(target_fd, FICLONE, source_fd); }

}  // namespace

// Each entry calls the function of its name: the C library's, or ficlone above.
constexpr SystemCalls kRealSystemCalls = {
// The arguments are a type, a name, a parameter list and an argument list, pasted as they are.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QUORSEL_COPY_REAL_SYSTEM_CALL(Result, name, Parameters, Arguments, Flags) \
    .name = [] Parameters -> Result { return name Arguments; },
    QUORSEL_COPY_SYSTEM_CALLS(QUORSEL_COPY_REAL_SYSTEM_CALL)
#undef QUORSEL_COPY_REAL_SYSTEM_CALL
    // NOLINTEND(bugprone-macro-parentheses)
};

SystemCalls system_calls = kRealSystemCalls;

}  // namespace quorsel::platform::copy
