#include "platform/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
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

// Once every block is free again, however and wherever it was freed, the pools start afresh: the
// next blocks are cut front to back, and a thread that kept free blocks of its own hands none of
// them out a second time. While one block of any size is in use, nothing changes.
TEST(BlockPoolTest, StartsAfreshOnlyWhenNoBlockIsInUse)
{
#ifdef CXML_HEAP_BLOCKS
    GTEST_SKIP() << "blocks come from the heap";
#endif
    if (!block_pool::StartAfresh())
        GTEST_SKIP() << "blocks made by other tests of this process are in use";
    constexpr size_t nMade = 5000;  // some ten batches
    std::vector<void*> vecMade;
    std::thread([&vecMade] {
        for (size_t n = 0; n < nMade; ++n)
            vecMade.push_back(TPool::Allocate());
    }).join();  // ends with the rest of its slab cut
    std::shuffle(vecMade.begin(), vecMade.end(), std::mt19937(7));
    for (size_t n = 0; n < nMade - 1000; ++n)
        TPool::Free(vecMade[n]);
    EXPECT_FALSE(block_pool::StartAfresh());
    // The rest go on a thread that ends with them in its list, and one that keeps some and waits.
    std::thread([&vecMade] {
        for (size_t n = nMade - 1000; n < nMade - 10; ++n)
            TPool::Free(vecMade[n]);
    }).join();
    std::promise<void> kept;
    std::promise<void> afresh;
    std::vector<void*> vecKeeper;
    std::thread keeper([&] {
        for (size_t n = nMade - 10; n < nMade; ++n)
            TPool::Free(vecMade[n]);
        TPool::Free(TPool::Allocate());
        kept.set_value();
        afresh.get_future().wait();
        for (size_t n = 0; n < 2000; ++n)
            vecKeeper.push_back(TPool::Allocate());
    });
    kept.get_future().wait();
    // A block of another size in use holds it up too.
    void* pOther = block_pool::CBlockPool<24>::Allocate();
    EXPECT_FALSE(block_pool::StartAfresh());
    block_pool::CBlockPool<24>::Free(pOther);
    EXPECT_TRUE(block_pool::StartAfresh());
    afresh.set_value();
    std::vector<void*> vecAfter;
    for (size_t n = 0; n < 2000; ++n)
        vecAfter.push_back(TPool::Allocate());
    keeper.join();
    for (size_t n = 1; n < 100; ++n)
        EXPECT_EQ(static_cast<char*>(vecAfter[n]) - static_cast<char*>(vecAfter[n - 1]), 136) << n;
    std::set<void*> setAll(vecAfter.begin(), vecAfter.end());
    setAll.insert(vecKeeper.begin(), vecKeeper.end());
    EXPECT_EQ(setAll.size(), vecAfter.size() + vecKeeper.size());
    for (void* p : vecAfter)
        TPool::Free(p);
    for (void* p : vecKeeper)
        TPool::Free(p);
    EXPECT_TRUE(block_pool::StartAfresh());
}

}  // namespace
