// The version services called as the command calls them.
#include "tests/support/version_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace quorsel::testing {

VersionRead ReadVersion(const std::string& path) {
    VersionRead read;
    // Starts nonzero so that the check for 0 below shows the size query wrote the handle.
    DWORD handle = 1234;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) {
        read.error = GetLastError();
        return read;
    }
    EXPECT_EQ(handle, 0u);
    std::vector<std::byte> block(size);
    LPVOID value = nullptr;
    // The fill must succeed before the query runs, and || stops at the first failure, so
    // GetLastError below belongs to the call that failed.
    if (GetFileVersionInfoA(path.c_str(), handle, size, block.data()) == FALSE ||
        VerQueryValueA(block.data(), "\\", &value, &read.length) == FALSE) {
        read.error = GetLastError();
        return read;
    }
    EXPECT_GE(static_cast<std::byte*>(value), block.data());
    EXPECT_LE(static_cast<std::byte*>(value) + read.length, block.data() + block.size());
    // Copies the smaller of the two sizes: a 20-byte value fills the first 20 bytes of the 52-byte
    // record and leaves the rest zero.
    std::memcpy(&read.record, value, std::min<std::size_t>(sizeof read.record, read.length));
    return read;
}

DWORD RecordReadError(const VersionRead& read) {
    // An earlier error wins over a short length, since a read that failed early also has length 0.
    if (read.error == ERROR_SUCCESS && read.length < sizeof read.record) {
        return ERROR_INVALID_DATA;
    }
    return read.error;
}

VersionRead ReadImageVersion(const std::vector<std::byte>& image) {
    const TempDir dir;
    const std::string path = dir.File("image");
    if (!WriteBytes(path, image)) {
        ADD_FAILURE() << "cannot write " << path;
        // Sets error, the first member; the rest keep their defaults.
        return VersionRead{ERROR_WRITE_PROTECT};
    }
    return ReadVersion(path);
}

}  // namespace quorsel::testing
