// quorsel's own service for work that may overlap, such as the reads of many files: the same work
// run on several threads at once.
#pragma once

#include <functional>

// Runs work on count threads, the calling one among them, and returns once each has returned. A
// thread that cannot be started leaves its share to the others: work must take its items from a
// common store until none is left.
void RunOnThreads(unsigned count, const std::function<void()>& work);

// The number of processors that this process may run on; at least 1.
unsigned ProcessorCount();
