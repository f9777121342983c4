#include "platform/block_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace block_pool {

namespace {

// How many reads fill slabs on several threads at once (see CSharedFill).
std::atomic<int> g_nSharedFills{0};

constexpr size_t g_nSlabSize = 256 * 1024;
// The first slab's first block would be named 0, which means null: the region is used from a
// little later.
constexpr size_t g_nFirstUsed = 64;
// A helper thread makes the region's memory ready (writable, its pages made) this far ahead of the
// slabs handed out, in steps of g_nReadyStep, so that the cost of fresh pages is paid beside the
// work that fills them. The distance grows with what has been used, so a small document costs no
// memory it does not need, and the helper starts only once a document is large enough to gain.
constexpr size_t g_nReadyAhead = 4 * 1024 * 1024;
constexpr size_t g_nReadyStep = 1024 * 1024;
constexpr size_t g_nHelperFrom = 1024 * 1024;

// The region and how far it is used and ready. It lives until the process ends; its helper thread
// ends with it.
struct SRegion {
    std::mutex mutex;
    std::condition_variable cvHelper;  // the helper waits here for the need of more memory
    std::condition_variable cvReady;   // a slab's taker waits here for the helper's step
    size_t nSize = 0;
    size_t nUsed = 0;     // handed out as slabs
    size_t nReady = 0;    // made ready: usable, with its memory
    size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    bool bMaking = false;  // one thread at a time makes the memory past nReady ready
    bool bStop = false;    // the helper is to end
    bool bHelperTried = false;
    // The region is writable from the start, so that slabs are taken without waiting for their
    // memory: threads that fill slabs side by side make their pages side by side.
    bool bWritable = false;
    size_t nMakingEnd = 0;  // while bMaking: the end of what is being made ready
    std::thread helper;

    ~SRegion()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bStop = true;
        }
        cvHelper.notify_all();
        if (helper.joinable())
            helper.join();
        // The memory stays: blocks of trees that live to the end of the process are in it.
    }
};
// Made at its first use, which may come from another file's static objects.
SRegion& Region()
{
    static SRegion s_region;
    return s_region;
}

// Reserves the address space of the region, without memory behind it: as much of 32 GiB as the
// system grants.
// True when the system counts memory as it is written to rather than as it is mapped, so that a
// writable region takes no more than its pages in use.
bool LazyCommit()
{
    std::FILE* pFile = std::fopen("/proc/sys/vm/overcommit_memory", "r");
    if (!pFile)
        return false;
    int nMode = 2;
    if (std::fscanf(pFile, "%d", &nMode) != 1)
        nMode = 2;
    std::fclose(pFile);
    return nMode != 2;
}

void ReserveRegion()
{
    SRegion& region = Region();
    const bool bWritable = LazyCommit();
    for (size_t nSize = size_t(4) << 33; nSize >= 64 * g_nSlabSize; nSize /= 2) {
        void* p = mmap(nullptr, nSize, bWritable ? PROT_READ | PROT_WRITE : PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            region.bWritable = bWritable;
            g_pRegion = static_cast<char*>(p);
            region.nSize = nSize;
            region.nUsed = g_nFirstUsed;
            return;
        }
    }
    throw std::bad_alloc();
}

// Makes the next nSize bytes past the ready part (a whole number of pages) usable, with their
// memory, outside the lock; false when the system grants no more.
bool MakeReady(std::unique_lock<std::mutex>& lock, size_t nSize)
{
    SRegion& region = Region();
    region.bMaking = true;
    const size_t nFrom = region.nReady;
    region.nMakingEnd = nFrom + nSize;
    char* p = g_pRegion + nFrom;
    lock.unlock();
    bool bReady = region.bWritable || mprotect(p, nSize, PROT_READ | PROT_WRITE) == 0;
#ifdef MADV_POPULATE_WRITE
    // The memory is about to be touched from end to end: its pages are made at once, which costs
    // less than a fault for each (older systems refuse, and fault as before). Slabs filled side by
    // side leave the ready part's end within a page, whose start the system wants.
    if (bReady) {
        char* const pPage = g_pRegion + (nFrom & ~(region.nPage - 1));
        madvise(pPage, nSize + static_cast<size_t>(p - pPage), MADV_POPULATE_WRITE);
    }
#endif
    lock.lock();
    region.bMaking = false;
    if (bReady)
        region.nReady = std::max(region.nReady, nFrom + nSize);
    region.cvReady.notify_all();
    return bReady;
}

