#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/find_bytes.h"

// The name of an element or an attribute: one pointer. A document repeats a few names countless
// times, so each distinct name is kept once per thread, for the life of the process, and shared by
// every element and attribute that bears it. Past a bound on how much the shared names may take (a
// hostile file can hold millions of different ones), or for a very long name, a name gets a copy
// of its own, freed with it.
class CSharedName {
public:
    CSharedName() = default;
    explicit CSharedName(std::string_view str) { Assign(str); }
    CSharedName(const CSharedName&) = delete;
    CSharedName& operator=(const CSharedName&) = delete;
    ~CSharedName() { Release(); }

    CSharedName& operator=(std::string_view str)
    {
        // The names met last, one per slot, answer most assignments without a search.
        if (!str.empty()) {
            const SEntry* pCached = t_apRecent[RecentSlot(str)];
            if (pCached && pCached->nLength == str.size() && SameBytes(TextOf(pCached), str.data(), str.size())) {
                Release();
                m_nEntry = reinterpret_cast<uintptr_t>(pCached);
                return *this;
            }
        }
        Assign(str);
        return *this;
    }

    // Gives the name a copy of its own, without looking for it among the shared names.
    void AssignUnshared(std::string_view str);

    std::string_view View() const { return std::string_view(c_str(), size()); }
    // True when the name is one of the shared names, whose bytes stay where they are, unchanged,
    // for the life of the process.
    bool IsShared() const { return (m_nEntry & 1) == 0; }
    operator std::string_view() const { return View(); }
    // The name followed by a zero byte.
    const char* c_str() const { return TextOf(Entry()); }
    size_t size() const { return Entry()->nLength; }
    bool empty() const { return Entry()->nLength == 0; }
    char operator[](size_t n) const { return c_str()[n]; }

    // A stored name: its length, then its bytes and a zero byte. The length takes a word: a file can
    // hold a name of more than 4 GiB.
    struct SEntry {
        uint64_t nLength;
    };
    static const char* TextOf(const SEntry* pEntry) { return reinterpret_cast<const char*>(pEntry + 1); }

private:
    // The slot of the recently met shared names where str would be.
    static size_t RecentSlot(std::string_view str)
    {
        return (str.size() * 31 + static_cast<unsigned char>(str[0]) * 7 + static_cast<unsigned char>(str.back())) %
               s_nRecent;
    }
    static constexpr size_t s_nRecent = 64;
    // Shared names of this thread met recently, by RecentSlot.
    static inline thread_local const SEntry* t_apRecent[s_nRecent] = {};

    // The empty name: a length of 0 and the zero byte right after it.
    struct SEmpty {
        SEntry entry;
        char chZero;
    };
    alignas(8) static inline const SEmpty s_empty = {{0}, '\0'};
    static const SEntry* EmptyEntry() { return &s_empty.entry; }
    // Makes str a copy of the name's own.
    void AssignOwn(std::string_view str);

    const SEntry* Entry() const { return reinterpret_cast<const SEntry*>(m_nEntry & ~uintptr_t(1)); }
    void Assign(std::string_view str);
    void Release()
    {
        if (m_nEntry & 1)
            FreeOwn();
        m_nEntry = reinterpret_cast<uintptr_t>(EmptyEntry());
    }
    void FreeOwn();

    // The entry's address; the lowest bit set when the entry is this name's own.
    uintptr_t m_nEntry = reinterpret_cast<uintptr_t>(EmptyEntry());
};
