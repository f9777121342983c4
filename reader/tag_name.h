#pragma once

#include "model/xml.h"
#include "platform/find_bytes.h"

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// How the reader's parts read a tag token.

// True for the white space that ends a name: space, tab, line feed, carriage return. No trail byte
// of a double-byte character is one of them.
inline bool IsNameEnd(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first white space that ends a name in strToken, or its end.
inline const char* FindNameEnd(std::string_view strToken)
{
    return FindAnyByte<' ', '\t', '\n', '\r'>(strToken.data(), strToken.data() + strToken.size());
}

// Where the name of the tag strToken (beginning with "<") ends: at its first white space, or else
// before its last byte and a "/" in front of it.
inline size_t TagNameEnd(std::string_view strToken)
{
    const char* pSpace = FindNameEnd(strToken);
    if (pSpace != strToken.data() + strToken.size())
        return static_cast<size_t>(pSpace - strToken.data());
    size_t nEnd = strToken.size() - 1;
    if (nEnd >= 2 && strToken[nEnd - 1] == '/')
        --nEnd;
    return nEnd;
}

// The name of the tag strToken; empty when nothing stands between "<" and its end.
inline std::string_view TagName(std::string_view strToken)
{
    const size_t nEnd = TagNameEnd(strToken);
    return strToken.substr(1, nEnd > 1 ? nEnd - 1 : 0);
}

// Comments, declarations, processing instructions and CDATA sections: "<!" or "<?".
inline bool IsMarkupDeclaration(std::string_view strToken)
{
    return strToken.size() >= 2 && (strToken[1] == '!' || strToken[1] == '?');
}

constexpr std::string_view g_strCDataOpen = "<![CDATA[";
constexpr std::string_view g_strCDataClose = "]]>";

// A whole CDATA section.
inline bool IsCDataSection(std::string_view strToken)
{
    return strToken.size() >= g_strCDataOpen.size() + g_strCDataClose.size() && strToken[2] == '[' &&
           strToken.substr(0, g_strCDataOpen.size()) == g_strCDataOpen &&
           strToken.substr(strToken.size() - g_strCDataClose.size()) == g_strCDataClose;
}

// The bytes of the CDATA section strToken between its opening and its close.
inline std::string_view CDataContent(std::string_view strToken)
{
    return strToken.substr(g_strCDataOpen.size(), strToken.size() - g_strCDataOpen.size() - g_strCDataClose.size());
}

// The bytes of a name that the in-place reader takes for a plain tag: all but white space that
// ends a name, "/", "<", ">" and the quotation marks; and of those, the ones that may also follow
// "<" (all but "!" and "?", which open markup of its own kind).
constexpr struct SPlainNameBytes {
    bool abName[256];
    bool abFirst[256];
    constexpr SPlainNameBytes() : abName(), abFirst()
    {
        for (int c = 0; c < 256; ++c) {
            abName[c] = !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '<' || c == '>' ||
                          c == '"' || c == '\'');
            abFirst[c] = abName[c] && c != '!' && c != '?';
        }
    }
} g_plainNameBytes;

// For the tag whose "<" stands at pLess, in bytes up to pEnd: when it is a name alone ("<name>",
// "<name/>", "</name>"), where it ends, and its kind in nPlain; else nullptr, nPlain untouched.
// *ppStop, when given, gets where the name's bytes end (at the first byte after "<" when that
// opens markup of its own kind). A tag of a name alone, the most common of all, is told by its
// name's bytes, a few of them, where the searches would cost more than the name.
__attribute__((always_inline)) inline const char* PlainTagEnd(const char* pLess, const char* pEnd, CXML::EPlainTag& nPlain,
                                                               const char** ppStop = nullptr)
{
    const char* const p = pLess + 1;
    const char* q = p;
    if (q < pEnd && *q == '/')
        ++q;
    const char* const pName = q;
    if (q < pEnd && (q == p ? g_plainNameBytes.abFirst : g_plainNameBytes.abName)[static_cast<unsigned char>(*q)]) {
        ++q;
        for (;;) {
#if defined(__SSE2__)
            // Bytes from "A" up are all name bytes, and most of a name: sixteen of them are passed
            // at once, and only a byte below is looked up.
            if (pEnd - q >= 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                const unsigned nBelow =
                    ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8('A')), x))) &
                    0xffffu;
                if (nBelow == 0) {
                    q += 16;
                    continue;
                }
                q += __builtin_ctz(nBelow);
            }
#endif
            if (q == pEnd || !g_plainNameBytes.abName[static_cast<unsigned char>(*q)])
                break;
            ++q;
        }
    }
    if (ppStop)
        *ppStop = q;
    if (q == pName || q == pEnd)
        return nullptr;
    if (*q == '>') {
        nPlain = pName == p ? CXML::EPlainTag::Start : CXML::EPlainTag::End;
        return q + 1;
    }
    if (*q == '/' && pName == p && q + 1 < pEnd && q[1] == '>') {
        nPlain = CXML::EPlainTag::Empty;
        return q + 2;
    }
    return nullptr;
}

// Where the tag stands that follows a line end and its indentation at p (a line feed, then blanks
// other than line feeds), the most common of all character data between tags, which never
// reaches the text: its "<" when it is in the sixteen bytes from p, looked at all at once; else
// nullptr, and the caller looks at the bytes in full.
__attribute__((always_inline)) inline const char* TagAfterIndentation(const char* p, const char* pEnd)
{
#if defined(__SSE2__)
    if (pEnd - p >= 16 && *p == '\n') {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned nLess = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('<'))));
        if (nLess == 0)
            return nullptr;
        const unsigned nBefore = (nLess & (0u - nLess)) - 1;  // the bytes before the first "<"
        const unsigned nBlank =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x20)), x)));
        const unsigned nLineFeed = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))));
        if ((nBlank & nBefore) == nBefore && (nLineFeed & nBefore) == 1u)
            return p + __builtin_ctz(nLess);
    }
#else
    (void)p;
    (void)pEnd;
#endif
    return nullptr;
}

// Where the tag stands that follows the bytes from p, when its "<" is in the sixteen bytes from p,
// looked at all at once, and the bytes before it are a line end and its indentation, which never
// reach the text (*pbText false), or character data that ends in other than a blank, which the
// text takes as it is (*pbText true); else nullptr, and the caller looks at the bytes in full.
// The byte at p is no "<".
__attribute__((always_inline)) inline const char* TagWithinSixteen(const char* p, const char* pEnd, bool* pbText)
{
#if defined(__SSE2__)
    if (pEnd - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned nLess = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('<'))));
        if (nLess == 0)
            return nullptr;
        const unsigned nAt = static_cast<unsigned>(__builtin_ctz(nLess));
        const unsigned nBefore = (nLess & (0u - nLess)) - 1;  // the bytes before the first "<"
        const unsigned nBlank =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x20)), x)));
        if (nAt > 0 && !((nBlank >> (nAt - 1)) & 1u)) {
            *pbText = true;
            return p + nAt;
        }
        const unsigned nLineFeed = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))));
        if ((nBlank & nBefore) == nBefore && (nLineFeed & nBefore) == 1u) {
            *pbText = false;
            return p + nAt;
        }
    }
#else
    (void)p;
    (void)pEnd;
    (void)pbText;
#endif
    return nullptr;
}
