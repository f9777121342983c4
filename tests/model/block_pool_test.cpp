#include "platform/block_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// A block size no object of the program uses, so that the blocks seen are the test's own.
using TPool = block_pool::CBlockPool<136>;

// Blocks made on one thread and freed on another serve a third thread, which takes no fresh memory
// for them, and no block is handed out twice.
TEST(BlockPoolTest, BlocksFreedOnAnotherThreadServeAnyThread)
{
#ifdef CXML_HEAP_BLOCKS
    GTEST_SKIP() << "blocks come from the heap";
#endif
    constexpr size_t nMade = 4000;
    constexpr size_t nTaken = 3000;  // fewer: the freeing thread may keep its last part-batch
    std::vector<void*> vecMade;
    std::thread([&vecMade] {
        for (size_t n = 0; n < nMade; ++n)
            vecMade.push_back(TPool::Allocate());
    }).join();
    for (void* p : vecMade)
        TPool::Free(p);
    const std::set<void*> setMade(vecMade.begin(), vecMade.end());
    std::vector<void*> vecTaken;
    std::thread([&vecTaken] {
        for (size_t n = 0; n < nTaken; ++n)
            vecTaken.push_back(TPool::Allocate());
    }).join();
    const std::set<void*> setTaken(vecTaken.begin(), vecTaken.end());
    EXPECT_EQ(setTaken.size(), nTaken);
    size_t nReused = 0;
    for (void* p : vecTaken)
        nReused += setMade.count(p);
    EXPECT_EQ(nReused, nTaken);
    for (void* p : vecTaken)
        TPool::Free(p);
}

}  // namespace
