#include "platform/block_pool.h"

#include <mutex>
#include <vector>

namespace block_pool {

namespace {

// Every slab stays reachable from here, for the life of the process.
std::mutex g_mutexSlabs;
std::vector<void*>* g_pSlabs = nullptr;

constexpr size_t g_nSlabSize = 256 * 1024;

}  // namespace

void* Refill(size_t nSize, void** ppFree)
{
    char* pSlab = static_cast<char*>(::operator new(g_nSlabSize));
    {
        std::lock_guard<std::mutex> lock(g_mutexSlabs);
        if (!g_pSlabs)
            g_pSlabs = new std::vector<void*>;
        try {
            g_pSlabs->push_back(pSlab);
        } catch (...) {
            ::operator delete(pSlab);
            throw;
        }
    }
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
