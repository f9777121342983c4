#pragma once

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Work shared out among a few threads of its own, for the rare piece of a document too large for
// one: a tag of a great many attributes, read or written.
namespace on_threads {

// The cores this process may run on.
inline unsigned UsableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The threads the user asks the reader and the writer to use at most, the caller's included, from
// QUILLMARK_READ_THREADS; 0: not asked (one for each usable core).
inline unsigned AskedThreads()
{
    const char* psz = std::getenv("QUILLMARK_READ_THREADS");
    return psz ? static_cast<unsigned>(std::strtoul(psz, nullptr, 10)) : 0;
}

// Runs fnJob on one of the threads kept for the process, starting one when none is idle; false
// when the system grants no thread. The threads are kept so that what they take from the block
// pools for one tag (the rest of a slab, blocks freed there) serves the next instead of being lost
// when a thread ends; they end with the process.
bool Post(std::function<void()> fnJob);

// Calls fnWork(k) for each k below nCount (none: nothing), the first on the caller's thread and the
// others on kept threads (or on the caller's, where the system grants no thread), and waits for them
// all; what one of them throws is thrown again once all are done.
template <class FWork>
void Run(unsigned nCount, const FWork& fnWork)
{
    if (nCount == 0)
        return;
    std::vector<std::exception_ptr> vecErrors(nCount);
    auto RunOne = [&fnWork, &vecErrors](unsigned k) {
        try {
            fnWork(k);
        } catch (...) {
            vecErrors[k] = std::current_exception();
        }
    };
    std::mutex mutex;
    std::condition_variable cvDone;
    unsigned nRunning = 0;  // under mutex
    unsigned nPosted = 1;
    for (; nPosted < nCount; ++nPosted) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++nRunning;
        }
        const bool bPosted = Post([&, k = nPosted] {
            RunOne(k);
            // Told under the lock: once it is let go, the caller may return and take these apart.
            std::lock_guard<std::mutex> lock(mutex);
            if (--nRunning == 0)
                cvDone.notify_all();
        });
        if (!bPosted) {
            std::lock_guard<std::mutex> lock(mutex);
            --nRunning;
            break;
        }
    }
    RunOne(0);
    for (unsigned k = nPosted; k < nCount; ++k)
        RunOne(k);
    {
        std::unique_lock<std::mutex> lock(mutex);
        cvDone.wait(lock, [&nRunning] { return nRunning == 0; });
    }
    for (const std::exception_ptr& pError : vecErrors)
        if (pError)
            std::rethrow_exception(pError);
}

}  // namespace on_threads
