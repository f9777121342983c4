#pragma once

#include "platform/codepage.h"
#include "platform/find_bytes.h"

#include <cstddef>
#include <string_view>

// The reference that stands for c in escaped text, or nullptr when c stands for itself.
inline const char* ReferenceFor(char c)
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

// The first byte at or after p that needs a reference, or pEnd.
inline const char* FindEscapable(const char* p, const char* pEnd)
{
    if (codepage::IsDoubleByte()) {
        for (; p < pEnd; p = codepage::NextChar(p, pEnd))
            if (ReferenceFor(*p))
                return p;
        return pEnd;
    }
    return FindAnyByte<'&', '<', '>', '\'', '"'>(p, pEnd);
}

// Hands the escaped form of strSource to fnAppend(p, n) in runs: the bytes that stand for
// themselves, and the references for those that do not.
template <class FAppend>
void EscapeInRuns(std::string_view strSource, FAppend&& fnAppend)
{
    const char* p = strSource.data();
    const char* pEnd = p + strSource.size();
    for (const char* pHit = FindEscapable(p, pEnd); pHit < pEnd; pHit = FindEscapable(p, pEnd)) {
        fnAppend(p, static_cast<size_t>(pHit - p));
        const char* pszReference = ReferenceFor(*pHit);
        fnAppend(pszReference, std::char_traits<char>::length(pszReference));
        p = pHit + 1;
    }
    fnAppend(p, static_cast<size_t>(pEnd - p));
}
