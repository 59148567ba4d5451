// What a test may change of the machine it runs on, and only when asked: a setting of the whole
// system, a mount, a program run as another user. QUORSEL_TEST_SYSTEM=1 asks for those rows, as
// CI does; without it they skip, so that a package build or a user's ctest leaves the machine as
// it found it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/processes.h"

namespace quorsel::testing {

// Whether the rows that change the machine were asked for (QUORSEL_TEST_SYSTEM=1).
bool SystemChangesAsked();

// Why such a row skips when they were not, after what it would change.
std::string SystemChangesNotAsked(const std::string& change);

// fs.protected_symlinks set to 1 for its scope, and put back as it was. The setting is the whole
// system's: rows that set it hold a lock, so that one does not put it back while another relies on
// it.
class ProtectedSymlinks {
public:
    ProtectedSymlinks();
    ProtectedSymlinks(const ProtectedSymlinks&) = delete;
    ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
    ~ProtectedSymlinks();
    [[nodiscard]] bool IsSet() const { return set_; }

private:
    ProcessLock lock_{"quorsel-tests-protected-symlinks"};
    std::string previous_;
    bool set_ = false;
};

// A file system mounted on a directory for its scope, and detached again.
class Mounted {
public:
    explicit Mounted(std::string point) : point_(std::move(point)) {}
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted();

private:
    std::string point_;
};

// The words that run a program, the words after them, in a mount namespace of its own whose /proc
// is an empty file system, as in some sandboxes and containers; become (words that take another
// user first, such as a setpriv, each followed by a space) runs in it before the program.
std::vector<std::string> WithoutProc(const std::string& become);

// The words that run a program, the words after them, in a user namespace that maps the running
// user alone, as rootless containers do.
std::vector<std::string> InUserNamespaceOfOne();

// Mounts a file system of bytes in memory (tmpfs) on point, made here, and adds the mount to
// mounts; the reason where it cannot, empty where it did.
std::string MountSmallFileSystem(const std::string& point, std::uint64_t bytes,
                                 std::vector<std::unique_ptr<Mounted>>* mounts);

// Mounts directory on point through FUSE (bindfs: no unnamed files, no hole reports), both made
// here, and adds the mount to mounts; the reason where it cannot, empty where it did.
std::string MountThroughFuse(const std::string& directory, const std::string& point,
                             std::vector<std::unique_ptr<Mounted>>* mounts);

// Mounts an overlay (overlayfs) on point, of lower, read-only below, and an upper layer made
// beside point, and adds the mount to mounts; the reason where it cannot, empty where it did.
std::string MountOverlay(const std::string& lower, const std::string& point,
                         std::vector<std::unique_ptr<Mounted>>* mounts);

}  // namespace quorsel::testing
