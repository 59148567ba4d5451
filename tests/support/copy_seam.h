// The copy's table of system calls, changed for one test: the real calls, with the test's steps
// at the calls that match them. A step fails its call with an error, as a file system or kernel
// without a feature does, or runs another writer's action at the exact point before it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copy/system_calls.h"
#include "platform/quorsel_services.h"
#include "platform/win32.h"

namespace quorsel::testing {

// Each call of the copy's, by the name of its entry in the table.
enum class Call {
#define QUORSEL_SEAM_CALL_NAME(Result, Name, Parameters, Arguments, Flags) Name,
    QUORSEL_COPY_SYSTEM_CALLS(QUORSEL_SEAM_CALL_NAME)
#undef QUORSEL_SEAM_CALL_NAME
};

// One call of the copy's, with what tells it from the others: its first two text arguments as
// name and new_name, whatever they mean (see system_calls.h), and the argument that the table
// names for it.
struct CallSeen {
    Call call;
    std::string_view name;      // the first text argument: the name or path it works on
    std::string_view new_name;  // the second text argument: the new name of a link or rename
    long flags = 0;             // the argument that the table names for it (flags, whence, signal)
};

// What a test does at the calls that match: runs an action before the call, fails it with an
// error instead, or both; once, or at every match.
struct Step {
    std::function<bool(const CallSeen&)> matches{};
    std::function<void()> before{};
    int fail_with = 0;
    bool every_time = false;
    bool done = false;
};

// The table for one test, put back as it was when the seam ends. An action runs with the steps
// set aside, so that a second copy run in it calls the kernel. A process that the copy makes
// inherits the table: there only the failures apply (the file system is the same), and no action
// runs.
class Seam {
public:
    Seam();
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;
    ~Seam();

    void Add(Step step) { steps_.push_back(std::move(step)); }
    // Makes the calling process the seam's own: a test's child process that runs the copy.
    void RunHere() { process_ = ::getpid(); }
    // Fails every call that matches with error.
    void FailEvery(std::function<bool(const CallSeen&)> matches, int error) {
        Add({.matches = std::move(matches), .before = nullptr, .fail_with = error, .every_time = true});
    }
    // Whether every step met its call.
    [[nodiscard]] bool AllDone() const;
    // The calls made so far, in order, outside the actions.
    [[nodiscard]] const std::vector<Call>& CallsMade() const { return calls_made_; }

    // The seam of the test that runs, if any; the steps at a call.
    static Seam* Current() { return current_; }
    // Whether the call goes to the kernel, or fails with errno set, after the steps that match it.
    bool Before(const CallSeen& seen);

    bool hide_attributes = false;  // statx tells nothing of append-only and immutable
    // fstatfs tells this type of file system, where not 0 (of f_type's width on the architecture).
    decltype(statfs::f_type) file_system_type = 0;
    pid_t last_fork = -1;  // the process the copy made last

private:
    static inline Seam* current_ = nullptr;
    std::vector<Step> steps_;
    std::vector<Call> calls_made_;
    bool in_action_ = false;
    pid_t process_ = -1;  // the process that made the seam
};

// Matches every call of one kind.
std::function<bool(const CallSeen&)> Is(Call call);

// The copy as the command makes it: the target's identity taken first (ReadFileIdentity), then
// CopyOverUnchangedFile with it, its answer and last error as it left them.
BOOL CopyAsTheCommandDoes(const std::string& source, const std::string& target);

}  // namespace quorsel::testing
