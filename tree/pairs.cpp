// The comparisons of the files found in both trees, shared out among threads: each pair is read
// alone, and only the main thread writes.
#include "tree/pairs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>

#include "platform/interruption.h"
#include "platform/quorsel_services.h"
#include "platform/worker_threads.h"
#include "tree/services.h"

namespace {

// Whether the bytes of the two files differ, read a block at a time; 0 or the code of a file that
// could not be read.
DWORD CompareBytes(const std::string& first_path, const std::string& second_path, bool* differ) {
    constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;
    std::ifstream first(first_path, std::ios::binary);
    std::ifstream second(second_path, std::ios::binary);
    if (!first || !second) {
        return ERROR_ACCESS_DENIED;
    }
    std::array<char, kBlockBytes> first_block{};
    std::array<char, kBlockBytes> second_block{};
    for (;;) {
        first.read(first_block.data(), first_block.size());
        second.read(second_block.data(), second_block.size());
        const std::streamsize first_count = first.gcount();
        const std::streamsize second_count = second.gcount();
        if (first.bad() || second.bad()) {
            return ERROR_IO_DEVICE;
        }
        if (first_count != second_count ||
            !std::equal(first_block.data(), first_block.data() + first_count, second_block.data())) {
            *differ = true;
            return ERROR_SUCCESS;
        }
        if (first_count == 0) {
            *differ = false;
            return ERROR_SUCCESS;
        }
    }
}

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
    pair->answer = DecideNewer(pair->source_path.c_str(), pair->target_path.c_str(), &pair->rule, &pair->error);
    if (pair->answer != Error && work.compare_bytes) {
        pair->error = CompareBytes(pair->source_path, pair->target_path, &pair->bytes_differ);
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
