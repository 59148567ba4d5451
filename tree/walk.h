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
// names as the system matches them (CompareEntryNames), names that it takes for one entry by
// their bytes, or the code of the failure.
DWORD ListDirectory(const HeldDirectory& directory, std::vector<Entry>* entries);

// A name found in SOURCE, TARGET or both, with each tree's entry: on Windows the two entries'
// names may differ in case, and each tree's entry is reached by its own.
struct EntryPair {
    std::string name;  // the name shown: the source's where it has the entry, else the target's
    std::optional<Entry> source;
    std::optional<Entry> target;
};

// The entries of both directories, as ListDirectory orders them, paired where the system matches
// their names.
std::vector<EntryPair> PairEntries(std::vector<Entry> source, std::vector<Entry> target);
