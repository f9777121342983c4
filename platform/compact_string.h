#pragma once

#include "platform/find_bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A byte string in 16 bytes, for the texts and values a document holds by the million: up to 15
// bytes live inside it, longer ones in a block of just their size: short ones from block pools,
// long ones from the heap, grown by reallocation (a large block is moved by the system's page
// tables, not copied). Always followed by a zero byte.
class CCompactString {
public:
    CCompactString() { SetInlineSize(0); }
    CCompactString(const CCompactString&) = delete;
    CCompactString& operator=(const CCompactString&) = delete;
    ~CCompactString() { Free(); }

    CCompactString& operator=(std::string_view str)
    {
        if (!IsHeap() && str.size() <= s_nInline) {
            MoveFewBytes(m_achInline, str.data(), str.size());  // str may lie inside
            SetInlineSize(str.size());
        } else {
            Assign(str.data(), str.size());
        }
        return *this;
    }

    // Every string has at least this many bytes that can be read from data() on, whatever its
    // size (inside, the whole inner room; outside, a block of 24 bytes or more), so a short one can
    // be searched sixteen bytes at once. Bytes past size() are of no meaning.
    static constexpr size_t s_nReadable = 16;

    size_t size() const { return IsHeap() ? m_heap.nSize & s_nSizeMask : s_nInline - m_achInline[s_nInline]; }
    bool empty() const { return size() == 0; }
    const char* data() const { return IsHeap() ? m_heap.p : m_achInline; }
    char* data() { return IsHeap() ? m_heap.p : m_achInline; }
    const char* c_str() const { return data(); }
    char& back() { return data()[size() - 1]; }
    char back() const { return data()[size() - 1]; }
    char operator[](size_t n) const { return data()[n]; }
    operator std::string_view() const { return std::string_view(data(), size()); }

#if defined(__SSE2__)
    // For a string of at most s_nReadable bytes: bit i set when fnMask, given the sixteen bytes
    // from data() on, marks byte i.
    template <class FMask>
    unsigned ShortMatches(FMask fnMask) const
    {
        return ShortMatches(fnMask, size());
    }
#endif

    // True when the byte c (a character of its own in the active code page) occurs in the string.
    bool ContainsByte(char c) const
    {
        const size_t nSize = size();
#if defined(__SSE2__)
        if (nSize <= s_nReadable)
            return ShortMatches([c](__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }, nSize) != 0;
#endif
        return std::memchr(data(), c, nSize) != nullptr;
    }

    void clear() { Resize(0); }
    // Shortens the string to nSize bytes (nSize no more than its size).
    void resize(size_t nSize) { Resize(nSize); }
    // Removes nCount bytes from nPos on (both within the string).
    void erase(size_t nPos, size_t nCount)
    {
        char* p = data();
        const size_t nSize = size();
        std::memmove(p + nPos, p + nPos + nCount, nSize - nPos - nCount);
        Resize(nSize - nCount);
    }
    void append(const char* p, size_t n)
    {
        if (!IsHeap()) {
            const size_t nSize = s_nInline - static_cast<size_t>(m_achInline[s_nInline]);
            if (n <= s_nInline - nSize) {
                MoveFewBytes(m_achInline + nSize, p, n);
                SetInlineSize(nSize + n);
                return;
            }
        }
        AppendOutside(p, n);
    }
    CCompactString& operator+=(std::string_view str)
    {
        append(str.data(), str.size());
        return *this;
    }

private:
    static constexpr size_t s_nInline = 15;
    static constexpr uint64_t s_nHeapFlag = uint64_t(1) << 63;
    // Outside, the word of the size also holds the block's size class (0: from the heap).
    static constexpr int s_nClassShift = 56;
    static constexpr uint64_t s_nSizeMask = (uint64_t(1) << s_nClassShift) - 1;

    // The last byte holds 15 minus the inline size, so a full inline string ends in its zero byte;
    // a heap string sets its top bit there (the top byte of the size, on this little-endian machine).
    bool IsHeap() const { return (static_cast<unsigned char>(m_achInline[s_nInline]) & 0x80) != 0; }
    void SetInlineSize(size_t n)
    {
        m_achInline[n] = 0;
        m_achInline[s_nInline] = static_cast<char>(s_nInline - n);
    }
    void Resize(size_t nSize)
    {
        if (IsHeap()) {
            m_heap.p[nSize] = 0;
            m_heap.nSize = (m_heap.nSize & ~s_nSizeMask) | nSize;
        } else {
            SetInlineSize(nSize);
        }
    }
#if defined(__SSE2__)
    template <class FMask>
    unsigned ShortMatches(FMask fnMask, size_t nSize) const
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data()));
        return static_cast<unsigned>(_mm_movemask_epi8(fnMask(x))) & ((1u << nSize) - 1);
    }
#endif
    // Makes the string the nSize bytes in pBlock, a block of size class nClass.
    void SetOutside(char* pBlock, unsigned nClass, size_t nSize)
    {
        pBlock[nSize] = 0;
        m_heap.p = pBlock;
        m_heap.nSize = s_nHeapFlag | (uint64_t(nClass) << s_nClassShift) | nSize;
    }
    unsigned SizeClass() const { return static_cast<unsigned>((m_heap.nSize >> s_nClassShift) & 0x7f); }
    // Room for this many bytes besides the zero byte in the block outside.
    size_t Capacity() const;
    // Moves the string into a new block outside for nSize bytes, keeping its first nKeep bytes.
    void MoveOut(size_t nSize, size_t nKeep);
    // append, for a string that is or will be outside.
    void AppendOutside(const char* p, size_t n);
    void Assign(const char* p, size_t n);
    void Free();

    struct SHeap {
        char* p;
        uint64_t nSize;
    };
    union {
        SHeap m_heap;
        char m_achInline[16];
    };
};

static_assert(sizeof(CCompactString) == 16, "a compact string is two words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the heap flag sits in the top byte of the size");