// The distance the helper keeps ready ahead of the slabs in use.
size_t Ahead(size_t nUsed)
{
    return std::min(g_nReadyAhead, nUsed / g_nReadyStep * g_nReadyStep);
}

void Helper()
{
    SRegion& region = Region();
    std::unique_lock<std::mutex> lock(region.mutex);
    for (;;) {
        // While threads fill slabs side by side, each makes its own pages: the helper, one thread
        // for them all, would only hold them up. It goes on once they are done, as when a read
        // shared out falls back to one thread.
        region.cvHelper.wait(lock, [&region] {
            return region.bStop || (!region.bMaking && g_nSharedFills.load(std::memory_order_relaxed) == 0 &&
                                    region.nReady < region.nUsed + Ahead(region.nUsed) &&
                                    region.nSize - region.nReady >= g_nReadyStep);
        });
        if (region.bStop || !MakeReady(lock, g_nReadyStep))
            break;
    }
    // The system grants no more for now: each slab is made ready as it is taken, as without a helper.
}

// The next slab of the region, made usable.
char* TakeSlab()
{
    SRegion& region = Region();
    std::unique_lock<std::mutex> lock(region.mutex);
    if (!g_pRegion)
        ReserveRegion();
    // Other threads may take slabs while this one waits, so the slab is known only once it is ready.
    size_t nEnd;
    while ((nEnd = region.nUsed + g_nSlabSize) > region.nReady) {
        if (nEnd > region.nSize)
            throw std::bad_alloc();
        const bool bShared = region.bWritable && g_nSharedFills.load(std::memory_order_relaxed) > 0;
        if (region.bMaking && (!bShared || region.nUsed < region.nMakingEnd)) {
            region.cvReady.wait(lock);  // the helper's step may hold the slab
        } else if (bShared) {
            // Past what is made ready: threads that fill slabs side by side make their pages side
            // by side, instead of one after the other, each as it first writes them. A call that
            // made a slab's pages at once would cost more here: on 15 threads at once such calls
            // made 4.1 GB/s of pages where the writes' faults made 7.9 (one thread: 2.2 against
            // 1.8), as they wait for one another on the process's map of its memory.
            region.nReady = nEnd;
        } else if (!MakeReady(lock, (nEnd + region.nPage - 1) / region.nPage * region.nPage - region.nReady)) {
            throw std::bad_alloc();
        }
    }
    char* pSlab = g_pRegion + region.nUsed;
    region.nUsed = nEnd;
    if (!region.helper.joinable() && !region.bHelperTried && nEnd >= g_nHelperFrom) {
        region.bHelperTried = true;
        try {
            region.helper = std::thread(Helper);
        } catch (const std::system_error&) {
            // Without a helper, each slab is made ready as it is taken.
        }
    }
    region.cvHelper.notify_one();
    return pSlab;
}

}  // namespace

CSharedFill::CSharedFill()
{
    g_nSharedFills.fetch_add(1, std::memory_order_relaxed);
}

void CSharedFill::End()
{
    if (!m_bEnded.exchange(true))
        g_nSharedFills.fetch_sub(1, std::memory_order_relaxed);
}

void CFreeBatches::Give(void* pBatch) noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    static_cast<void**>(pBatch)[1] = m_pFirst;
    m_pFirst = pBatch;
    ++m_nCount;
    m_bAny.store(true, std::memory_order_relaxed);
}

