#include "fileio/utf16.h"

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace utf16 {

namespace {

inline unsigned UnitAt(const unsigned char* p, bool bBigEndian)
{
    return bBigEndian ? (unsigned(p[0]) << 8) | p[1] : p[0] | (unsigned(p[1]) << 8);
}

// How many of the n bytes at p, in steps of 64, hold only units below 0x80, each of which is one
// byte converted: a count of the conversion that writes nothing.
size_t AsciiBytes(bool bBigEndian, const char* p, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    // A unit below 0x80 has no bit of 0xFF80 set; read as little-endian, a big-endian one none of 0x80FF.
    const __m128i high = _mm_set1_epi16(static_cast<short>(bBigEndian ? 0x80FF : 0xFF80));
    for (; i + 64 <= n; i += 64) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p + i);
        const __m128i all = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                         _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(all, high), _mm_setzero_si128())) != 0xFFFF)
            break;
    }
#else
    (void)bBigEndian;
    (void)p;
    (void)n;
#endif
    return i;
}

}  // namespace

EStop ToUtf8(bool bBigEndian, const char** ppIn, size_t* pnIn, char** ppOut, size_t* pnOut)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*ppIn);
    const unsigned char* const pEnd = p + *pnIn;
    unsigned char* q = reinterpret_cast<unsigned char*>(*ppOut);
    unsigned char* const qEnd = q + *pnOut;
    EStop nStop = EStop::Done;
    for (;;) {
#if defined(__SSE2__)
        // Sixteen units at a time while all are below 0x80, which then narrow to their low bytes.
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
        while (pEnd - p >= 32 && qEnd - q >= 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            if (bBigEndian) {
                a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
                b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
            }
            const __m128i wide = _mm_and_si128(_mm_or_si128(a, b), high);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xFFFF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(a, b));
            p += 32;
            q += 16;
        }
#endif
        // The next sixteen units or so one at a time, before the wide steps are tried again.
        const unsigned char* const pBlockEnd = pEnd - p > 32 ? p + 32 : pEnd;
        if (p == pEnd)
            break;
        while (p < pBlockEnd) {
            if (pEnd - p < 2) {
                nStop = EStop::Incomplete;
                break;
            }
            const unsigned u = UnitAt(p, bBigEndian);
            if (u < 0x80) {
                if (q == qEnd) {
                    nStop = EStop::Full;
                    break;
                }
                *q++ = static_cast<unsigned char>(u);
                p += 2;
            } else if (u < 0x800) {
                if (qEnd - q < 2) {
                    nStop = EStop::Full;
                    break;
                }
                *q++ = static_cast<unsigned char>(0xC0 | (u >> 6));
                *q++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
                p += 2;
            } else if (u < 0xD800 || u > 0xDFFF) {
                if (qEnd - q < 3) {
                    nStop = EStop::Full;
                    break;
                }
                *q++ = static_cast<unsigned char>(0xE0 | (u >> 12));
                *q++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
                *q++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
                p += 2;
            } else if (u >= 0xDC00) {
                nStop = EStop::Invalid;  // a low surrogate with no high one before it
                break;
            } else {
                if (pEnd - p < 4) {
                    nStop = EStop::Incomplete;
                    break;
                }
                const unsigned u2 = UnitAt(p + 2, bBigEndian);
                if (u2 < 0xDC00 || u2 > 0xDFFF) {
                    nStop = EStop::Invalid;
                    break;
                }
                if (qEnd - q < 4) {
                    nStop = EStop::Full;
                    break;
                }
                const uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00);
                *q++ = static_cast<unsigned char>(0xF0 | (c >> 18));
                *q++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
                *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
                p += 4;
            }
        }
        if (nStop != EStop::Done)
            break;
    }
    *pnIn -= static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(*ppIn));
    *ppIn = reinterpret_cast<const char*>(p);
    *pnOut -= static_cast<size_t>(q - reinterpret_cast<unsigned char*>(*ppOut));
    *ppOut = reinterpret_cast<char*>(q);
    return nStop;
}

void Advance(bool bBigEndian, std::string_view strWide, SPosition& at, uint64_t nSourceTo, uint64_t nConvertedTo,
             std::string* pstrOut)
{
    char achOut[16384];
    const uint64_t nEnd = std::min<uint64_t>(strWide.size(), nSourceTo);
    // A unit passed over gives U+FFFD for each byte, as long as the converted bytes may grow.
    auto PassOver = [&](size_t nBytes) {
        for (size_t i = 0; i < nBytes && at.nConverted + 3 <= nConvertedTo && at.nSource < strWide.size(); ++i) {
            if (pstrOut)
                pstrOut->append("\xEF\xBF\xBD");
            at.nConverted += 3;
            ++at.nSource;
        }
    };
    // Only counted: the ASCII range is passed over without being converted, and what lies beyond
    // it converted a little at a time.
    const bool bCount = !pstrOut && nConvertedTo == UINT64_MAX;
    while (at.nSource < nEnd && at.nConverted < nConvertedTo) {
        if (bCount) {
            const size_t nAscii = AsciiBytes(bBigEndian, strWide.data() + at.nSource, nEnd - at.nSource);
            at.nSource += nAscii;
            at.nConverted += nAscii / 2;
            if (at.nSource >= nEnd)
                break;
        }
        const char* pIn = strWide.data() + at.nSource;
        const size_t nAvailable = static_cast<size_t>(nEnd - at.nSource);
        size_t nIn = nAvailable;
        char* pOut = achOut;
        size_t nOut = static_cast<size_t>(std::min<uint64_t>(bCount ? 256 : sizeof(achOut), nConvertedTo - at.nConverted));
        const EStop nStop = ToUtf8(bBigEndian, &pIn, &nIn, &pOut, &nOut);
        const size_t nMade = static_cast<size_t>(pOut - achOut);
        if (pstrOut)
            pstrOut->append(achOut, nMade);
        at.nConverted += nMade;
        at.nSource += nAvailable - nIn;
        if (nStop == EStop::Full) {
            if (nMade == 0)
                return;  // nConvertedTo lies within a character
        } else if (nStop != EStop::Done) {
            // Invalid; or incomplete, cut short by nSourceTo, a unit that is no low surrogate: a high
            // surrogate before it has no partner. By the input's end: its first byte is passed over,
            // the rest tried again.
            const uint64_t nSourceBefore = at.nSource;
            PassOver(nStop == EStop::Invalid || nEnd < strWide.size() ? 2 : 1);
            if (at.nSource == nSourceBefore && nMade == 0)
                return;  // nConvertedTo lies within the unit's replacements
        }
    }
}

unsigned char FirstUtf8Byte(bool bBigEndian, const char* p, const char* pEnd)
{
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
    const unsigned u = UnitAt(q, bBigEndian);
    if (u < 0x80)
        return static_cast<unsigned char>(u);
    if (u < 0x800)
        return static_cast<unsigned char>(0xC0 | (u >> 6));
    if (u < 0xD800 || u > 0xDFFF)
        return static_cast<unsigned char>(0xE0 | (u >> 12));
    if (u < 0xDC00 && pEnd - p >= 4) {
        const unsigned u2 = UnitAt(q + 2, bBigEndian);
        if (u2 >= 0xDC00 && u2 <= 0xDFFF)
            return 0xF0;
    }
    return 0xEF;  // U+FFFD
}

}  // namespace utf16
