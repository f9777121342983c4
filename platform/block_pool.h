#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>

// Fixed-size blocks for the objects a document is made of, which come and go by the million: they
// are cut from large slabs and a freed block waits in a list for the next object, so a tree costs no
// allocation per node, freeing it costs no more than a walk, and the memory of one document serves
// the next. Slabs are kept for the life of the process.
//
// All slabs are cut from one region of address space, reserved once, so a block can be named by a
// 32-bit number (TBlockRef): links between blocks take half the room of pointers.
//
// Each thread has its own list of free blocks. Once a thread's list is a full batch long, the batch
// goes to a store that every thread of the process takes from before it cuts a fresh slab: blocks
// made on one thread and freed on another (a tree read by helper threads and taken apart by the
// caller as it is written) serve again wherever blocks are wanted, instead of fresh memory. Under
// AddressSanitizer every block comes from the heap, so that a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define CXML_HEAP_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CXML_HEAP_BLOCKS 1
#endif
#endif

namespace block_pool {

// The start of the region; null until the first slab is taken.
inline char* g_pRegion = nullptr;
// Blocks are named in steps of this many bytes, so the region spans 32 GiB.
constexpr unsigned g_nRefShift = 3;

// While one lives, several threads fill slabs side by side: where the system allows, each thread
// then makes the pages of the slabs it takes itself, instead of all of them waiting for one thread
// to make them one step after another.
class CSharedFill {
public:
    CSharedFill();
    CSharedFill(const CSharedFill&) = delete;
    CSharedFill& operator=(const CSharedFill&) = delete;
    ~CSharedFill() { End(); }
    // Ends it before it goes, from any thread; once is enough.
    void End();

private:
    std::atomic<bool> m_bEnded{false};
};

// When no block of any size is in use, forgets every free block and cuts slabs from the region's
// start again, so that the next document gets its memory front to back, as the first did, however
// the last was freed: blocks handed out from free lists come in the order they were freed, which
// scatters a tree more with each one read into the memory of the last. The memory stays with the
// process, ready for use. No other thread may take or free blocks while it runs. False, having
// changed nothing, where a block is still in use (or blocks come from the heap).
bool StartAfresh();

// What one thread holds of the blocks of one size: its free list (at most a batch), the part of its
// last slab not yet cut, and how many blocks it has cut from slabs, that part included, so that the
// blocks in use can be counted. Threads that hold blocks are linked in a list of their size's.
struct SThreadBlocks {
    void* pFree;
    // The blocks the free list takes before it is a batch long. 0 too before the thread is listed,
    // so that a free's one test for a full list also finds a thread's first block.
    size_t nRoom;
    char* pNext;
    char* pEnd;
    size_t nCut;
    SThreadBlocks* pNextThread;
    SThreadBlocks* pPrevThread;
    bool bListed;
    bool bEnded;  // the thread has left the list as it ends
};

// Batches of free blocks of one size that any thread may take. A batch is a list of free blocks
// linked through their first word; the batches are linked through the second word of their first
// block. Constant-initialised, so that it serves objects made by other files' static objects.
class CFreeBatches {
public:
    constexpr CFreeBatches() = default;
    void Give(void* pBatch) noexcept;
    // A batch, or null when there is none.
    void* Take() noexcept
    {
        return m_bAny.load(std::memory_order_relaxed) ? TakeLocked() : nullptr;
    }
    // The batches kept, and forgetting them all.
    size_t Count() const noexcept;
    void Forget() noexcept;

private:
    void* TakeLocked() noexcept;

    mutable std::mutex m_mutex;
    void* m_pFirst = nullptr;  // under m_mutex
    size_t m_nCount = 0;       // under m_mutex
    std::atomic<bool> m_bAny{false};  // a hint: whether m_pFirst was set when last looked at
};

// The blocks of one size: the batches any thread may take, and the threads that hold some, which
// join the list as they first take or free a block of the size and leave it as they end. Constant-
// initialised, as CFreeBatches.
class CSizePool {
public:
    constexpr CSizePool(size_t nSize, size_t nBatch) : m_nSize(nSize), m_nBatch(nBatch) {}

    CFreeBatches batches;
    // Puts the thread's blocks t in the list of threads, once.
    void Enlist(SThreadBlocks& t);
    // Takes the blocks t of a thread that ends out of the list, keeping count of them.
    void Leave(SThreadBlocks& t) noexcept;
    // A new slab for the thread's blocks t, of which it returns the first block.
    void* Refill(SThreadBlocks& t);

private:
    friend bool StartAfresh();
    // The blocks in use, and forgetting every free block, under the list's lock.
    size_t InUse() const noexcept;
    void Forget() noexcept;

