#pragma once

#include <cstdint>

// An entry of a CLinkedList: the links live in the entry, so a position is the entry itself and stays
// valid while other entries are inserted or removed. An entry is in one list at a time.
template <class T>
struct TListLinks {
    T* m_pPrevEntry = nullptr;
    T* m_pNextEntry = nullptr;
};

// A doubly linked list of entries that derive from TListLinks<T>. It owns nothing.
template <class T>
class CLinkedList {
public:
    using POSITION = T*;

    CLinkedList() = default;
    CLinkedList(const CLinkedList&) = delete;
    CLinkedList& operator=(const CLinkedList&) = delete;

    int32_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    // The first entry, or nullptr.
    T* GetHead() const { return m_pHead; }
    // The last entry, or nullptr.
    T* GetTail() const { return m_pTail; }
    // The entry after pos, or nullptr.
    static T* GetNext(const T* pos) { return pos->m_pNextEntry; }

    void AddTail(T* p)
    {
        p->m_pPrevEntry = m_pTail;
        p->m_pNextEntry = nullptr;
        (m_pTail ? m_pTail->m_pNextEntry : m_pHead) = p;
        m_pTail = p;
        ++m_nCount;
    }

    void InsertBefore(T* pos, T* p)
    {
        p->m_pNextEntry = pos;
        p->m_pPrevEntry = pos->m_pPrevEntry;
        (pos->m_pPrevEntry ? pos->m_pPrevEntry->m_pNextEntry : m_pHead) = p;
        pos->m_pPrevEntry = p;
        ++m_nCount;
    }

    void RemoveAt(T* pos)
    {
        (pos->m_pPrevEntry ? pos->m_pPrevEntry->m_pNextEntry : m_pHead) = pos->m_pNextEntry;
        (pos->m_pNextEntry ? pos->m_pNextEntry->m_pPrevEntry : m_pTail) = pos->m_pPrevEntry;
        pos->m_pPrevEntry = pos->m_pNextEntry = nullptr;
        --m_nCount;
    }

    // Removes the last entry and returns it, or nullptr when the list is empty.
    T* RemoveTail()
    {
        T* p = m_pTail;
        if (p)
            RemoveAt(p);
        return p;
    }

    // Moves every entry of other to the end of this list, in order, leaving other empty.
    void AppendAll(CLinkedList& other)
    {
        if (!other.m_pHead)
            return;
        other.m_pHead->m_pPrevEntry = m_pTail;
        (m_pTail ? m_pTail->m_pNextEntry : m_pHead) = other.m_pHead;
        m_pTail = other.m_pTail;
        m_nCount += other.m_nCount;
        other.m_pHead = other.m_pTail = nullptr;
        other.m_nCount = 0;
    }

private:
    T* m_pHead = nullptr;
    T* m_pTail = nullptr;
    int32_t m_nCount = 0;
};
