// The changes of the machine that tests make only when asked, and undo.
#include "tests/support/system_changes.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace quorsel::testing {
namespace {

// Prepares machine-wide test conditions and undoes them through destructors. The mount functions
// return a reason as text on an expected failure, and hand a successful mount to the caller's
// vector, whose Mounted objects detach it when destroyed. The command-line builders run nothing
// themselves: they return leading words to which the caller appends a program.
constexpr const char* kProtectedSymlinksSetting = "/proc/sys/fs/protected_symlinks";
constexpr const char* kBindfs = "/usr/bin/bindfs";
constexpr const char* kUnshare = "/usr/bin/unshare";

}  // namespace

bool SystemChangesAsked() {
    const char* asked = std::getenv("QUORSEL_TEST_SYSTEM");
    // Only the exact value "1" counts; "0", "yes" or an empty value leaves the changes off.
    return asked != nullptr && std::string_view(asked) == "1";
}

std::string SystemChangesNotAsked(const std::string& change) {
    return change + ", a change of the machine: run only with QUORSEL_TEST_SYSTEM=1";
}

ProtectedSymlinks::ProtectedSymlinks() {
    // Without the lock nothing is read or written, and previous_ stays empty, which tells the
    // destructor to restore nothing.
    if (!lock_.Held()) {
        return;
    }
    std::ifstream(kProtectedSymlinksSetting) >> previous_;
    std::ofstream(kProtectedSymlinksSetting) << "1\n";
    // The streams report no error here, so reading the setting back is what shows whether the
    // write took effect.
    std::string now;
    std::ifstream(kProtectedSymlinksSetting) >> now;
    set_ = now == "1";
}

ProtectedSymlinks::~ProtectedSymlinks() {
    // This body runs before lock_ is destroyed, so the old value is back before another process
    // can take the lock.
    if (!previous_.empty() && previous_ != "1") {
        std::ofstream(kProtectedSymlinksSetting) << previous_ << "\n";
    }
}

// MNT_DETACH lets the unmount succeed even while files below the point are still open.
Mounted::~Mounted() { ::umount2(point_.c_str(), MNT_DETACH); }

// The final "sh" becomes the shell's $0, so the appended words form "$@". As become is joined
// directly to "$@", it must be empty or end with a space.
std::vector<std::string> WithoutProc(const std::string& become) {
    return {kUnshare,
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount -t tmpfs none /proc && exec " + become + "\"$@\"",
            "sh"};
}

std::vector<std::string> InUserNamespaceOfOne() { return {kUnshare, "--user", "--map-root-user"}; }

std::string MountSmallFileSystem(const std::string& point, std::uint64_t bytes,
                                 std::vector<std::unique_ptr<Mounted>>* mounts) {
    if (::geteuid() != 0) {
        return "mounting a small file system needs root";
    }
    std::filesystem::create_directory(point);
    const std::string size = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", point.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        return std::string("cannot mount a small file system: ") + std::strerror(errno);
    }
    // Added only after mount succeeds, so a failed attempt never detaches something else at point.
    mounts->push_back(std::make_unique<Mounted>(point));
    return "";
}

std::string MountOverlay(const std::string& lower, const std::string& point,
                         std::vector<std::unique_ptr<Mounted>>* mounts) {
    if (::geteuid() != 0) {
        return "mounting an overlay needs root";
    }
    // Overlayfs needs upper and work on the same file system, hence siblings of point.
    const std::string upper = point + ".upper";
    const std::string work = point + ".work";
    for (const std::string& directory : {lower, upper, work, point}) {
        std::filesystem::create_directories(directory);
    }
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", point.c_str(), "overlay", 0, options.c_str()) != 0) {
        return std::string("cannot mount an overlay: ") + std::strerror(errno);
    }
    mounts->push_back(std::make_unique<Mounted>(point));
    return "";
}

std::string MountThroughFuse(const std::string& directory, const std::string& point,
                             std::vector<std::unique_ptr<Mounted>>* mounts) {
    if (::geteuid() != 0 || !std::filesystem::exists(kBindfs) || !std::filesystem::exists("/dev/fuse")) {
        return "a FUSE mount needs root, /dev/fuse and bindfs";
    }
    std::filesystem::create_directory(directory);
    std::filesystem::create_directory(point);
    // Without allow_other, FUSE refuses access to users other than the one who mounted it.
    if (!Succeeds({kBindfs, "-o", "allow_other", directory, point})) {
        return "bindfs cannot mount here";
    }
    mounts->push_back(std::make_unique<Mounted>(point));
    return "";
}

}  // namespace quorsel::testing
