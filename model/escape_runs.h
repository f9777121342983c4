#pragma once

#include "platform/codepage.h"
#include "platform/find_bytes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The reference that stands for c in escaped text, or nullptr when c stands for itself.
constexpr const char* ReferenceFor(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    default: return nullptr;
    }
}

// The bytes below 64 that need a reference, as bits (all of them are below 64).
constexpr uint64_t g_nEscapableBelow64 = [] {
    uint64_t nBits = 0;
    for (int c = 0; c < 64; ++c)
        if (ReferenceFor(static_cast<char>(c)))
            nBits |= uint64_t(1) << c;
    return nBits;
}();

#if defined(__SSE2__)
// The bytes of x that need a reference.
inline __m128i EscapableBytes(__m128i x)
{
    return BytesOf<'&', '<', '>', '\'', '"'>(x);
}
#endif

// The first byte at or after p that needs a reference, or pEnd.
inline const char* FindEscapable(const char* p, const char* pEnd)
{
    if (codepage::IsDoubleByte()) {
        for (; p < pEnd; p = codepage::NextChar(p, pEnd))
            if (ReferenceFor(*p))
                return p;
        return pEnd;
    }
    if (pEnd - p >= 16)
        return FindAnyByte<'&', '<', '>', '\'', '"'>(p, pEnd);
    // Most texts and values are a few bytes long: a byte at a time, one test per byte.
    for (; p < pEnd; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= '>' && ((uint64_t(1) << c) & g_nEscapableBelow64))
            return p;
    }
    return pEnd;
}

// Hands the escaped form of strSource on in runs: fnRun(p, n) for the bytes that stand for
// themselves, fnReference(pszReference) for each reference in place of a byte that does not.
template <class FRun, class FReference>
void EscapeInRuns(std::string_view strSource, FRun&& fnRun, FReference&& fnReference)
{
    const char* p = strSource.data();
    const char* pEnd = p + strSource.size();
    for (const char* pHit = FindEscapable(p, pEnd); pHit < pEnd; pHit = FindEscapable(p, pEnd)) {
        fnRun(p, static_cast<size_t>(pHit - p));
        fnReference(ReferenceFor(*pHit));
        p = pHit + 1;
    }
    fnRun(p, static_cast<size_t>(pEnd - p));
}
