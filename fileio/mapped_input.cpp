#include "fileio/mapped_input.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The handler reads the watches with nothing but atomic loads: a slot is filled before its begin
// is published, and emptied (begin first) only once its mapping is no longer read.
struct SWatch {
    std::atomic<const char*> pBegin{nullptr};
    std::atomic<size_t> nSize{0};
    std::atomic<bool> bChanged{false};
};
constexpr int g_nWatches = 16;
SWatch g_aWatches[g_nWatches];
std::mutex g_mutexSlots;  // taking and giving back slots, never in the handler
struct sigaction g_actionBefore {};
uintptr_t g_nPageSize = 4096;

void OnBusError(int nSignal, siginfo_t* pInfo, void* pContext)
{
    const char* pAddress = static_cast<const char*>(pInfo->si_addr);
    for (SWatch& watch : g_aWatches) {
        const char* pBegin = watch.pBegin.load(std::memory_order_acquire);
        if (!pBegin || pAddress < pBegin || pAddress >= pBegin + watch.nSize.load(std::memory_order_relaxed))
            continue;
        // A page of zeros in place of the one the file no longer has; the read that faulted runs again.
        void* pPage = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(pAddress) & ~(g_nPageSize - 1));
        if (::mmap(pPage, g_nPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            watch.bChanged.store(true, std::memory_order_relaxed);
            return;
        }
        break;
    }
    // Not one of ours: what would have happened without this handler.
    if ((g_actionBefore.sa_flags & SA_SIGINFO) && g_actionBefore.sa_sigaction) {
        g_actionBefore.sa_sigaction(nSignal, pInfo, pContext);
    } else if (!(g_actionBefore.sa_flags & SA_SIGINFO) && g_actionBefore.sa_handler != SIG_DFL &&
               g_actionBefore.sa_handler != SIG_IGN) {
        g_actionBefore.sa_handler(nSignal);
    } else {
        // The fault repeats on return, now with the default action.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(nSignal, &action, nullptr);
    }
}

void InstallHandler()
{
    g_nPageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_actionBefore);
}

}  // namespace

namespace mapped_input {

int Watch(const char* pBegin, size_t nSize)
{
    static std::once_flag s_once;
    std::call_once(s_once, InstallHandler);
    const std::lock_guard<std::mutex> lock(g_mutexSlots);
    for (int n = 0; n < g_nWatches; ++n) {
        SWatch& watch = g_aWatches[n];
        if (watch.pBegin.load(std::memory_order_relaxed))
            continue;
        watch.bChanged.store(false, std::memory_order_relaxed);
        watch.nSize.store(nSize, std::memory_order_relaxed);
        watch.pBegin.store(pBegin, std::memory_order_release);
        return n;
    }
    return -1;
}

bool Changed(int nWatch)
{
    return g_aWatches[nWatch].bChanged.load(std::memory_order_relaxed);
}

void Unwatch(int nWatch)
{
    const std::lock_guard<std::mutex> lock(g_mutexSlots);
    g_aWatches[nWatch].pBegin.store(nullptr, std::memory_order_release);
}

}  // namespace mapped_input
