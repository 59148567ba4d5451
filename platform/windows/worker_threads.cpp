// The worker threads on Windows: the system's threads, and the processors of the process's
// affinity mask.
#include "platform/worker_threads.h"

#include <bit>
#include <vector>

#include "platform/win32.h"

namespace {

DWORD WINAPI RunWork(LPVOID work) {
    (*static_cast<std::function<void()>*>(work))();
    return 0;
}

}  // namespace

void RunOnThreads(unsigned count, const std::function<void()>& work) {
    std::function<void()> shared = work;  // the threads' own copy, which they take by address
    std::vector<HANDLE> threads;
    for (unsigned started = 1; started < count; ++started) {
        const HANDLE thread = CreateThread(nullptr, 0, RunWork, &shared, 0, nullptr);
        if (thread == nullptr) {
            break;  // the threads that did start, and this one, share the work
        }
        threads.push_back(thread);
    }
    shared();
    for (const HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

unsigned ProcessorCount() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) == FALSE || process_mask == 0) {
        return 1;
    }
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
}
