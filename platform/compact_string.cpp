#include "platform/compact_string.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

// A heap block for at least nSize bytes and the zero byte; its usable size is its capacity.
char* Reallocate(char* p, size_t nSize)
{
    char* pNew = static_cast<char*>(std::realloc(p, nSize + 1));
    if (!pNew)
        throw std::bad_alloc();
    return pNew;
}

}  // namespace

void CCompactString::Free()
{
    if (IsHeap())
        std::free(m_heap.p);
}

void CCompactString::append(const char* p, size_t n)
{
    if (n == 0)
        return;
    const size_t nSize = size();
    const size_t nNew = nSize + n;
    if (!IsHeap()) {
        if (nNew <= g_nInline) {
            std::memmove(m_achInline + nSize, p, n);
            SetInlineSize(nNew);
            return;
        }
        // The first text that does not fit inside gets a block of just its size.
        char* pBlock = Reallocate(nullptr, nNew);
        std::memcpy(pBlock, m_achInline, nSize);
        std::memcpy(pBlock + nSize, p, n);
        pBlock[nNew] = 0;
        m_heap.p = pBlock;
        m_heap.nSize = nNew | g_nHeapFlag;
        return;
    }
    if (nNew + 1 > malloc_usable_size(m_heap.p)) {
        // Appended to again: grow by half as much again, so a text made of many pieces costs linear
        // time; a piece from inside the string itself is found again after the move.
        const uintptr_t nOffset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_heap.p);
        const bool bInside = nOffset < nSize;
        const size_t nGrown = nSize + nSize / 2;
        m_heap.p = Reallocate(m_heap.p, nNew > nGrown ? nNew : nGrown);
        if (bInside)
            p = m_heap.p + nOffset;
    }
    std::memmove(m_heap.p + nSize, p, n);
    m_heap.p[nNew] = 0;
    m_heap.nSize = nNew | g_nHeapFlag;
}

void CCompactString::Assign(const char* p, size_t n)
{
    if (IsHeap()) {
        if (n + 1 <= malloc_usable_size(m_heap.p)) {
            std::memmove(m_heap.p, p, n);
            m_heap.p[n] = 0;
            m_heap.nSize = n | g_nHeapFlag;
            return;
        }
        // p may point into the old block, so the new one is filled before the old one goes.
        char* pBlock = Reallocate(nullptr, n);
        std::memcpy(pBlock, p, n);
        pBlock[n] = 0;
        std::free(m_heap.p);
        m_heap.p = pBlock;
        m_heap.nSize = n | g_nHeapFlag;
        return;
    }
    if (n <= g_nInline) {
        std::memmove(m_achInline, p, n);
        SetInlineSize(n);
        return;
    }
    char* pBlock = Reallocate(nullptr, n);
    std::memcpy(pBlock, p, n);
    pBlock[n] = 0;
    m_heap.p = pBlock;
    m_heap.nSize = n | g_nHeapFlag;
}
