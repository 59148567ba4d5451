// The worker threads on Linux: the C++ library's threads, and the processors of sched_getaffinity.
#include "platform/worker_threads.h"

#include <sched.h>

#include <system_error>
#include <thread>
#include <vector>

void RunOnThreads(unsigned count, const std::function<void()>& work) {
    std::vector<std::thread> threads;
    for (unsigned started = 1; started < count; ++started) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads that did start, and this one, share the work
        }
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

unsigned ProcessorCount() {
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (::sched_getaffinity(0, sizeof processors, &processors) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&processors);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}
