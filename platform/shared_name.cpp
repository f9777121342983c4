#include "platform/shared_name.h"

#include "platform/block_pool.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// Longer names, and any name once the thread's shared names take this much, are copied instead.
constexpr size_t g_nLongestShared = 64;
constexpr size_t g_nSharedBytesLimit = size_t(4) << 20;
constexpr size_t g_nBlockSize = 64 * 1024;

__attribute__((always_inline)) inline CSharedName::SEntry* NewEntry(std::string_view str, void* pMemory)
{
    auto* pEntry = static_cast<CSharedName::SEntry*>(pMemory);
    pEntry->nLength = str.size();
    char* pText = reinterpret_cast<char*>(pEntry + 1);
    CopyBytes(pText, str.data(), str.size());
    pText[str.size()] = '\0';
    return pEntry;
}

// Entries start at multiples of 8, so the lowest bit of their address is free.
size_t EntrySize(size_t nLength)
{
    return (sizeof(CSharedName::SEntry) + nLength + 1 + 7) & ~size_t(7);
}

// One thread's shared names. Tables are never destroyed, so a name stays valid on any thread.
class CNameTable {
public:
    const CSharedName::SEntry* Find(std::string_view str)
    {
        const CSharedName::SEntry* pEntry = nullptr;
        const auto it = m_setNames.find(str);
        if (it != m_setNames.end()) {
            pEntry = reinterpret_cast<const CSharedName::SEntry*>(it->data()) - 1;
        } else {
            if (m_nBytes >= g_nSharedBytesLimit)
                return nullptr;
            pEntry = Add(str);
        }
        return pEntry;
    }

private:
    const CSharedName::SEntry* Add(std::string_view str)
    {
        const size_t nSize = EntrySize(str.size());
        if (m_nBlockUsed + nSize > g_nBlockSize || m_vecBlocks.empty()) {
            m_vecBlocks.emplace_back(new char[g_nBlockSize]);
            m_nBlockUsed = 0;
        }
        CSharedName::SEntry* pEntry = NewEntry(str, m_vecBlocks.back().get() + m_nBlockUsed);
        m_nBlockUsed += nSize;
        m_nBytes += nSize + 4 * sizeof(void*);  // the entry and its place in the set
        m_setNames.insert(std::string_view(CSharedName::TextOf(pEntry), pEntry->nLength));
        return pEntry;
    }

    std::unordered_set<std::string_view> m_setNames;
    std::vector<std::unique_ptr<char[]>> m_vecBlocks;
    size_t m_nBlockUsed = 0;
    size_t m_nBytes = 0;
};

// Every thread's table stays reachable from here.
std::mutex g_mutexTables;
std::vector<CNameTable*>* g_pTables = nullptr;

CNameTable& ThreadTable()
{
    static thread_local CNameTable* t_pTable = nullptr;
    if (!t_pTable) {
        auto pTable = std::make_unique<CNameTable>();
        std::lock_guard<std::mutex> lock(g_mutexTables);
        if (!g_pTables)
            g_pTables = new std::vector<CNameTable*>;
        g_pTables->push_back(pTable.get());
        t_pTable = pTable.release();
    }
    return *t_pTable;
}

}  // namespace

void CSharedName::Assign(std::string_view str)
{
    if (View() == str && !str.empty())
        return;
    const SEntry* pShared = str.empty() ? EmptyEntry()
                                        : str.size() <= g_nLongestShared ? ThreadTable().Find(str) : nullptr;
    if (!pShared) {
        AssignOwn(str);
        return;
    }
    if (!str.empty())
        t_apRecent[RecentSlot(str)] = pShared;
    Release();
    m_nEntry = reinterpret_cast<uintptr_t>(pShared);
}

void CSharedName::AssignUnshared(std::string_view str)
{
    if (str.empty())
        Assign(str);
    else
        AssignOwn(str);
}

namespace {

// A name of its own up to 23 bytes takes a pooled block of its entry's size: a tag with a great
// many attributes makes as many such names, and a heap block would add its own header to each.
template <size_t nSize>
using TPool = block_pool::CBlockPool<nSize>;

void* AllocateEntry(size_t nSize)
{
    switch (nSize) {
    case 16:
        return TPool<16>::Allocate();
    case 24:
        return TPool<24>::Allocate();
    case 32:
        return TPool<32>::Allocate();
    default:
        return ::operator new(nSize);
    }
}

void FreeEntry(CSharedName::SEntry* pEntry)
{
    switch (EntrySize(pEntry->nLength)) {
    case 16:
        return TPool<16>::Free(pEntry);
    case 24:
        return TPool<24>::Free(pEntry);
    case 32:
        return TPool<32>::Free(pEntry);
    default:
        ::operator delete(pEntry);
    }
}

}  // namespace

void CSharedName::AssignOwn(std::string_view str)
{
    // The copy is made before the old name goes, as str may be that name.
    void* pMemory = AllocateEntry(EntrySize(str.size()));
    const uintptr_t nEntry = reinterpret_cast<uintptr_t>(NewEntry(str, pMemory)) | 1;
    Release();
    m_nEntry = nEntry;
}

void CSharedName::FreeOwn()
{
    FreeEntry(reinterpret_cast<SEntry*>(m_nEntry & ~uintptr_t(1)));
}
