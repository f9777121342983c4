#pragma once

#include "platform/codepage.h"
#include "platform/find_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The pieces of a start tag's attributes before they are made: how the parser finds them, keys and
// orders them. Shared by the parser of every tag and the one that shares a very long tag out among
// threads, which must find and order them alike.
namespace pending_attributes {

// How many bytes of [p, pEnd) are c: sixteen at a time, each lane counting up to 255 of them
// before the lanes are summed, where a search for each one would cost a call.
inline size_t CountByte(const char* p, const char* pEnd, char c)
{
    size_t nCount = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(c);
    while (pEnd - p >= 16) {
        const char* const pStop = p + std::min<size_t>(static_cast<size_t>(pEnd - p) / 16, 255) * 16;
        __m128i vLanes = _mm_setzero_si128();
        for (; p < pStop; p += 16)
            vLanes = _mm_sub_epi8(vLanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), v));
        const __m128i vSums = _mm_sad_epu8(vLanes, _mm_setzero_si128());  // two sums of eight lanes
        nCount += static_cast<size_t>(_mm_cvtsi128_si32(vSums)) + static_cast<size_t>(_mm_extract_epi16(vSums, 4));
    }
#endif
    for (; p < pEnd; ++p)
        nCount += *p == c;
    return nCount;
}

inline std::string_view SkipWhiteSpace(std::string_view str)
{
    size_t n = 0;
    while (n < str.size() && codepage::IsWhiteSpace(static_cast<unsigned char>(str[n])))
        ++n;
    return str.substr(n);
}

// The first white-space character of str, or its end.
inline const char* FindWhiteSpace(std::string_view str)
{
    const char* pEnd = str.data() + str.size();
    for (const char* p = str.data(); p < pEnd; p = codepage::NextChar(p, pEnd))
        if (codepage::IsWhiteSpace(static_cast<unsigned char>(*p)))
            return p;
    return pEnd;
}

// A start tag's attribute before it is made: where its name and its value stand in the tag, and a
// key of eight bytes of the name as a number that orders as the bytes do, so that ordering the
// names seldom reaches the names themselves (0 where characters of two bytes do not order as
// their bytes).
template <class TOffset, bool bValues>
struct TPendingAttribute {
    uint64_t nKey;
    TOffset nName;
    TOffset nNameLength;
    TOffset nValue;
    TOffset nValueLength;
};

// Of a long tag, the name alone: the value is found again from the name when the attribute is
// made. 16 bytes an attribute, where the list of a tag with a million of them is fresh memory, and
// the sort moves every entry several times.
template <class TOffset>
struct TPendingAttribute<TOffset, false> {
    uint64_t nKey;
    TOffset nName;
    TOffset nNameLength;
};

// The value of the attribute whose "=" stands at pEquals, where the tag's attributes end at pEnd,
// and in *ppAfter where the attribute ends: a run in double quotation marks (to the end, when it
// is not closed), or else the bytes up to the next white space. With pbReference, also whether
// the value holds a "&", found in the same search as its end where it can be.
__attribute__((always_inline)) inline std::string_view ValueAfter(const char* pEquals, const char* pEnd,
                                                                   const char** ppAfter, bool* pbReference = nullptr)
{
    const char* p = pEquals + 1;
    while (p < pEnd && codepage::IsWhiteSpace(static_cast<unsigned char>(*p)))
        ++p;
    std::string_view strValue;
    if (p < pEnd && *p == '"') {
        ++p;
        const char* pClose;
        if (pbReference && !codepage::IsDoubleByte()) {
            // A short value's search would end in a byte-by-byte look at its few bytes: one
            // search for either byte finds the end and any "&" before it.
            pClose = FindByte(p, pEnd, '"', '&', '&');
            *pbReference = pClose && *pClose == '&';
            if (*pbReference)
                pClose = codepage::FindChar(pClose + 1, pEnd, '"');
            pbReference = nullptr;
        } else {
            pClose = codepage::FindChar(p, pEnd, '"');
        }
        *ppAfter = pClose ? pClose + 1 : pEnd;
        strValue = std::string_view(p, static_cast<size_t>((pClose ? pClose : pEnd) - p));
    } else {
        const char* pValueEnd = FindWhiteSpace(std::string_view(p, static_cast<size_t>(pEnd - p)));
        *ppAfter = pValueEnd;
        strValue = std::string_view(p, static_cast<size_t>(pValueEnd - p));
    }
    if (pbReference)
        *pbReference = codepage::FindChar(strValue.data(), strValue.data() + strValue.size(), '&') != nullptr;
    return strValue;
}

