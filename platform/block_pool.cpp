#include "platform/block_pool.h"

#include <sys/mman.h>

#include <mutex>

namespace block_pool {

namespace {

std::mutex g_mutexRegion;
size_t g_nRegionSize = 0;
size_t g_nRegionUsed = 0;

constexpr size_t g_nSlabSize = 256 * 1024;

// Reserves the address space of the region, without memory behind it: as much of 32 GiB as the
// system grants.
void ReserveRegion()
{
    for (size_t nSize = size_t(4) << 33; nSize >= 64 * g_nSlabSize; nSize /= 2) {
        void* p = mmap(nullptr, nSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            g_pRegion = static_cast<char*>(p);
            g_nRegionSize = nSize;
            // The first slab's first block would be named 0, which means null: that slab starts a
            // little later.
            g_nRegionUsed = 64;
            return;
        }
    }
    throw std::bad_alloc();
}

// The next slab of the region, made usable.
char* TakeSlab()
{
    std::lock_guard<std::mutex> lock(g_mutexRegion);
    if (!g_pRegion)
        ReserveRegion();
    if (g_nRegionSize - g_nRegionUsed < g_nSlabSize)
        throw std::bad_alloc();
    char* pSlab = g_pRegion + g_nRegionUsed;
    // The pages the slab lies on.
    char* pPages = g_pRegion + g_nRegionUsed / 4096 * 4096;
    const size_t nPages = g_nSlabSize + g_nRegionUsed % 4096;
    if (mprotect(pPages, nPages, PROT_READ | PROT_WRITE) != 0)
        throw std::bad_alloc();
#ifdef MADV_POPULATE_WRITE
    // The slab is about to be touched from end to end: its pages are made at once, which costs less
    // than a fault for each (older systems refuse, and fault as before).
    madvise(pPages, nPages, MADV_POPULATE_WRITE);
#endif
    g_nRegionUsed += g_nSlabSize;
    return pSlab;
}

}  // namespace

void* Refill(size_t nSize, void** ppFree)
{
    char* pSlab = TakeSlab();
    const size_t nBlocks = g_nSlabSize / nSize;
    // Blocks 1 to n-1 go on the free list in address order, so a tree fills memory front to back.
    void* pNext = *ppFree;
    for (size_t i = nBlocks - 1; i >= 1; --i) {
        void* pBlock = pSlab + i * nSize;
        *static_cast<void**>(pBlock) = pNext;
        pNext = pBlock;
    }
    *ppFree = pNext;
    return pSlab;
}

}  // namespace block_pool
