#include "platform/block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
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

// While slabs are filled side by side, the slabs of each thread lie in stretches of memory of its
// own, the size of one table of pages, even when the threads take slabs in turn: threads that make
// their pages side by side then never take the lock of the same table.
TEST(BlockPoolTest, ThreadsFillingSideBySideKeepToStretchesOfTheirOwn)
{
#ifdef CXML_HEAP_BLOCKS
    GTEST_SKIP() << "blocks come from the heap";
#endif
    // Where memory is counted as it is mapped, the region is made usable a step at a time instead.
    if (std::FILE* pFile = std::fopen("/proc/sys/vm/overcommit_memory", "r")) {
        int nMode = 0;
        const bool bStrict = std::fscanf(pFile, "%d", &nMode) == 1 && nMode == 2;
        std::fclose(pFile);
        if (bStrict)
            GTEST_SKIP() << "memory is counted as it is mapped";
    }
    using TSidePool = block_pool::CBlockPool<152>;  // used by nothing else either
    constexpr size_t nStretch = 2 * 1024 * 1024;
    constexpr size_t nPerTurn = 256 * 1024 / 152;  // about a slab's worth
    constexpr int nTurns = 24;
    block_pool::CSharedFill shared;
    std::atomic<int> nTurn{0};
    std::vector<void*> avecBlocks[2];
    auto Fill = [&](int nThread) {
        for (int n = 0; n < nTurns; ++n) {
            while (nTurn.load() != 2 * n + nThread)
                std::this_thread::yield();
            for (size_t i = 0; i < nPerTurn; ++i)
                avecBlocks[nThread].push_back(TSidePool::Allocate());
            nTurn.fetch_add(1);
        }
    };
    std::thread first(Fill, 0);
    std::thread second(Fill, 1);
    first.join();
    second.join();
    shared.End();
    std::set<uintptr_t> asetStretches[2];
    for (int n = 0; n < 2; ++n)
        for (void* p : avecBlocks[n])
            asetStretches[n].insert(reinterpret_cast<uintptr_t>(p) / nStretch);
    size_t nShared = 0;
    for (const uintptr_t nAt : asetStretches[0])
        nShared += asetStretches[1].count(nAt);
    // Memory made ready before the fill began may serve both threads' first slabs.
    EXPECT_GE(asetStretches[0].size() + asetStretches[1].size(), 4u);
    EXPECT_LE(nShared, 2u);
    for (const std::vector<void*>& vecBlocks : avecBlocks)
        for (void* p : vecBlocks)
            TSidePool::Free(p);
}

}  // namespace
