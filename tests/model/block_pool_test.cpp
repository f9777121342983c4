#include "platform/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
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

// The fresh start's tests begin with one, for which every block of the process must be free.
class BlockPoolAfreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef CXML_HEAP_BLOCKS
        GTEST_SKIP() << "blocks come from the heap";
#endif
        if (!block_pool::StartAfresh())
            GTEST_SKIP() << "blocks made by other tests of this process are in use";
    }
};

// Once every block is free again, however and wherever it was freed, the pools start afresh: the
// next blocks are cut front to back, and a thread that kept free blocks of its own hands none of
// them out a second time. While one block of any size is in use, nothing changes.
TEST_F(BlockPoolAfreshTest, StartsAfreshOnlyWhenNoBlockIsInUse)
{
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

namespace {

// Blocks of every size the program pools, and the test's own.
template <size_t nSize>
using TSized = block_pool::CBlockPool<nSize>;

constexpr size_t g_anSizes[] = {16, 24, 32, 48, 64, 136};
constexpr size_t g_nSizes = sizeof(g_anSizes) / sizeof(g_anSizes[0]);

// The pools of g_anSizes, in its order.
constexpr void* (*g_afnAllocate[])() = {TSized<16>::Allocate, TSized<24>::Allocate, TSized<32>::Allocate,
                                        TSized<48>::Allocate, TSized<64>::Allocate, TSized<136>::Allocate};
constexpr void (*g_afnFree[])(void*) noexcept = {TSized<16>::Free, TSized<24>::Free, TSized<32>::Free,
                                                 TSized<48>::Free, TSized<64>::Free, TSized<136>::Free};
static_assert(sizeof(g_afnAllocate) / sizeof(g_afnAllocate[0]) == g_nSizes, "a pool for each size");

void* AllocateSized(size_t nIndex)
{
    return g_afnAllocate[nIndex]();
}

void FreeSized(size_t nIndex, void* p)
{
    g_afnFree[nIndex](p);
}

struct SBlock {
    size_t nIndex;  // into g_anSizes
    void* p;
};

// Fills every block with a mark of its own, so that a block handed out twice, or two that overlap,
// show as a mark overwritten.
void Mark(const SBlock& block)
{
    auto* pn = static_cast<uintptr_t*>(block.p);
    for (size_t n = 0; n < g_anSizes[block.nIndex] / sizeof(uintptr_t); ++n)
        pn[n] = reinterpret_cast<uintptr_t>(block.p) + n;
}

bool Marked(const SBlock& block)
{
    const auto* pn = static_cast<const uintptr_t*>(block.p);
    for (size_t n = 0; n < g_anSizes[block.nIndex] / sizeof(uintptr_t); ++n)
        if (pn[n] != reinterpret_cast<uintptr_t>(block.p) + n)
            return false;
    return true;
}

// nCount blocks of each size, marked, in an order that mixes the sizes.
std::vector<SBlock> AllocateMixed(size_t nCount)
{
    std::vector<SBlock> vec;
    for (size_t n = 0; n < nCount; ++n)
        for (size_t i = 0; i < g_nSizes; ++i) {
            vec.push_back({i, AllocateSized(i)});
            Mark(vec.back());
        }
    return vec;
}

// No two blocks overlap, and every one still holds its mark.
void ExpectDistinct(std::vector<SBlock> vec)
{
    std::sort(vec.begin(), vec.end(), [](const SBlock& a, const SBlock& b) { return a.p < b.p; });
    for (size_t n = 0; n < vec.size(); ++n) {
        ASSERT_TRUE(Marked(vec[n])) << n;
        if (n > 0) {
            ASSERT_GE(static_cast<char*>(vec[n].p) - static_cast<char*>(vec[n - 1].p),
                      static_cast<ptrdiff_t>(g_anSizes[vec[n - 1].nIndex]))
                << n;
        }
    }
}

// Threads that end in every state a thread can leave its blocks in (holding blocks in use, a part
// of a slab, a list of blocks others made, a batch taken from the store), however many came and
// went before: the blocks are counted all the same, so the pools start afresh once the last goes,
// and not before. Then many threads at once take blocks of every size from the fresh start and
// from what the last threads kept, and no block is handed out twice or overlaps another.
TEST_F(BlockPoolAfreshTest, StartsAfreshOnceBlocksOfEndedThreadsAreFree)
{
    constexpr unsigned nThreads = 8;
    for (int nRound = 0; nRound < 3; ++nRound) {
        SCOPED_TRACE(nRound);
        // Each thread makes blocks, frees half of those its neighbour made and ends.
        std::vector<std::vector<SBlock>> vecMade(nThreads);
        for (unsigned k = 0; k < nThreads; ++k)
            std::thread([&vecMade, k] { vecMade[k] = AllocateMixed(3000 + 1000 * k); }).join();
        std::vector<std::thread> vecFreeing;
        std::vector<SBlock> vecLeft;
        for (unsigned k = 0; k < nThreads; ++k) {
            std::vector<SBlock>& vec = vecMade[(k + 1) % nThreads];
            const size_t nHalf = vec.size() / 2;
            vecLeft.insert(vecLeft.end(), vec.begin() + static_cast<ptrdiff_t>(nHalf), vec.end());
            vecFreeing.emplace_back([&vec, nHalf, k] {
                for (size_t n = 0; n < nHalf; ++n)
                    FreeSized(vec[n].nIndex, vec[n].p);
                // Some take again from what was freed (a batch), and end holding it.
                if (k % 2)
                    for (size_t n = 0; n < nHalf / 2; ++n)
                        vec[n] = {vec[n].nIndex, AllocateSized(vec[n].nIndex)};
                vec.resize(k % 2 ? nHalf / 2 : 0);
            });
        }
        for (std::thread& thread : vecFreeing)
            thread.join();
        for (const std::vector<SBlock>& vec : vecMade)
            vecLeft.insert(vecLeft.end(), vec.begin(), vec.end());
        EXPECT_FALSE(block_pool::StartAfresh());
        // The last block of each size holds it up alone.
        std::shuffle(vecLeft.begin(), vecLeft.end(), std::mt19937(nRound));
        std::vector<SBlock> vecLast;
        for (size_t i = 0; i < g_nSizes; ++i) {
            auto it = std::find_if(vecLeft.begin(), vecLeft.end(), [i](const SBlock& block) { return block.nIndex == i; });
            ASSERT_NE(it, vecLeft.end());
            vecLast.push_back(*it);
            vecLeft.erase(it);
        }
        for (const SBlock& block : vecLeft)
            FreeSized(block.nIndex, block.p);
        for (const SBlock& block : vecLast) {
            EXPECT_FALSE(block_pool::StartAfresh()) << g_anSizes[block.nIndex];
            FreeSized(block.nIndex, block.p);
        }
        ASSERT_TRUE(block_pool::StartAfresh());
    }
    // Many threads at once, from the fresh start.
    std::vector<std::vector<SBlock>> vecTaken(nThreads + 1);
    std::vector<std::thread> vecThreads;
    for (unsigned k = 0; k < nThreads; ++k)
        vecThreads.emplace_back([&vecTaken, k] { vecTaken[k] = AllocateMixed(20000); });
    vecTaken[nThreads] = AllocateMixed(20000);
    for (std::thread& thread : vecThreads)
        thread.join();
    std::vector<SBlock> vecAll;
    for (const std::vector<SBlock>& vec : vecTaken)
        vecAll.insert(vecAll.end(), vec.begin(), vec.end());
    ExpectDistinct(vecAll);
    for (const SBlock& block : vecAll)
        FreeSized(block.nIndex, block.p);
    EXPECT_TRUE(block_pool::StartAfresh());
}

// Kept threads, as the reader's are, keep free blocks and parts of slabs across a fresh start,
// which they must forget: blocks taken on them after it, beside blocks taken on this thread, are
// each handed out once.
TEST_F(BlockPoolAfreshTest, KeptThreadsForgetWhatTheyHeldAtAFreshStart)
{
    constexpr unsigned nThreads = 6;
    std::mutex mutex;
    std::condition_variable cv;
    int nStep = 0;      // under mutex: what the kept threads are to do next
    unsigned nDone = 0;  // under mutex: the threads that did it
    std::vector<std::vector<SBlock>> vecHeld(nThreads + 1);
    auto Step = [&](int nWanted) {
        std::unique_lock<std::mutex> lock(mutex);
        nDone = 0;
        nStep = nWanted;
        cv.notify_all();
        cv.wait(lock, [&] { return nDone == nThreads; });
    };
    std::vector<std::thread> vecThreads;
    for (unsigned k = 0; k < nThreads; ++k)
        vecThreads.emplace_back([&, k] {
            for (int nSeen = 0;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    cv.wait(lock, [&] { return nStep != nSeen; });
                    nSeen = nStep;
                }
                if (nSeen < 0)
                    return;
                if (nSeen % 2) {
                    // Takes blocks, some of them freed again: the thread keeps a list and a slab's rest.
                    vecHeld[k] = AllocateMixed(5000 + 700 * k);
                    for (size_t n = 0; n < vecHeld[k].size(); n += 3)
                        FreeSized(vecHeld[k][n].nIndex, vecHeld[k][n].p);
                    std::vector<SBlock> vecKept;
                    for (size_t n = 0; n < vecHeld[k].size(); ++n)
                        if (n % 3)
                            vecKept.push_back(vecHeld[k][n]);
                    vecHeld[k] = std::move(vecKept);
                } else {
                    for (const SBlock& block : vecHeld[k])
                        FreeSized(block.nIndex, block.p);
                    vecHeld[k].clear();
                }
                std::lock_guard<std::mutex> lock(mutex);
                ++nDone;
                cv.notify_all();
            }
        });
    for (int nRound = 1; nRound <= 6; nRound += 2) {
        SCOPED_TRACE(nRound);
        // This thread first cuts more than the threads held last time, over every slab they had
        // parts of; then the threads take blocks again.
        vecHeld[nThreads] = AllocateMixed(50000);
        Step(nRound);
        std::vector<SBlock> vecAll;
        for (const std::vector<SBlock>& vec : vecHeld)
            vecAll.insert(vecAll.end(), vec.begin(), vec.end());
        ExpectDistinct(vecAll);
        EXPECT_FALSE(block_pool::StartAfresh());
        Step(nRound + 1);
        for (const SBlock& block : vecHeld[nThreads])
            FreeSized(block.nIndex, block.p);
        EXPECT_TRUE(block_pool::StartAfresh());
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        nStep = -1;
        cv.notify_all();
    }
    for (std::thread& thread : vecThreads)
        thread.join();
}

// A thread whose last objects take or free blocks as it ends, after its share of the pools has
// been counted, cannot be counted: the block it holds then is never handed out again, and the pools
// do not start afresh under it.
TEST_F(BlockPoolAfreshTest, BlocksTakenAsAThreadEndsHoldUpAFreshStart)
{
    static std::atomic<void*> s_pTakenLate{nullptr};
    struct SLate {
        bool bUsed = false;
        ~SLate()
        {
            if (bUsed)
                s_pTakenLate = TSized<136>::Allocate();
        }
    };
    std::thread([] {
        // Made before the thread's first block, so that it goes after the thread's share is counted.
        static thread_local SLate late;
        late.bUsed = true;
        TSized<136>::Free(TSized<136>::Allocate());
    }).join();
    void* pLate = s_pTakenLate.load();
    ASSERT_NE(pLate, nullptr);
    std::memset(pLate, 0x5a, 136);
    EXPECT_FALSE(block_pool::StartAfresh());
    std::vector<void*> vecAfter;
    for (int n = 0; n < 5000; ++n)
        vecAfter.push_back(TSized<136>::Allocate());
    EXPECT_EQ(std::count(vecAfter.begin(), vecAfter.end(), pLate), 0);
    for (void* p : vecAfter)
        TSized<136>::Free(p);
    EXPECT_FALSE(block_pool::StartAfresh());
    EXPECT_EQ(static_cast<unsigned char*>(pLate)[135], 0x5a);
}

}  // namespace
