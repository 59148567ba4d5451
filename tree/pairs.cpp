// The comparisons of the files found in both trees, shared out among threads: each pair is read
// alone, and only the main thread writes.
#include "tree/pairs.h"

#include <algorithm>
#include <atomic>

#include "platform/interruption.h"
#include "platform/quorsel_services.h"
#include "platform/worker_threads.h"
#include "tree/services.h"

namespace {

void DecidePair(const HeldDirectory& target_directory, const PairWork& work, FilePair* pair) {
    if (ReadFileIdentity(pair->target_path.c_str(), &pair->target_identity) == FALSE) {
        pair->error = GetLastError();
        return;
    }
    const DWORD entry_error = CheckEntryIsFile(target_directory, pair->target_name, pair->target_identity);
    if (entry_error == ERROR_CANT_RESOLVE_FILENAME) {
        pair->target_is_link = true;
        return;
    }
    if (entry_error != ERROR_SUCCESS) {
        pair->error = entry_error;
        return;
    }
    pair->answer =
        Services().decide_newer(pair->source_path.c_str(), pair->target_path.c_str(), &pair->rule, &pair->error);
    if (pair->answer != Error && work.compare_bytes) {
        pair->error = CompareFileBytes(pair->source_path.c_str(), pair->target_path.c_str(), &pair->bytes_differ);
        if (pair->error != ERROR_SUCCESS) {
            pair->answer = Error;
        }
    }
    if (pair->answer == FirstNewer && work.copy && !InterruptionArrived()) {
        pair->copy_attempted = true;
        if (Services().copy_file_replacing(pair->source_path.c_str(), pair->target_path.c_str(),
                                           &pair->target_identity) == FALSE) {
            pair->copy_error = GetLastError();
            // Never 0, which would read as a copy made.
            pair->copy_error = pair->copy_error != ERROR_SUCCESS ? pair->copy_error : ERROR_GEN_FAILURE;
        }
    }
}

}  // namespace

void DecidePairs(const HeldDirectory& target_directory, std::vector<FilePair>* pairs, const PairWork& work) {
    std::atomic<std::size_t> next{0};
    const auto decide = [&] {
        for (std::size_t index = next++; index < pairs->size(); index = next++) {
            DecidePair(target_directory, work, &(*pairs)[index]);
        }
    };
    if (!pairs->empty()) {
        RunOnThreads(static_cast<unsigned>(std::min<std::size_t>(work.worker_count, pairs->size())), decide);
    }
}

unsigned WorkerCount() {
    // Reads of files the cache holds are quick, and more threads than processors only wait.
    constexpr unsigned kMostWorkers = 8;
    return std::clamp(ProcessorCount(), 1U, kMostWorkers);
}