void* CFreeBatches::TakeLocked() noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    void* pBatch = m_pFirst;
    if (pBatch) {
        m_pFirst = static_cast<void**>(pBatch)[1];
        --m_nCount;
        m_bAny.store(m_pFirst != nullptr, std::memory_order_relaxed);
    }
    return pBatch;
}

size_t CFreeBatches::Count() const noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCount;
}

void CFreeBatches::Forget() noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pFirst = nullptr;
    m_nCount = 0;
    m_bAny.store(false, std::memory_order_relaxed);
}

namespace {

// Guards every size's list of threads, and the list of sizes.
std::mutex g_mutexThreads;
CSizePool* g_pPools = nullptr;

}  // namespace

void CSizePool::Enlist(SThreadBlocks& t)
{
    std::lock_guard<std::mutex> lock(g_mutexThreads);
    if (t.bEnded) {
        // A thread that takes or frees blocks as it ends, once it has left the list: they can no
        // longer be counted, so the pools never start afresh.
        m_bUncounted = true;
        t.bListed = true;
        return;
    }
    t.pNextThread = m_pThreads;
    t.pPrevThread = nullptr;
    if (m_pThreads)
        m_pThreads->pPrevThread = &t;
    m_pThreads = &t;
    t.bListed = true;
    if (!m_bListed) {
        m_bListed = true;
        m_pNextPool = g_pPools;
        g_pPools = this;
    }
}

void CSizePool::Leave(SThreadBlocks& t) noexcept
{
    std::lock_guard<std::mutex> lock(g_mutexThreads);
    m_nCutByEnded += t.nCut - static_cast<size_t>(t.pEnd - t.pNext) / m_nSize;
    m_nLostByEnded += m_nBatch - t.nRoom;
    (t.pPrevThread ? t.pPrevThread->pNextThread : m_pThreads) = t.pNextThread;
    if (t.pNextThread)
        t.pNextThread->pPrevThread = t.pPrevThread;
    t = SThreadBlocks{};
    t.bEnded = true;
}

void* CSizePool::Refill(SThreadBlocks& t)
{
    char* pSlab = TakeSlab();
    const size_t nBlocks = g_nSlabSize / m_nSize;
    t.pNext = pSlab + m_nSize;
    t.pEnd = pSlab + nBlocks * m_nSize;
    t.nCut += nBlocks;
    return pSlab;
}

size_t CSizePool::InUse() const noexcept
{
    if (m_bUncounted)
        return SIZE_MAX;
    size_t nCut = m_nCutByEnded;
    size_t nFree = m_nLostByEnded + batches.Count() * m_nBatch;
    for (const SThreadBlocks* t = m_pThreads; t; t = t->pNextThread) {
        nCut += t->nCut - static_cast<size_t>(t->pEnd - t->pNext) / m_nSize;
        nFree += m_nBatch - t->nRoom;
    }
    return nCut - nFree;
}

void CSizePool::Forget() noexcept
{
    for (SThreadBlocks* t = m_pThreads; t; t = t->pNextThread) {
        t->pFree = nullptr;
        t->nRoom = m_nBatch;
        t->pNext = nullptr;
        t->pEnd = nullptr;
        t->nCut = 0;
    }
    batches.Forget();
    m_nCutByEnded = 0;
    m_nLostByEnded = 0;
}

bool StartAfresh()
{
#ifdef CXML_HEAP_BLOCKS
    return false;
#else
    std::lock_guard<std::mutex> lock(g_mutexThreads);
    for (const CSizePool* pPool = g_pPools; pPool; pPool = pPool->m_pNextPool)
        if (pPool->InUse() != 0)
            return false;
    for (CSizePool* pPool = g_pPools; pPool; pPool = pPool->m_pNextPool)
        pPool->Forget();
    SRegion& region = Region();
    std::lock_guard<std::mutex> lockRegion(region.mutex);
    if (g_pRegion)
        region.nUsed = g_nFirstUsed;
    return true;
#endif
}

}  // namespace block_pool
