// The version services called on a file as the command calls them.
#include "tests/support/version_services.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorsel::testing {
namespace {

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

constexpr DWORD kHandleBeforeTheQuery = 1234;

// Whether [value, value + length) lies within the block of block_size at block, compared as
// addresses, as the value may point anywhere.
bool InBlock(const void* block, DWORD block_size, const void* value, UINT length) {
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto at = reinterpret_cast<std::uintptr_t>(value);
    return at >= start && at - start <= block_size && length <= block_size - (at - start);
}

// Asks for the translations, the string tables' blocks and the texts under the first
// translations, as quorsel-info does, with names on the stack so that no query allocates.
void QueryValues(const void* block, VersionRead* read) {
    const auto ask = [block, read](const char* name, LPVOID* value, UINT* length) {
        ++read->values_asked;
        if (VerQueryValueA(block, name, value, length) == FALSE) {
            return false;
        }
        ++read->values_found;
        read->values_in_block = read->values_in_block && InBlock(block, read->block_size, *value, *length);
        return read->values_in_block;
    };
    LPVOID value = nullptr;
    UINT length = 0;
    for (const char* name : {"\\StringFileInfo", "\\VarFileInfo", "\\StringFileInfo\\040904B0\\FileVersion",
                             "\\StringFileInfo\\040904e4\\ProductVersion"}) {
        static_cast<void>(ask(name, &value, &length));
    }
    if (!ask("\\VarFileInfo\\Translation", &value, &length)) {
        return;
    }
    // A copy of the first translations, since the texts' conversions write into the block.
    constexpr std::size_t kMostTranslations = 4;
    unsigned char pairs[4 * kMostTranslations]{};
    const std::size_t count = std::min<std::size_t>(length / 4, kMostTranslations);
    std::memcpy(pairs, value, 4 * count);
    for (std::size_t index = 0; index < count; ++index) {
        const unsigned char* pair = pairs + 4 * index;
        for (const char* text : {"FileVersion", "ProductVersion"}) {
            char name[64];
            std::snprintf(name, sizeof name, "\\StringFileInfo\\%02x%02x%02x%02x\\%s", pair[1], pair[0], pair[3],
                          pair[2], text);
            static_cast<void>(ask(name, &value, &length));
        }
    }
}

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
    QueryValues(block.get(), &read);
    LPVOID value = nullptr;
    if (VerQueryValueA(block.get(), "\\", &value, &read.length) == FALSE) {
        read.error = GetLastError();
        return read;
    }
    read.value_in_block = InBlock(block.get(), read.block_size, value, read.length);
    if (!read.value_in_block) {
        return read;  // not to be read: the caller finds it outside
    }
    read.value_offset = reinterpret_cast<std::uintptr_t>(value) - reinterpret_cast<std::uintptr_t>(block.get());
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
