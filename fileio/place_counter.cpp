#include "fileio/place_counter.h"

#include "fileio/xml_file.h"
#include "platform/codepage.h"
#include "platform/markup_bytes.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
#define CXML_COUNT_MASK(...) [&](__m128i x) { return __VA_ARGS__; }
#else
#define CXML_COUNT_MASK(...) 0
#endif

// How many bytes of [p, pEnd) fnMask marks, sixteen at a time (fnIs for the rest): a refill counts a
// whole buffer, so this is what places cost.
template <class FMask, class FIs>
uint64_t CountBytes(const char* p, const char* pEnd, [[maybe_unused]] FMask fnMask, FIs fnIs)
{
    uint64_t n = 0;
#if defined(__SSE2__)
    auto Load = [](const char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    while (pEnd - p >= 16) {
        // Byte lanes count up to 255 before they are summed: 63 rounds of four blocks, or single blocks
        // at the end. The four blocks of a round are added apart, so that they need not wait on each other.
        __m128i sum = _mm_setzero_si128();
        for (int i = 0; i < 63 && pEnd - p >= 64; ++i, p += 64) {
            const __m128i pair1 = _mm_add_epi8(fnMask(Load(p)), fnMask(Load(p + 16)));
            const __m128i pair2 = _mm_add_epi8(fnMask(Load(p + 32)), fnMask(Load(p + 48)));
            sum = _mm_sub_epi8(sum, _mm_add_epi8(pair1, pair2));
        }
        if (pEnd - p < 64)
            for (; pEnd - p >= 16; p += 16)
                sum = _mm_sub_epi8(sum, fnMask(Load(p)));
        const __m128i halves = _mm_sad_epu8(sum, _mm_setzero_si128());
        n += static_cast<uint64_t>(_mm_cvtsi128_si32(halves)) + static_cast<uint64_t>(_mm_extract_epi16(halves, 4));
    }
#endif
    for (; p < pEnd; ++p)
        n += fnIs(static_cast<unsigned char>(*p)) ? 1 : 0;
    return n;
}

uint64_t CountLineFeedsBySse2(const char* p, const char* pEnd)
{
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
#endif
    return CountBytes(
        p, pEnd, CXML_COUNT_MASK(_mm_cmpeq_epi8(x, lf)), [](unsigned char c) { return c == '\n'; });
}

#if defined(__x86_64__)
// The same, 64 bytes at a time, where the processor has AVX-512 for bytes: a refill counts a whole
// buffer, at a few instructions a block.
__attribute__((target("avx512f,avx512bw"))) uint64_t CountLineFeedsByAvx512(const char* p, const char* pEnd)
{
    const __m512i lf = _mm512_set1_epi8('\n');
    uint64_t n = 0;
    while (pEnd - p >= 64) {
        // Byte lanes count up to 255 before they are summed.
        __m512i sum = _mm512_setzero_si512();
        for (int i = 0; i < 255 && pEnd - p >= 64; ++i, p += 64)
            sum = _mm512_sub_epi8(sum, _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), lf)));
        uint64_t anSums[8];
        _mm512_storeu_si512(anSums, _mm512_sad_epu8(sum, _mm512_setzero_si512()));
        for (const uint64_t nSum : anSums)
            n += nSum;
    }
    return n + CountLineFeedsBySse2(p, pEnd);
}
#endif

uint64_t CountLineFeeds(const char* p, const char* pEnd)
{
#if defined(__x86_64__)
    if (HasAvx512())
        return CountLineFeedsByAvx512(p, pEnd);
#endif
    return CountLineFeedsBySse2(p, pEnd);
}

// UTF-8 continuation bytes, 0x80-0xBF: as signed bytes, those below -64.
uint64_t CountContinuationBytes(const char* p, const char* pEnd)
{
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi8(-64);
#endif
    return CountBytes(
        p, pEnd, CXML_COUNT_MASK(_mm_cmplt_epi8(x, limit)), [](unsigned char c) { return (c & 0xC0) == 0x80; });
}

}  // namespace

bool CPlaceCounter::CountApart(const char* p, const char* pEnd, codepage::ECodePage nCodePage, SCounted* pCounted)
{
    if (nCodePage != codepage::ECodePage::Utf8 && nCodePage != codepage::ECodePage::SingleByte)
        return false;
    pCounted->nCodePage = nCodePage;
    pCounted->nLines = CountLineFeeds(p, pEnd);
    if (pCounted->nLines)
        p = static_cast<const char*>(memrchr(p, '\n', static_cast<size_t>(pEnd - p))) + 1;
    pCounted->nColumns = static_cast<uint64_t>(pEnd - p);
    if (nCodePage == codepage::ECodePage::Utf8)
        pCounted->nColumns -= CountContinuationBytes(p, pEnd);
    return true;
}

