#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first byte in [p, pEnd) for which fnIs holds, or nullptr; fnMask gives, for sixteen bytes at
// once, the bytes for which it holds.
template <class FMask, class FIs>
inline const char* ScanBytes(const char* p, const char* pEnd, [[maybe_unused]] FMask fnMask, FIs fnIs)
{
#if defined(__SSE2__)
    while (pEnd - p >= 16) {
        const int nMask = _mm_movemask_epi8(fnMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        if (nMask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(nMask));
        p += 16;
    }
#endif
    for (; p < pEnd; ++p)
        if (fnIs(*p))
            return p;
    return nullptr;
}

#if defined(__SSE2__)
#define CXML_BYTE_MASK(...) [&](__m128i x) { return __VA_ARGS__; }
#else
#define CXML_BYTE_MASK(...) 0
#endif

// The first byte in [p, pEnd) that equals c0, c1 or c2 (repeat one to look for fewer), or nullptr.
// Bytes only, no characters: for single-byte and UTF-8 text, where a byte below 0x80 is always a
// character of its own. Sixteen bytes at a time, so that a match nearby costs as little as a
// match far away costs per byte.
inline const char* FindByte(const char* p, const char* pEnd, char c0, char c1, char c2)
{
#if defined(__SSE2__)
    const __m128i v0 = _mm_set1_epi8(c0);
    const __m128i v1 = _mm_set1_epi8(c1);
    const __m128i v2 = _mm_set1_epi8(c2);
#endif
    return ScanBytes(
        p, pEnd,
        CXML_BYTE_MASK(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v0), _mm_cmpeq_epi8(x, v1)), _mm_cmpeq_epi8(x, v2))),
        [=](char c) { return c == c0 || c == c1 || c == c2; });
}

#if defined(__SSE2__)
// The bytes of x that equal one of Cs, as 0xFF, the others 0.
template <char... Cs>
inline __m128i BytesOf(__m128i x)
{
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(x, _mm_set1_epi8(Cs)))), ...);
    return hits;
}
#endif

// The first byte in [p, pEnd) that equals one of Cs, or pEnd; as FindByte, for a fixed set.
template <char... Cs>
inline const char* FindAnyByte(const char* p, const char* pEnd)
{
    const char* pHit = ScanBytes(p, pEnd, CXML_BYTE_MASK(BytesOf<Cs...>(x)), [](char c) { return ((c == Cs) || ...); });
    return pHit ? pHit : pEnd;
}

// The first and the last word of the n bytes at p (n from one to two words), which together cover
// them all: short copies and comparisons take two loads instead of a loop or a library call.
template <class TWord>
struct SEnds {
    explicit SEnds(const char* p, size_t n)
    {
        std::memcpy(&nFirst, p, sizeof(TWord));
        std::memcpy(&nLast, p + n - sizeof(TWord), sizeof(TWord));
    }
    void Store(char* p, size_t n) const
    {
        std::memcpy(p, &nFirst, sizeof(TWord));
        std::memcpy(p + n - sizeof(TWord), &nLast, sizeof(TWord));
    }
    bool operator==(const SEnds& other) const { return ((nFirst ^ other.nFirst) | (nLast ^ other.nLast)) == 0; }

    TWord nFirst;
    TWord nLast;
};

// Copies n bytes from pSource to pTarget, which do not overlap. The markup and the short texts of a
// document are a few bytes each, where a call to the library copy costs more than the copy.
inline void CopyBytes(char* pTarget, const char* pSource, size_t n)
{
    if (__builtin_constant_p(n) || n > 16) {
        std::memcpy(pTarget, pSource, n);  // a size known here is copied inline anyway
    } else if (n >= 8) {
        SEnds<uint64_t>(pSource, n).Store(pTarget, n);
    } else if (n >= 4) {
        SEnds<uint32_t>(pSource, n).Store(pTarget, n);
    } else {
        for (size_t i = 0; i < n; ++i)
            pTarget[i] = pSource[i];
    }
}

// Copies n bytes, at most sixteen, from pSource to pTarget, which may overlap: every byte is read
// before any is written.
inline void MoveFewBytes(char* pTarget, const char* pSource, size_t n)
{
    if (n >= 8) {
        SEnds<uint64_t>(pSource, n).Store(pTarget, n);
    } else if (n >= 4) {
        SEnds<uint32_t>(pSource, n).Store(pTarget, n);
    } else if (n > 0) {
        const char c0 = pSource[0];
        const char c1 = pSource[n / 2];
        const char c2 = pSource[n - 1];
        pTarget[0] = c0;
        pTarget[n / 2] = c1;
        pTarget[n - 1] = c2;
    }
}

// True when the n bytes at pA and at pB are the same; for names, mostly a few bytes long.
inline bool SameBytes(const char* pA, const char* pB, size_t n)
{
    if (n > 16)
        return std::memcmp(pA, pB, n) == 0;
    if (n >= 8)
        return SEnds<uint64_t>(pA, n) == SEnds<uint64_t>(pB, n);
    if (n >= 4)
        return SEnds<uint32_t>(pA, n) == SEnds<uint32_t>(pB, n);
    for (size_t i = 0; i < n; ++i)
        if (pA[i] != pB[i])
            return false;
    return true;
}

