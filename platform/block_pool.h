#pragma once

#include <cstddef>
#include <new>

// Fixed-size blocks for the objects a document is made of, which come and go by the million: they
// are cut from large slabs and a freed block waits in a list for the next object, so a tree costs no
// allocation per node, freeing it costs no more than a walk, and the memory of one document serves
// the next. Slabs are kept for the life of the process.
//
// Each thread has its own list of free blocks; a block freed on another thread than the one that
// made it simply joins that thread's list. Under AddressSanitizer every block comes from the heap,
// so that a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define CXML_HEAP_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CXML_HEAP_BLOCKS 1
#endif
#endif

namespace block_pool {

// Takes a new slab for blocks of nSize bytes and returns the first of them; the others join *ppFree.
void* Refill(size_t nSize, void** ppFree);

template <size_t nSize>
class CBlockPool {
    static_assert(nSize >= sizeof(void*) && nSize % alignof(void*) == 0, "block size");

public:
    static void* Allocate()
    {
#ifdef CXML_HEAP_BLOCKS
        return ::operator new(nSize);
#else
        void* p = t_pFree;
        if (!p)
            return Refill(nSize, &t_pFree);
        t_pFree = *static_cast<void**>(p);
        return p;
#endif
    }

    static void Free(void* p) noexcept
    {
#ifdef CXML_HEAP_BLOCKS
        ::operator delete(p);
#else
        *static_cast<void**>(p) = t_pFree;
        t_pFree = p;
#endif
    }

private:
    static inline thread_local void* t_pFree = nullptr;
};

// The block size that holds objects of type T, whose alignment a pointer's covers.
template <class T>
constexpr size_t BlockSize()
{
    static_assert(alignof(T) <= alignof(void*), "pooled types need no more than a pointer's alignment");
    return (sizeof(T) + alignof(void*) - 1) / alignof(void*) * alignof(void*);
}

}  // namespace block_pool

// Class-specific allocation through the pool for a class T (objects of a derived, larger class come
// from the heap).
#define CXML_POOLED_ALLOCATION(T)                                                                   \
    static void* operator new(size_t nSize)                                                       \
    {                                                                                             \
        return nSize == sizeof(T) ? block_pool::CBlockPool<block_pool::BlockSize<T>()>::Allocate() \
                                  : ::operator new(nSize);                                        \
    }                                                                                             \
    static void operator delete(void* p, size_t nSize) noexcept                                  \
    {                                                                                             \
        if (!p)                                                                                   \
            return;                                                                               \
        if (nSize == sizeof(T))                                                                   \
            block_pool::CBlockPool<block_pool::BlockSize<T>()>::Free(p);                          \
        else                                                                                      \
            ::operator delete(p);                                                                 \
    }
