// The services through which the walk decides a file, changes TARGET or enters a folder, in one table that the
// tests change to act between two calls, at the points where a race would bite.
#pragma once

#include <functional>
#include <string_view>

#include "command/compare.h"
#include "platform/held_directory.h"
#include "platform/quorsel_services.h"
#include "platform/win32.h"
#include "tree/pairs.h"
#include "tree/walk.h"

struct TreeServices {
    std::function<DWORD(const HeldDirectory&, std::vector<Entry>*)> list_directory =
        [](const HeldDirectory& directory, std::vector<Entry>* entries) { return ListDirectory(directory, entries); };
    std::function<DWORD(const HeldDirectory&, std::string_view, HeldDirectory*)> hold_subdirectory =
        [](const HeldDirectory& parent, std::string_view name, HeldDirectory* held) {
            return HoldSubdirectory(parent, name, held);
        };
    std::function<BOOL(LPCSTR, LPCSTR, const FileIdentity*)> copy_file_replacing = [](LPCSTR source, LPCSTR target,
                                                                                      const FileIdentity* replaced) {
        return CopyOverUnchangedFile(source, target, replaced);
    };
    std::function<CompareResult(LPCSTR, LPCSTR, CompareRule*, DWORD*)> decide_newer =
        [](LPCSTR source, LPCSTR target, CompareRule* rule, DWORD* error) {
            return DecideNewer(source, target, rule, error);
        };
    // The threads that decide and copy the files of a folder.
    unsigned worker_count = WorkerCount();
    std::function<BOOL(LPCSTR, LPCSTR, BOOL)> copy_file = [](LPCSTR source, LPCSTR target, BOOL fail_if_exists) {
        return CopyFileA(source, target, fail_if_exists);
    };
};

// The table that the walk calls through: the services themselves, unless a test changed it.
TreeServices& Services();