void CPlaceCounter::CountTo(const char* pBuffer, uint64_t nBufferStart, uint64_t nOffset, uint64_t nFrom,
                            uint64_t nTo, const SCounted& counted)
{
    if (nOffset <= m_nCounted)
        return;
    const char* const pOffset = pBuffer + (nOffset - nBufferStart);
    const char* const pTo = pBuffer + (nTo - nBufferStart);
    // The characters of [pFrom, pOffset) under the code page, which counted was counted under.
    const auto Characters = [&](const char* pFrom) {
        const uint64_t nBytes = static_cast<uint64_t>(pOffset - pFrom);
        return counted.nCodePage == codepage::ECodePage::Utf8 ? nBytes - CountContinuationBytes(pFrom, pOffset)
                                                               : nBytes;
    };
    const bool bHeld = m_nHeld > nFrom && m_nHeld <= nOffset;
    const char* const pHeld = bHeld ? pBuffer + (m_nHeld - nBufferStart) : pOffset;
    if (counted.nCodePage != codepage::GetActive() || m_bTrail || m_nCounted > nFrom || nOffset < nFrom ||
        nOffset > nTo || std::memchr(pOffset, '\n', static_cast<size_t>(pTo - pOffset)) ||
        std::memchr(pHeld, '\n', static_cast<size_t>(pOffset - pHeld))) {
        CountTo(pBuffer, nBufferStart, nOffset);  // counted apart in vain
        return;
    }
    CountTo(pBuffer, nBufferStart, nFrom);
    // The count to nTo, less the characters from nOffset on: no line feed stands among them.
    const uint64_t nAfter = static_cast<uint64_t>(pTo - pOffset) -
                            (counted.nCodePage == codepage::ECodePage::Utf8 ? CountContinuationBytes(pOffset, pTo) : 0);
    if (counted.nLines) {
        m_nLine += counted.nLines;
        m_nColumn = counted.nColumns - nAfter;
    } else {
        m_nColumn += counted.nColumns - nAfter;
    }
    m_nCounted = nOffset;
    if (bHeld) {
        // The held place lies on the same line, as many characters back.
        m_nHeldAt = m_nHeld;
        m_nHeldLine = m_nLine;
        m_nHeldColumn = m_nColumn - Characters(pHeld) + 1;
    }
}

void CPlaceCounter::Restart(uint64_t nOffset)
{
    m_nCounted = nOffset;
    m_nLine = 1;
    m_nColumn = 0;
    m_bTrail = false;
    m_nHeld = UINT64_MAX;
    m_nHeldAt = UINT64_MAX;
}

SPlace CPlaceCounter::Current() const
{
    return {m_nLine, m_bTrail ? m_nColumn : m_nColumn + 1};
}

void CPlaceCounter::Count(const char* p, const char* pEnd)
{
    m_nCounted += static_cast<uint64_t>(pEnd - p);
    if (const uint64_t nLines = CountLineFeeds(p, pEnd)) {
        m_nLine += nLines;
        p = static_cast<const char*>(memrchr(p, '\n', static_cast<size_t>(pEnd - p))) + 1;
        m_nColumn = 0;
        m_bTrail = false;
    }
    switch (codepage::GetActive()) {
    case codepage::ECodePage::Utf8:
        m_nColumn += static_cast<uint64_t>(pEnd - p) - CountContinuationBytes(p, pEnd);
        return;
    case codepage::ECodePage::SingleByte:
        m_nColumn += static_cast<uint64_t>(pEnd - p);
        return;
    default:
        break;
    }
    // A lead byte and its trail are one character, and the pair may lie across two counts.
    while (p < pEnd) {
        if (m_bTrail) {
            m_bTrail = false;
            ++p;
            continue;
        }
#if defined(__SSE2__)
        if (pEnd - p >= 16 && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) {
            m_nColumn += 16;  // no byte above 0x7F, so no lead byte
            p += 16;
            continue;
        }
#endif
        ++m_nColumn;
        m_bTrail = codepage::IsLeadByte(static_cast<unsigned char>(*p++));
    }
}

void CPlaceCounter::CountTo(const char* pBuffer, uint64_t nBufferStart, uint64_t nOffset)
{
    if (nOffset <= m_nCounted)
        return;
    if (m_nHeld >= m_nCounted && m_nHeld <= nOffset) {
        Count(pBuffer + (m_nCounted - nBufferStart), pBuffer + (m_nHeld - nBufferStart));
        m_nHeldAt = m_nHeld;
        const SPlace place = Current();
        m_nHeldLine = place.nLine;
        m_nHeldColumn = place.nColumn;
    }
    Count(pBuffer + (m_nCounted - nBufferStart), pBuffer + (nOffset - nBufferStart));
}

SPlace CPlaceCounter::PlaceOf(const char* pBuffer, uint64_t nBufferStart, uint64_t nOffset)
{
    if (nOffset < m_nCounted)
        return nOffset == m_nHeldAt ? SPlace{m_nHeldLine, m_nHeldColumn} : Current();
    CountTo(pBuffer, nBufferStart, nOffset);
    return Current();
}
