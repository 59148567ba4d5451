// The walk's view of a directory: its entries as the platform's search finds them, and the
// entries of the two trees side by side.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/held_directory.h"
#include "platform/win32.h"

// What an entry is, by its attributes: a link (or any reparse point) is never taken for what it
// names.
enum class EntryKind { File, Directory, Link, Other };

struct Entry {
    std::string name;
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;
};

// 0 with entries holding the directory's entries ("." and ".." left out) in the order of their
// names' bytes, or the code of the failure.
DWORD ListDirectory(const HeldDirectory& directory, std::vector<Entry>* entries);

// A name found in SOURCE, TARGET or both, with each tree's entry.
struct EntryPair {
    std::string name;
    std::optional<Entry> source;
    std::optional<Entry> target;
};

// The entries of both directories, name by name in the order of their bytes.
std::vector<EntryPair> PairEntries(std::vector<Entry> source, std::vector<Entry> target);
