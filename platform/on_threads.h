#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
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

// Calls fnWork(k) for each k below nCount (none: nothing), the first on the caller's thread and the others on
// threads of their own (or on the caller's, where the system grants no thread), and waits for them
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
    std::vector<std::thread> vecThreads;
    vecThreads.reserve(nCount);
    unsigned nStarted = 1;
    for (; nStarted < nCount; ++nStarted) {
        try {
            vecThreads.emplace_back(RunOne, nStarted);
        } catch (const std::system_error&) {
            break;
        }
    }
    RunOne(0);
    for (unsigned k = nStarted; k < nCount; ++k)
        RunOne(k);
    for (std::thread& thread : vecThreads)
        thread.join();
    for (const std::exception_ptr& pError : vecErrors)
        if (pError)
            std::rethrow_exception(pError);
}

}  // namespace on_threads
