// The file version of a fixed version record, in the parts the image writer takes.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "tests/support/pe_writer.h"

namespace quorsel::testing {

inline VersionParts FileVersionParts(const VS_FIXEDFILEINFO& record) {
    return VersionParts{static_cast<std::uint16_t>(record.dwFileVersionMS >> 16),
                        static_cast<std::uint16_t>(record.dwFileVersionMS & 0xFFFF),
                        static_cast<std::uint16_t>(record.dwFileVersionLS >> 16),
                        static_cast<std::uint16_t>(record.dwFileVersionLS & 0xFFFF)};
}

}  // namespace quorsel::testing
