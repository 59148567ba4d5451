// The held directory on Windows: a handle opened without sharing deletion, so that the
// directory cannot be renamed or removed while it is held, and never through a reparse point
// below the walk's root.
#include "platform/held_directory.h"
#include "platform/held_directory_handle.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/quorsel_services.h"
#include "platform/win32.h"

namespace {

// The held handle as the system's: the held directory keeps it as an integer, as the Linux layer
// keeps its descriptor.
HANDLE SystemHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

constexpr DWORD kShareAllButDeletion = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The code of the call that just failed, never 0.
DWORD LastFailure() {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// Opens path for its attributes (flags adds to the directory's backup semantics); the handle, or
// INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenEntry(const std::string& path, DWORD access, DWORD share, DWORD flags) {
    return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                       nullptr);
}

// Holds the opened handle as a directory's, or closes it with the reason it is not one.
DWORD Hold(HANDLE handle, std::string path, HeldDirectory* held) {
    HeldDirectory candidate(reinterpret_cast<std::intptr_t>(handle), std::move(path));
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == FALSE) {
        return LastFailure();
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ERROR_CANT_RESOLVE_FILENAME;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ERROR_DIRECTORY;
    }
    *held = std::move(candidate);
    return ERROR_SUCCESS;
}

// The directory's full path as the system names it now, or empty.
std::string FinalPath(const HeldDirectory& directory) {
    HANDLE const handle = SystemHandle(directory.Handle());
    std::string path(MAX_PATH, '\0');
    for (int tries = 0; tries < 2; ++tries) {
        const DWORD length = GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) {
            return "";
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return "";
}

// The UTF-16 form of a name in the ANSI code page (UTF-8, by the programs' manifests), or false
// when it has none.
bool WideName(std::string_view name, std::wstring* wide) {
    wide->clear();
    if (name.empty()) {
        return true;
    }
    const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide->resize(static_cast<std::size_t>(length));
    return MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide->data(), length) == length;
}

}  // namespace

void CloseHeldDirectory(std::intptr_t handle) { CloseHandle(SystemHandle(handle)); }

std::string HeldDirectory::EntryPath(std::string_view name) const {
    std::string path = path_;
    path += '\\';
    path += name;
    return path;
}

DWORD HoldDirectory(LPCSTR path, HeldDirectory* held) {
    if (path == nullptr || held == nullptr || *path == '\0') {
        return ERROR_INVALID_PARAMETER;
    }
    std::string root = path;
    // The entries are joined to it by a separator of their own.
    while (root.size() > 1 && (root.back() == '\\' || root.back() == '/') && root[root.size() - 2] != ':') {
        root.pop_back();
    }
    if (!root.empty() && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }
    const HANDLE handle = OpenEntry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAllButDeletion, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastFailure();
    }
    // Opened through a link that the user gave as the root: only what lies below it is never
    // followed.
    return Hold(handle, root, held);
}

DWORD HoldSubdirectory(const HeldDirectory& parent, std::string_view name, HeldDirectory* held) {
    if (held == nullptr || !parent.IsHeld()) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!IsPlainName(name)) {
        return ERROR_INVALID_NAME;
    }
    const std::string path = parent.EntryPath(name);
    const HANDLE handle =
        OpenEntry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAllButDeletion, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastFailure();
    }
    return Hold(handle, path, held);
}

DWORD CheckEntryIsFile(const HeldDirectory& directory, std::string_view name, const FileIdentity& identity) {
    if (!directory.IsHeld()) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!IsPlainName(name)) {
        return ERROR_INVALID_NAME;
    }
    const std::string path = directory.EntryPath(name);
    // Held without sharing deletion while it is looked at, so that it stays the entry looked at.
    const HANDLE handle = OpenEntry(path, FILE_READ_ATTRIBUTES, kShareAllButDeletion, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastFailure();
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL described = GetFileInformationByHandle(handle, &information);
    DWORD error = described != FALSE ? ERROR_SUCCESS : LastFailure();
    if (error == ERROR_SUCCESS && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = ERROR_CANT_RESOLVE_FILENAME;
    } else if (error == ERROR_SUCCESS) {
        FileIdentity now{};
        // The identity is quorsel's own record, compared whole: the same file, unchanged.
        if (ReadFileIdentity(path.c_str(), &now) == FALSE) {
            error = LastFailure();
        } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                   std::memcmp(&now, &identity, sizeof now) != 0) {
            error = ERROR_SHARING_VIOLATION;
        }
    }
    CloseHandle(handle);
    return error;
}

int CompareEntryNames(std::string_view first, std::string_view second) {
    std::wstring first_wide;
    std::wstring second_wide;
    if (WideName(first, &first_wide) && WideName(second, &second_wide)) {
        const int order = CompareStringOrdinal(first_wide.data(), static_cast<int>(first_wide.size()),
                                               second_wide.data(), static_cast<int>(second_wide.size()), TRUE);
        if (order != 0) {
            return order - CSTR_EQUAL;
        }
    }
    // A name that the system cannot convert is matched by its bytes.
    return first.compare(second);
}

DWORD DirectoryContains(const HeldDirectory& outer, const HeldDirectory& inner, bool* contains) {
    if (!outer.IsHeld() || !inner.IsHeld() || contains == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string outer_path = FinalPath(outer);
    const std::string inner_path = FinalPath(inner);
    if (outer_path.empty() || inner_path.empty()) {
        return LastFailure();
    }
    // Names compare without case, as the file systems that Windows runs on compare them.
    const bool prefix =
        inner_path.size() >= outer_path.size() &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, inner_path.data(), static_cast<int>(outer_path.size()),
                       outer_path.data(), static_cast<int>(outer_path.size())) == CSTR_EQUAL;
    *contains = prefix && (inner_path.size() == outer_path.size() || inner_path[outer_path.size()] == '\\' ||
                           outer_path.back() == '\\');
    return ERROR_SUCCESS;
}
