// The version services called on a file as the command calls them (the size query, the fill of a
// block of that size, the root query), and the queries below the root that quorsel-info makes
// (the translations, and the texts under each), recording what each answers, and the file
// version of the record read. The read itself needs no test framework, for the fuzzer and its
// seed tool (version_services.cpp); ReadVersion and ReadImageVersion add the checks every test
// makes, through the framework (version_services_checked.cpp, in the tests' support library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/pe_writer.h"

namespace quorsel::testing {

struct VersionRead {
    DWORD error = ERROR_SUCCESS;      // the last error after the first call that fails, or 0
    DWORD size = 0;                   // what the size query answered
    DWORD handle = 0;                 // what the size query left in its handle, which was not 0
    DWORD block_size = 0;             // the block handed to the fill
    bool filled = false;              // whether the fill succeeded
    std::uint16_t filled_length = 0;  // the block's own length once filled
    bool value_in_block = false;      // whether the root value lies within the block
    std::uint64_t value_offset = 0;   // where, from the block's start
    UINT length = 0;                  // of the root value
    VS_FIXEDFILEINFO record{};        // as much of it as the root value holds
    std::size_t values_asked = 0;     // queries below the root, once the fill succeeded
    std::size_t values_found = 0;     // of those, the ones that succeeded
    bool values_in_block = true;      // whether every value found lies within the block
    std::size_t allocations = 0;      // the heap blocks this read allocated: the block alone
    std::size_t allocated_bytes = 0;  // and their bytes, malloc(0) counted as 1
};

// Reads the version of the file at path through the services, into a block of the size the
// size query asks for (or of block_size_limit where that is smaller, as a caller that got the
// size wrong would), allocated for exactly that, so that the sanitizers catch a byte past it.
VersionRead CallVersionServices(const std::string& path, DWORD block_size_limit = std::numeric_limits<DWORD>::max());

// How a read ends for the command: its error, and ERROR_INVALID_DATA for a root value too
// short for the fixed record, which is read but holds no version record.
DWORD RecordReadError(const VersionRead& read);

// The file version of a fixed version record, in the parts the image writer takes.
inline VersionParts FileVersionParts(const VS_FIXEDFILEINFO& record) {
    return VersionParts{static_cast<std::uint16_t>(record.dwFileVersionMS >> 16),
                        static_cast<std::uint16_t>(record.dwFileVersionMS & 0xFFFF),
                        static_cast<std::uint16_t>(record.dwFileVersionLS >> 16),
                        static_cast<std::uint16_t>(record.dwFileVersionLS & 0xFFFF)};
}

// CallVersionServices, failing the test where the size query leaves its handle other than 0 or
// the root value lies outside the block.
VersionRead ReadVersion(const std::string& path);

// ReadVersion of a file that holds image, written in a temporary folder of its own.
VersionRead ReadImageVersion(const std::vector<std::byte>& image);

}  // namespace quorsel::testing