    const size_t m_nSize;
    const size_t m_nBatch;
    SThreadBlocks* m_pThreads = nullptr;
    CSizePool* m_pNextPool = nullptr;  // the sizes in use are linked too
    bool m_bListed = false;
    // The counts of threads that ended: the blocks they cut, and the free blocks they left, which
    // no thread can take any more but StartAfresh gets back.
    size_t m_nCutByEnded = 0;
    size_t m_nLostByEnded = 0;
    bool m_bUncounted = false;  // blocks were taken or freed past a thread's end: never afresh
};

// Takes a thread's blocks of a size out of its size's list when the thread ends.
class CEnlisted {
public:
    constexpr CEnlisted() = default;
    CEnlisted(const CEnlisted&) = delete;
    CEnlisted& operator=(const CEnlisted&) = delete;
    ~CEnlisted()
    {
        if (m_pPool)
            m_pPool->Leave(*m_pBlocks);
    }
    void Enlist(CSizePool& pool, SThreadBlocks& t)
    {
        pool.Enlist(t);  // first: should it throw, the thread has nothing to leave
        m_pPool = &pool;
        m_pBlocks = &t;
    }

private:
    CSizePool* m_pPool = nullptr;
    SThreadBlocks* m_pBlocks = nullptr;
};

template <size_t nSize>
class CBlockPool {
    static_assert(nSize >= sizeof(void*) && nSize % alignof(void*) == 0, "block size");

public:
    static void* Allocate()
    {
#ifdef CXML_HEAP_BLOCKS
        return ::operator new(nSize);
#else
        SThreadBlocks& t = t_blocks;
        void* p = t.pFree;
        if (p) {
            t.pFree = *static_cast<void**>(p);
            ++t.nRoom;
            return p;
        }
        // Blocks freed anywhere go before fresh ones, which would cost new memory.
        if ((p = s_pool.batches.Take()) != nullptr)
            return TakeBatch(t, p);
        // Fresh blocks are cut from the slab in address order, so a tree fills memory front to back.
        if (t.pNext != t.pEnd) {
            p = t.pNext;
            t.pNext += nSize;
            return p;
        }
        return Refill(t);
#endif
    }

    static void Free(void* p) noexcept
    {
#ifdef CXML_HEAP_BLOCKS
        ::operator delete(p);
#else
        SThreadBlocks& t = t_blocks;
        // One test for both rare cases: a full list, and the thread's first block.
        if (t.nRoom == 0)
            MakeRoom(t);
        *static_cast<void**>(p) = t.pFree;
        t.pFree = p;
        --t.nRoom;
#endif
    }

private:
    // Blocks in a batch: about 64 KiB of them, so that the store's lock is taken rarely and a
    // thread keeps little to itself.
    static constexpr size_t s_nBatch = (64 * 1024) / nSize;
    static_assert(nSize >= 2 * sizeof(void*), "a batch's first block holds two links");

    // The rare paths are kept out of the quick ones, which would otherwise save and restore the
    // registers these need on every call.
    __attribute__((noinline)) static void* TakeBatch(SThreadBlocks& t, void* pBatch)
    {
        Enlist(t);
        t.pFree = *static_cast<void**>(pBatch);
        t.nRoom = 1;
        return pBatch;
    }
    __attribute__((noinline)) static void* Refill(SThreadBlocks& t)
    {
        Enlist(t);
        return s_pool.Refill(t);
    }
    // Before a block joins the thread's list: a full list goes to the batches; a thread not listed
    // has an empty one.
    __attribute__((noinline)) static void MakeRoom(SThreadBlocks& t) noexcept
    {
        if (!t.bListed) {
            Enlist(t);
            return;
        }
        s_pool.batches.Give(t.pFree);
        t.pFree = nullptr;
        t.nRoom = s_nBatch;
    }
    static void Enlist(SThreadBlocks& t)
    {
        if (t.bListed)
            return;
        t.nRoom = s_nBatch;  // the list of a thread not listed is empty
        if (t.bEnded)
            s_pool.Enlist(t);  // past the end of t_enlisted
        else
            t_enlisted.Enlist(s_pool, t);
    }

    static inline CSizePool s_pool{nSize, s_nBatch};
    // The thread's blocks of this size; trivial, so that the quick paths reach them directly.
    static inline thread_local SThreadBlocks t_blocks{};
    static inline thread_local CEnlisted t_enlisted;
};

// The block size that holds objects of type T, whose alignment a pointer's covers.
template <class T>
constexpr size_t BlockSize()
{
    static_assert(alignof(T) <= alignof(void*), "pooled types need no more than a pointer's alignment");
    return (sizeof(T) + alignof(void*) - 1) / alignof(void*) * alignof(void*);
}

}  // namespace block_pool

// A link to a block of type T (from a pool, or null) in 32 bits: its distance from the region's
// start in steps of 8 bytes; 0 is null, as the region's first bytes are never a block. Under
// AddressSanitizer blocks come from the heap, and a link is a plain pointer.
template <class T>
class TBlockRef {
public:
    TBlockRef() = default;
    TBlockRef(T* p) { Set(p); }  // NOLINT: a link stands in for a pointer
    TBlockRef& operator=(T* p)
    {
        Set(p);
        return *this;
    }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }

#ifdef CXML_HEAP_BLOCKS
    T* Get() const { return m_p; }
    void Set(T* p) { m_p = p; }

private:
    T* m_p = nullptr;
#else
    T* Get() const
    {
        return m_nRef ? reinterpret_cast<T*>(block_pool::g_pRegion + (static_cast<uint64_t>(m_nRef) << block_pool::g_nRefShift)) : nullptr;
    }
    void Set(T* p)
    {
        m_nRef = p ? static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<char*>(p) - block_pool::g_pRegion) >> block_pool::g_nRefShift)
                   : 0;
    }

private:
    uint32_t m_nRef = 0;
#endif
};

// Class-specific allocation through the pool for a final class T, so that every object made by
// new is a block that a TBlockRef can name.
#define CXML_POOLED_ALLOCATION(T)                                                                   \
    static void* operator new(size_t nSize)                                                       \
    {                                                                                             \
        static_assert(std::is_final_v<T>, "pooled classes are final");                            \
        (void)nSize;                                                                              \
        return block_pool::CBlockPool<block_pool::BlockSize<T>()>::Allocate();                     \
    }                                                                                             \
    static void operator delete(void* p) noexcept                                                \
    {                                                                                             \
        if (p)                                                                                    \
            block_pool::CBlockPool<block_pool::BlockSize<T>()>::Free(p);                          \
    }
