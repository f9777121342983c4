#pragma once

#include "platform/block_pool.h"

// The link of a CLinkedList entry: the link lives in the entry, so a position is the entry itself and
// stays valid while other entries are inserted or removed. An entry is in one list at a time, and is
// a block of a pool.
template <class T>
class CLinkedList;

template <class T>
class TListLink {
private:
    friend class CLinkedList<T>;
    TBlockRef<T> m_pNextEntry;
};

// A list of entries that derive from TListLink<T>, in 32 bits: it holds its last entry, whose link
// leads back to the first, so both ends are at hand. It owns nothing and keeps no count.
template <class T>
class CLinkedList {
public:
    CLinkedList() = default;
    CLinkedList(const CLinkedList&) = delete;
    CLinkedList& operator=(const CLinkedList&) = delete;

    bool IsEmpty() const { return m_pTail == nullptr; }
    // The first entry, or nullptr.
    T* GetHead() const { return m_pTail ? m_pTail->m_pNextEntry.Get() : nullptr; }
    // The last entry, or nullptr.
    T* GetTail() const { return m_pTail.Get(); }
    // The entry after pos, or nullptr.
    T* GetNext(const T* pos) const { return pos == m_pTail.Get() ? nullptr : pos->m_pNextEntry.Get(); }

    void AddTail(T* p)
    {
        AddHead(p);
        m_pTail = p;
    }

    void AddHead(T* p)
    {
        if (m_pTail) {
            p->m_pNextEntry = m_pTail->m_pNextEntry;
            m_pTail->m_pNextEntry = p;
        } else {
            p->m_pNextEntry = p;
            m_pTail = p;
        }
    }

    // Inserts p right after the entry pos.
    void InsertAfter(T* pos, T* p)
    {
        p->m_pNextEntry = pos->m_pNextEntry;
        pos->m_pNextEntry = p;
        if (pos == m_pTail)
            m_pTail = p;
    }

    // Removes the entry after pPrev, or the first entry when pPrev is nullptr, and returns it.
    T* RemoveAfter(T* pPrev)
    {
        if (!pPrev)
            pPrev = m_pTail;
        T* p = pPrev->m_pNextEntry.Get();
        if (p == pPrev)
            m_pTail = nullptr;
        else {
            pPrev->m_pNextEntry = p->m_pNextEntry;
            if (p == m_pTail)
                m_pTail = pPrev;
        }
        p->m_pNextEntry = nullptr;
        return p;
    }

    // Removes the first entry and returns it, or nullptr when the list is empty.
    T* RemoveHead() { return m_pTail ? RemoveAfter(nullptr) : nullptr; }

    // Moves every entry of other to the end of this list, in order, leaving other empty.
    void AppendAll(CLinkedList& other)
    {
        if (!other.m_pTail)
            return;
        if (m_pTail) {
            T* pHead = m_pTail->m_pNextEntry.Get();
            m_pTail->m_pNextEntry = other.m_pTail->m_pNextEntry;
            other.m_pTail->m_pNextEntry = pHead;
        }
        m_pTail = other.m_pTail;
        other.m_pTail = nullptr;
    }

private:
    TBlockRef<T> m_pTail;
};
