// quorsel's own directory service for walks that write: a directory held open for as long as it
// is walked, through which every name in it is reached, so that the directory's being renamed,
// or its path's being replaced by a link, cannot send a read or a write elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/quorsel_services.h"
#include "platform/win32.h"

// A directory held open. On Linux its descriptor, opened without following a final link, and
// its entries reached through the process's descriptor table (/proc/self/fd), which must be
// mounted; on Windows its handle, opened without sharing deletion, so that nobody can rename or
// remove it while it is held, and its entries reached by its path.
class HeldDirectory {
public:
    HeldDirectory() = default;
    HeldDirectory(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    HeldDirectory(HeldDirectory&& other) noexcept;
    HeldDirectory& operator=(HeldDirectory&& other) noexcept;
    ~HeldDirectory();

    [[nodiscard]] bool IsHeld() const { return handle_ != kNotHeld; }
    [[nodiscard]] std::intptr_t Handle() const { return handle_; }

    // The path by which the system's services reach name, an entry of this directory.
    [[nodiscard]] std::string EntryPath(std::string_view name) const;

    static constexpr std::intptr_t kNotHeld = -1;

private:
    std::intptr_t handle_ = kNotHeld;
    std::string path_;  // the path through which the entries are reached
};

// 0 with held holding the directory at path (a link given as the path itself is followed), or
// the code of the failure: ERROR_DIRECTORY for a file that is not a directory.
DWORD HoldDirectory(LPCSTR path, HeldDirectory* held);

// 0 with held holding the directory name in parent, or the code of the failure: a link or
// reparse point is never followed (ERROR_CANT_RESOLVE_FILENAME), a file that is not a directory
// is ERROR_DIRECTORY, and a name that is empty, ".", ".." or holds a separator is
// ERROR_INVALID_NAME.
DWORD HoldSubdirectory(const HeldDirectory& parent, std::string_view name, HeldDirectory* held);

// 0 when the entry name of directory is itself the file that identity describes (taken by
// ReadFileIdentity of its EntryPath); ERROR_CANT_RESOLVE_FILENAME when the entry is a link or
// reparse point, ERROR_SHARING_VIOLATION when it is another file, or the code of the failure.
DWORD CheckEntryIsFile(const HeldDirectory& directory, std::string_view name, const FileIdentity& identity);

// How two entry names of one directory order as the system matches them: negative, zero (the
// system takes them for one entry) or positive. On Linux by their bytes, so that names that differ
// in case alone are two entries; on Windows without case, as its file systems match names: by
// CompareStringOrdinal ignoring case, on the names' UTF-16 forms.
int CompareEntryNames(std::string_view first, std::string_view second);

// 0 with *contains telling whether inner is outer or a directory somewhere below it, or the code
// of the failure.
DWORD DirectoryContains(const HeldDirectory& outer, const HeldDirectory& inner, bool* contains);
