// A fresh directory for one test, removed with everything in it when the test ends.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace quorsel::testing {

class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}
    // A fresh directory within parent, such as another file system's. One that cannot be made
    // stops the process, and with it the test, before any path inside it is handed out.
    explicit TempDir(const std::string& parent) {
        std::string pattern = parent + "/quorsel-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            static_cast<void>(std::fprintf(stderr, "cannot make a temporary directory %s: %s\n", pattern.c_str(),
                                           std::strerror(errno)));
            std::abort();
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // Read-only files and directories made by a test must not stop the clean-up.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace quorsel::testing
