// The listing of a held directory by the platform's search, and the two trees' listings merged.
#include "tree/walk.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// The reparse test comes first because a directory junction carries both the reparse and the
// directory attribute: tested the other way round, it would count as a Directory rather than a
// Link.
EntryKind KindOf(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::Link;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EntryKind::Directory;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::Other : EntryKind::File;
}

// Closes the search when its owner goes out of scope.
class Search {
public:
    explicit Search(HANDLE handle) : handle_(handle) {}
    // A copy would hold the same handle, and FindClose would run on it twice.
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            FindClose(handle_);
        }
    }
    [[nodiscard]] HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

DWORD ListDirectory(const HeldDirectory& directory, std::vector<Entry>* entries) {
    entries->clear();
    WIN32_FIND_DATAA found{};
    const Search search(FindFirstFileA(directory.EntryPath("*").c_str(), &found));
    if (search.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // An empty directory on a drive's root has no "." to find.
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    do {
        // The search for the terminator stops at the end of the array, so the name is never read
        // past the buffer.
        const std::string name(found.cFileName,
                               std::find(std::begin(found.cFileName), std::end(found.cFileName), '\0'));
        if (name == "." || name == "..") {
            continue;
        }
        // The size comes in two 32-bit halves; the high one is widened before the shift so no bits
        // are lost: high 1 and low 5 give 4294967301.
        entries->push_back({.name = name,
                            .kind = KindOf(found.dwFileAttributes),
                            .size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow});
    } while (FindNextFileA(search.Get(), &found) != FALSE);
    // FindNextFileA returns FALSE both at the end and on a failure, and only the error code tells
    // them apart. On a failure, entries keeps the unsorted part read so far.
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
        return error;
    }
    std::sort(entries->begin(), entries->end(), [](const Entry& first, const Entry& second) {
        const int order = CompareEntryNames(first.name, second.name);
        return order != 0 ? order < 0 : first.name < second.name;
    });
    return ERROR_SUCCESS;
}

// A merge in one pass, which needs both lists sorted by CompareEntryNames. Source a, c and target
// b, c give a (source only), b (target only) and c (both).
std::vector<EntryPair> PairEntries(std::vector<Entry> source, std::vector<Entry> target) {
    std::vector<EntryPair> pairs;
    pairs.reserve(std::max(source.size(), target.size()));
    auto in_source = source.begin();
    auto in_target = target.begin();
    while (in_source != source.end() || in_target != target.end()) {
        EntryPair pair;
        // A list that has run out yields to the other, so its end iterator is never dereferenced.
        const int order = in_source == source.end()   ? 1
                          : in_target == target.end() ? -1
                                                      : CompareEntryNames(in_source->name, in_target->name);
        if (order < 0) {
            // The name is copied before the entry is moved from.
            pair.name = in_source->name;
            pair.source = std::move(*in_source++);
        } else if (order > 0) {
            pair.name = in_target->name;
            pair.target = std::move(*in_target++);
        } else {
            pair.name = in_source->name;
            pair.source = std::move(*in_source++);
            pair.target = std::move(*in_target++);
        }
        pairs.push_back(std::move(pair));
    }
    return pairs;
}
