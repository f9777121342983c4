#include "platform/compact_string.h"

#include "platform/block_pool.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

// The sizes of the pooled blocks, zero byte included, by size class; longer strings take heap
// blocks, whose usable size is their capacity. Class 0 is the heap.
constexpr size_t g_anClassSize[] = {0, 24, 32, 48, 64};
constexpr unsigned g_nClasses = sizeof(g_anClassSize) / sizeof(g_anClassSize[0]);

template <size_t nSize>
using TPool = block_pool::CBlockPool<nSize>;

unsigned ClassFor(size_t nBytes)
{
    for (unsigned n = 1; n < g_nClasses; ++n)
        if (nBytes <= g_anClassSize[n])
            return n;
    return 0;
}

char* AllocateClass(unsigned nClass, size_t nBytes)
{
    switch (nClass) {
    case 1:
        return static_cast<char*>(TPool<24>::Allocate());
    case 2:
        return static_cast<char*>(TPool<32>::Allocate());
    case 3:
        return static_cast<char*>(TPool<48>::Allocate());
    case 4:
        return static_cast<char*>(TPool<64>::Allocate());
    default:
        break;
    }
    char* p = static_cast<char*>(std::malloc(nBytes));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FreeClass(unsigned nClass, char* p)
{
    switch (nClass) {
    case 1:
        return TPool<24>::Free(p);
    case 2:
        return TPool<32>::Free(p);
    case 3:
        return TPool<48>::Free(p);
    case 4:
        return TPool<64>::Free(p);
    default:
        std::free(p);
    }
}

}  // namespace

void CCompactString::Free()
{
    if (IsHeap())
        FreeClass(SizeClass(), m_heap.p);
}

size_t CCompactString::Capacity() const
{
    const unsigned nClass = SizeClass();
    return (nClass ? g_anClassSize[nClass] : malloc_usable_size(m_heap.p)) - 1;
}

void CCompactString::MoveOut(size_t nSize, size_t nKeep)
{
    const bool bHeap = IsHeap();
    const unsigned nOldClass = bHeap ? SizeClass() : 0;
    const unsigned nClass = ClassFor(nSize + 1);
    char* pBlock;
    if (bHeap && nOldClass == 0 && nClass == 0) {
        // A heap block grows in place, or is moved by the system.
        pBlock = static_cast<char*>(std::realloc(m_heap.p, nSize + 1));
        if (!pBlock)
            throw std::bad_alloc();
    } else {
        pBlock = AllocateClass(nClass, nSize + 1);
        std::memcpy(pBlock, data(), nKeep);
        if (bHeap)
            FreeClass(nOldClass, m_heap.p);
    }
    SetOutside(pBlock, nClass, nKeep);
}

void CCompactString::AppendOutside(const char* p, size_t n)
{
    const size_t nSize = size();
    const size_t nNew = nSize + n;
    char achPiece[s_nInline];
    if (!IsHeap() || nNew > Capacity()) {
        // The first time a string leaves the inside it gets a block of just its size; further
        // growth is by half as much again, so a text made of many pieces costs linear time. A piece
        // from inside the string itself is found again after the move.
        const char* pOld = data();
        const uintptr_t nOffset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(pOld);
        const bool bInside = nOffset < nSize;
        if (bInside && !IsHeap()) {
            std::memcpy(achPiece, p, n);  // the inside is overwritten by the move
            p = achPiece;
        }
        const size_t nGrown = IsHeap() ? nSize + nSize / 2 : 0;
        MoveOut(nNew > nGrown ? nNew : nGrown, nSize);
        if (bInside && p != achPiece)
            p = m_heap.p + nOffset;
    }
    std::memmove(m_heap.p + nSize, p, n);
    m_heap.p[nNew] = 0;
    m_heap.nSize = (m_heap.nSize & ~s_nSizeMask) | nNew;
}

void CCompactString::Assign(const char* p, size_t n)
{
    if (IsHeap() ? n <= Capacity() : n <= s_nInline) {
        // In place: p may point into the string itself.
        std::memmove(data(), p, n);
        Resize(n);
        return;
    }
    // The new block is filled before the old one goes, as p may point into it.
    const unsigned nClass = ClassFor(n + 1);
    char* pBlock = AllocateClass(nClass, n + 1);
    std::memcpy(pBlock, p, n);
    Free();
    SetOutside(pBlock, nClass, n);
}
