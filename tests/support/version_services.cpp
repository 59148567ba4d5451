// The version services called on a file as the command calls them.
#include "tests/support/version_services.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorsel::testing {
namespace {

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

constexpr DWORD kHandleBeforeTheQuery = 1234;

}  // namespace

VersionRead CallVersionServices(const std::string& path, DWORD block_size_limit) {
    VersionRead read;
    read.handle = kHandleBeforeTheQuery;
    read.size = GetFileVersionInfoSizeA(path.c_str(), &read.handle);
    if (read.size == 0) {
        read.error = GetLastError();
        return read;
    }
    read.block_size = std::min(read.size, block_size_limit);
    ++read.allocations;
    read.allocated_bytes += std::max<std::size_t>(read.block_size, 1);
    const std::unique_ptr<void, FreeBlock> block(std::malloc(read.block_size));
    if (!block) {
        read.error = ERROR_NOT_ENOUGH_MEMORY;
        return read;
    }
    if (GetFileVersionInfoA(path.c_str(), read.handle, read.block_size, block.get()) == FALSE) {
        read.error = GetLastError();
        return read;
    }
    read.filled = true;
    const auto* bytes = static_cast<const unsigned char*>(block.get());
    read.filled_length = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    LPVOID value = nullptr;
    if (VerQueryValueA(block.get(), "\\", &value, &read.length) == FALSE) {
        read.error = GetLastError();
        return read;
    }
    // Compared as addresses, as the value may point anywhere.
    const auto start = reinterpret_cast<std::uintptr_t>(block.get());
    const auto at = reinterpret_cast<std::uintptr_t>(value);
    read.value_in_block = at >= start && at - start <= read.block_size && read.length <= read.block_size - (at - start);
    if (!read.value_in_block) {
        return read;  // not to be read: the caller finds it outside
    }
    read.value_offset = at - start;
    std::memcpy(&read.record, value, std::min<std::size_t>(sizeof read.record, read.length));
    return read;
}

DWORD RecordReadError(const VersionRead& read) {
    if (read.error == ERROR_SUCCESS && read.length < sizeof read.record) {
        return ERROR_INVALID_DATA;
    }
    return read.error;
}

}  // namespace quorsel::testing