// The key of the nLength bytes at p, of which the tag holds readable bytes up to pEnd.
inline uint64_t ByteKey(const char* p, size_t nLength, const char* pEnd)
{
    if (nLength == 0)
        return 0;
    uint64_t nKey = 0;
    if (pEnd - p >= 8) {
        std::memcpy(&nKey, p, sizeof(nKey));
        nKey = __builtin_bswap64(nKey);
        return nLength >= 8 ? nKey : nKey & ~(~uint64_t(0) >> (8 * nLength));
    }
    for (size_t i = 0; i < 8; ++i)
        nKey = (nKey << 8) | (i < nLength ? static_cast<unsigned char>(p[i]) : 0u);
    return nKey;
}

// How many first bytes the nMax bytes at pA and at pB have in common.
inline size_t CommonPrefix(const char* pA, const char* pB, size_t nMax)
{
    size_t n = 0;
    for (; n + 8 <= nMax; n += 8) {
        uint64_t nA;
        uint64_t nB;
        std::memcpy(&nA, pA + n, sizeof(nA));
        std::memcpy(&nB, pB + n, sizeof(nB));
        if (nA != nB)
            return n + static_cast<size_t>(__builtin_ctzll(nA ^ nB) >> 3);  // the first of them in memory
    }
    while (n < nMax && pA[n] == pB[n])
        ++n;
    return n;
}

// Puts [pBegin, pEnd) in order of their keys, in place, from the key's byte at nShift down: the
// attributes are dealt into the runs of each value of that byte, and each run is then ordered by
// the next byte. Linear and without a buffer, where a comparison sort of a tag with a million
// attributes spends most of the tag's time. Equal keys end in no particular order. The depth of
// the calls is at most the eight bytes of a key.
template <class T>
void SortByKeys(T* pBegin, T* pEnd, unsigned nShift)
{
    for (;;) {
        const size_t nCount = static_cast<size_t>(pEnd - pBegin);
        if (nCount <= 32) {
            for (T* p = pBegin + 1; p < pEnd; ++p) {
                const T pending = *p;
                T* q = p;
                for (; q > pBegin && pending.nKey < q[-1].nKey; --q)
                    *q = q[-1];
                *q = pending;
            }
            return;
        }
        auto Digit = [nShift](const T& pending) { return static_cast<unsigned>((pending.nKey >> nShift) & 0xff); };
        // The byte's values met lie in [nLow, nHigh]: names mostly use a few letters or digits.
        size_t anCount[256] = {};
        unsigned nLow = 255;
        unsigned nHigh = 0;
        for (const T* p = pBegin; p < pEnd; ++p) {
            const unsigned nDigit = Digit(*p);
            ++anCount[nDigit];
            nLow = std::min(nLow, nDigit);
            nHigh = std::max(nHigh, nDigit);
        }
        if (nLow == nHigh) {
            // Every key has this byte: the next one decides.
            if (nShift == 0)
                return;
            nShift -= 8;
            continue;
        }
        T* apNext[256];  // where the next attribute of each run goes
        T* apEnd[256];
        T* pRun = pBegin;
        for (unsigned n = nLow; n <= nHigh; ++n) {
            apNext[n] = pRun;
            pRun += anCount[n];
            apEnd[n] = pRun;
        }
        // Each attribute out of its run is swapped into the next free place of its own, and the
        // one it displaces goes on in its stead, until one that belongs here comes back.
        for (unsigned n = nLow; n <= nHigh; ++n) {
            while (apNext[n] < apEnd[n]) {
                T pending = *apNext[n];
                for (unsigned nDigit = Digit(pending); nDigit != n; nDigit = Digit(pending))
                    std::swap(pending, *apNext[nDigit]++);
                *apNext[n]++ = pending;
            }
        }
        if (nShift == 0)
            return;
        for (unsigned n = nLow; n <= nHigh; ++n)
            if (anCount[n] > 1)
                SortByKeys(apEnd[n] - anCount[n], apEnd[n], nShift - 8);
        return;
    }
}

}  // namespace pending_attributes
