// The files found in both trees: each decided by quorsel's own comparison, several at once, and
// for the publisher's check compared byte for byte.
#pragma once

#include <string>
#include <vector>

#include "command/compare.h"
#include "platform/held_directory.h"
#include "platform/quorsel_services.h"

// One file of both trees, and what its comparison found.
struct FilePair {
    std::string target_name;  // its name in TARGET's directory, which may differ in case on Windows
    std::string source_path;  // reached through the held directories
    std::string target_path;
    FileIdentity target_identity{};  // taken before the comparison, for the copy's check
    CompareResult answer = Error;
    CompareRule rule = ByFileVersion;
    DWORD error = ERROR_SUCCESS;       // with answer Error: why there is no answer
    bool target_is_link = false;       // the target's entry is a link, never written through
    bool bytes_differ = false;         // for the check: whether the two files' bytes differ
    bool copy_attempted = false;       // with the copy asked for and answer 1: whether it was made
    DWORD copy_error = ERROR_SUCCESS;  // and why it failed
};

// What DecidePairs does besides deciding.
struct PairWork {
    bool compare_bytes = false;  // for the check
    bool copy = false;           // copy each pair that answers 1, unless an interruption came
    unsigned worker_count = 1;
};

// Decides every pair of files in the two held directories: the target's identity, that its entry
// is that very file (not a link), and quorsel's answer; with compare_bytes, also whether the bytes
// differ; with copy, the copy of each that answers 1 over the target compared, unless an
// interruption has arrived. The pairs are shared out among up to worker_count threads, each
// taking the next pair not yet taken; each holds the files of one pair open at a time, and a
// version block at most, so that the copies' waits for the disk overlap too.
void DecidePairs(const HeldDirectory& target_directory, std::vector<FilePair>* pairs, const PairWork& work);

// The number of threads that decide pairs on this machine.
unsigned WorkerCount();
