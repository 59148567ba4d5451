// The Windows programs run beside quorsel.exe: a holder of a file, and another user's runs.
#include "tests/support/windows_programs.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/pe_writer.h"
#include "tests/support/system_changes.h"

namespace quorsel::testing {

// Returns without waiting for the hold to begin, so call Holding before relying on it. The thread
// uses the other members through this, which is why thread_ is declared last and started here,
// once they all exist.
HeldFile::HeldFile(const std::string& program, const std::string& action, const std::string& path)
    : ready_(signals_.File("ready")), release_(signals_.File("release")) {
    thread_ = std::thread([this, program, action, path] {
        // The outcome is stored before ended_ is set, so whoever sees ended_ true can read a
        // finished outcome_.
        outcome_ = RunWindowsProgram(program, {action, path, ready_, release_});
        ended_ = true;
    });
}

// The release file must be written before the join: the holder polls for it, and joining first
// would wait out the holder's own time limit.
HeldFile::~HeldFile() {
    (void)WriteBytes(release_, Bytes(1));
    thread_.join();
}

::testing::AssertionResult HeldFile::Holding() const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(ready_)) {
        // A holder that exits early, say because it could not open the file, fails here at once
        // instead of after the full minute.
        if (ended_ || Clock::now() > deadline) {
            return ::testing::AssertionFailure()
                   << "the holder did not start holding: " << outcome_.standard_error << outcome_.standard_output;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
}

// Leaves one of three states: not root, ready_ with user_ empty, so programs run as the current
// user; root with a started prefix, ready_ with user_ set; or missing_ holding the reason.
AnotherWindowsUser::AnotherWindowsUser() {
    if (::geteuid() != 0) {
        ready_ = true;
        return;
    }
    if (!SystemChangesAsked()) {
        missing_ = SystemChangesNotAsked("runs the Windows programs as nobody");
        return;
    }
    passwd entry{};
    passwd* nobody = nullptr;
    std::vector<char> strings(4096);
    if (::getpwnam_r("nobody", &entry, strings.data(), strings.size(), &nobody) != 0 || nobody == nullptr) {
        missing_ = "there is no user nobody";
        return;
    }
    // Set before the prefix starts, because Options() passes user_ on to the script.
    user_ = RunAs{nobody->pw_uid, nobody->pw_gid, {}};
    if (::chown(state_dir_.Path().c_str(), user_->uid, user_->gid) != 0) {
        missing_ = "cannot give nobody a folder for the Wine prefix's state";
        return;
    }
    const CommandOutcome started = RunProgram({QUORSEL_BASH, QUORSEL_WINE_PREFIX_SCRIPT, "start", State()}, Options());
    if (started.exit_status != 0) {
        missing_ = "Wine could not start a prefix for nobody: " + started.standard_error;
        return;
    }
    ready_ = true;
}

AnotherWindowsUser::~AnotherWindowsUser() {
    // Both are needed: user_ alone may mean that the start failed, and ready_ alone that no prefix
    // was wanted.
    if (user_ && ready_) {
        (void)RunProgram({QUORSEL_BASH, QUORSEL_WINE_PREFIX_SCRIPT, "stop", State()}, Options());
    }
}

::testing::AssertionResult AnotherWindowsUser::Own(const std::string& path) const {
    // lchown changes a symbolic link itself, not its target.
    if (user_ && ::lchown(path.c_str(), user_->uid, user_->gid) != 0) {
        return ::testing::AssertionFailure() << "cannot give " << path << " to nobody";
    }
    return ::testing::AssertionSuccess();
}

CommandOutcome AnotherWindowsUser::Run(Build build, const std::vector<std::string>& arguments) const {
    if (!user_) {
        return RunBuild(build, arguments);
    }
    std::vector<std::string> command_line = {QUORSEL_BASH, QUORSEL_WINE_PREFIX_SCRIPT, "run", State(),
                                             BuildExecutable(build)};
    command_line.insert(command_line.end(), arguments.begin(), arguments.end());
    return RunProgram(command_line, Options());
}

RunOptions AnotherWindowsUser::Options() const {
    RunOptions options;
    options.user = user_;
    return options;
}

}  // namespace quorsel::testing
