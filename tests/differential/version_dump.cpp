// Reads paths, one a line, from standard input and prints for each what the version services
// answer: whether the size query, the fill and the root query succeed, and the fixed record's
// file and product versions; before that, a line for each value below the root that the block
// names (the translations, every text of every string table, and FileVersion and ProductVersion
// under each translation), with what VerQueryValueA hands back for it. Built over the platform
// header, it shows our Linux services on Linux and the platform's own under Windows, for the
// differential check to compare.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// The most values asked about in one file, so that a damaged block cannot make the list endless.
constexpr std::size_t kMostValues = 256;

std::uint16_t U16At(const std::vector<unsigned char>& block, std::size_t offset) {
    return offset + 2 <= block.size() ? static_cast<std::uint16_t>(block[offset] | (block[offset + 1] << 8)) : 0;
}

// The keys of the children of the node at node (of node_length bytes) in the block as the file
// holds it, UTF-16 keys written as UTF-8, each with where its own node lies. The dump's own
// reading, which asks the services about each key and decides nothing itself.
struct Child {
    std::string key;
    std::size_t offset;
    std::size_t length;
};

std::vector<Child> Children(const std::vector<unsigned char>& block, bool sixteen_bit, std::size_t node,
                            std::size_t node_end) {
    const auto key_end = [&](std::size_t at, std::string* key) {
        std::size_t offset = at + (sixteen_bit ? 4 : 6);
        for (;;) {
            if (offset + (sixteen_bit ? 1 : 2) > node_end) {
                return node_end;
            }
            const unsigned unit = sixteen_bit ? block[offset] : U16At(block, offset);
            offset += sixteen_bit ? 1 : 2;
            if (unit == 0) {
                return offset;
            }
            if (key != nullptr) {
                if (unit < 0x80) {
                    key->push_back(static_cast<char>(unit));
                } else if (unit < 0x800) {
                    key->push_back(static_cast<char>(0xC0 | (unit >> 6)));
                    key->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
                } else {
                    key->push_back(static_cast<char>(0xE0 | (unit >> 12)));
                    key->push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
                    key->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
                }
            }
        }
    };
    const auto align = [](std::size_t offset) { return (offset + 3) / 4 * 4; };
    const std::size_t value_bytes =
        U16At(block, node + 2) * (!sixteen_bit && U16At(block, node + 4) != 0 ? std::size_t{2} : std::size_t{1});
    std::vector<Child> children;
    for (std::size_t at = align(align(key_end(node, nullptr)) + value_bytes);
         at + 6 <= node_end && children.size() < kMostValues;) {
        const std::size_t length = U16At(block, at);
        if (length < 6) {
            break;
        }
        Child child{{}, at, std::min(length, node_end - at)};
        key_end(at, &child.key);
        children.push_back(child);
        at = align(at + length);
    }
    return children;
}

// One line for what VerQueryValueA answers for sub_block: found (1 or 0), the length, the
// bytes handed back in hex ("-" for none, "outside" when they do not lie within the block),
// then the name.
void DumpValue(const std::vector<unsigned char>& block, const std::string& sub_block) {
    LPVOID value = nullptr;
    UINT length = 0;
    const bool found = VerQueryValueA(block.data(), sub_block.c_str(), &value, &length) != FALSE;
    std::string bytes = "-";
    if (found && length != 0) {
        const auto* at = static_cast<const unsigned char*>(value);
        if (at < block.data() || at > block.data() + block.size() ||
            length > static_cast<std::size_t>(block.data() + block.size() - at)) {
            bytes = "outside";
        } else {
            bytes.clear();
            for (UINT index = 0; index < length; ++index) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", at[index]);
                bytes += hex;
            }
        }
    }
    std::printf("= %d %u %s %s\n", found ? 1 : 0, found ? length : 0u, bytes.c_str(), sub_block.c_str());
}

// The values below the root of a filled block, asked about one by one.
void DumpValues(const std::vector<unsigned char>& block) {
    const std::size_t root_length = std::min<std::size_t>(U16At(block, 0), block.size());
    const bool sixteen_bit = block.size() > 4 && block[4] >= 0x20 && block[4] <= 0x7F;
    std::vector<std::string> names{"\\VarFileInfo\\Translation"};
    for (const Child& info : Children(block, sixteen_bit, 0, root_length)) {
        if (info.key != "StringFileInfo") {
            continue;
        }
        for (const Child& table : Children(block, sixteen_bit, info.offset, info.offset + info.length)) {
            for (const Child& text : Children(block, sixteen_bit, table.offset, table.offset + table.length)) {
                names.push_back("\\StringFileInfo\\" + table.key + "\\" + text.key);
            }
        }
    }
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) != FALSE && value != nullptr) {
        const auto* pairs = static_cast<const unsigned char*>(value);
        for (UINT at = 0; at + 4 <= length && at < 4 * 8; at += 4) {
            char table[16];
            std::snprintf(table, sizeof table, "%02x%02x%02x%02x", pairs[at + 1], pairs[at], pairs[at + 3],
                          pairs[at + 2]);
            for (const char* name : {"FileVersion", "ProductVersion"}) {
                names.push_back(std::string("\\StringFileInfo\\") + table + "\\" + name);
            }
        }
    }
    for (std::size_t index = 0; index < names.size() && index < kMostValues; ++index) {
        DumpValue(block, names[index]);
    }
}

// One line per path: "size fill query" as 1 or 0, the code of the call that failed (0 if none),
// the two versions as MS.LS in hex ("-" where the calls failed before the record), then the
// path, so that every answer names its file.
void DumpVersion(const std::string& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    bool filled = false;
    bool queried = false;
    DWORD error = size == 0 ? GetLastError() : ERROR_SUCCESS;
    VS_FIXEDFILEINFO record{};
    if (size != 0) {
        std::vector<unsigned char> block(size);
        filled = GetFileVersionInfoA(path.c_str(), handle, size, block.data()) != FALSE;
        error = filled ? ERROR_SUCCESS : GetLastError();
        LPVOID value = nullptr;
        UINT length = 0;
        if (filled) {
            DumpValues(block);
            queried = VerQueryValueA(block.data(), "\\", &value, &length) != FALSE;
            error = queried ? ERROR_SUCCESS : GetLastError();
            queried = queried && value != nullptr && length >= sizeof record;
        }
        if (queried) {
            std::memcpy(&record, value, sizeof record);
        }
    }
    const auto flag = [](bool succeeded) { return succeeded ? "1" : "0"; };
    if (queried) {
        std::printf("%s %s %s %lu %08lx.%08lx %08lx.%08lx %s\n", flag(size != 0), flag(filled), flag(queried),
                    static_cast<unsigned long>(error), static_cast<unsigned long>(record.dwFileVersionMS),
                    static_cast<unsigned long>(record.dwFileVersionLS),
                    static_cast<unsigned long>(record.dwProductVersionMS),
                    static_cast<unsigned long>(record.dwProductVersionLS), path.c_str());
    } else {
        std::printf("%s %s %s %lu - - %s\n", flag(size != 0), flag(filled), flag(queried),
                    static_cast<unsigned long>(error), path.c_str());
    }
    // Flushed per path, so that a run that dies on one file shows which one it was.
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::string path;
    while (std::getline(std::cin, path)) {
        if (!path.empty() && path.back() == '\r') {
            path.pop_back();
        }
        DumpVersion(path);
    }
    return 0;
}
