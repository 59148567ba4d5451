// The version services called as the command calls them, with the checks every test makes.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/version_services.h"

namespace quorsel::testing {

VersionRead ReadVersion(const std::string& path) {
    const VersionRead read = CallVersionServices(path);
    if (read.size != 0) {
        EXPECT_EQ(read.handle, 0u);
    }
    if (read.error == ERROR_SUCCESS) {
        EXPECT_TRUE(read.value_in_block);
    }
    return read;
}

VersionRead ReadImageVersion(const std::vector<std::byte>& image) {
    const TempDir dir;
    const std::string path = dir.File("image");
    if (!WriteBytes(path, image)) {
        ADD_FAILURE() << "cannot write " << path;
        return VersionRead{ERROR_WRITE_PROTECT};
    }
    return ReadVersion(path);
}

}  // namespace quorsel::testing
