#include "model/xml.h"

#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"

#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsWhiteSpace(char c)
{
    return codepage::IsWhiteSpace(static_cast<unsigned char>(c));
}

const char* SkipWhiteSpace(const char* p, const char* pEnd)
{
    while (p < pEnd && IsWhiteSpace(*p))
        ++p;
    return p;
}

// The first byte c in [p, pEnd), or nullptr, where the sixteen bytes from any byte before pEnd
// may be read.
const char* FindInPadded(const char* p, const char* pEnd, char c)
{
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(c);
    for (; p < pEnd; p += 16) {
        const unsigned nHits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), v)));
        if (nHits != 0) {
            const char* const pHit = p + __builtin_ctz(nHits);
            return pHit < pEnd ? pHit : nullptr;
        }
    }
    return nullptr;
#else
    return FindByte(p, pEnd, c, c, c);
#endif
}

}  // namespace

bool CXML::TakeFewAttributes(std::string_view strRest)
{
    // The attributes as TakeAttributes finds them: a name up to "=", trimmed; a value in double
    // quotation marks (to the end, when they are not closed) or up to the next white space; white
    // space after it. The list is on the stack, and read whole before anything is made.
    // Plain fields, so that the list costs nothing before it is filled.
    struct SFew {
        const char* pName;
        size_t nName;
        const char* pValue;
        size_t nValue;
        std::string_view Name() const { return std::string_view(pName, nName); }
        std::string_view Value() const { return std::string_view(pValue, nValue); }
    };
    SFew aFew[s_nFewAttributes];
    size_t nCount = 0;
    // The bytes are copied with zero bytes after them, which none of the searches looks for, so
    // that each search looks at sixteen bytes at a time up to the end instead of at the last few
    // one by one. The names and values are copied from there.
    char achRest[s_nFewBytes + 16];
    std::memcpy(achRest, strRest.data(), strRest.size());
    std::memset(achRest + strRest.size(), 0, 16);
    const char* const pEnd = achRest + strRest.size();
    for (const char* p = achRest; pEnd - p > 1;) {
        const char* const pEquals = FindInPadded(p, pEnd, '=');
        if (!pEquals || pEquals == p)
            break;
        if (nCount == s_nFewAttributes)
            return false;
        SFew& few = aFew[nCount++];
        const std::string_view strName = Trimmed(std::string_view(p, static_cast<size_t>(pEquals - p)));
        few.pName = strName.data();
        few.nName = strName.size();
        const char* q = SkipWhiteSpace(pEquals + 1, pEnd);
        if (q < pEnd && *q == '"') {
            ++q;
            const char* const pClose = FindInPadded(q, pEnd, '"');
            const char* const pValueEnd = pClose ? pClose : pEnd;
            few.pValue = q;
            few.nValue = static_cast<size_t>(pValueEnd - q);
            p = pClose ? pClose + 1 : pEnd;
        } else {
            const char* pValueEnd = q;
            while (pValueEnd < pEnd && !IsWhiteSpace(*pValueEnd))
                ++pValueEnd;
            few.pValue = q;
            few.nValue = static_cast<size_t>(pValueEnd - q);
            p = pValueEnd;
        }
        p = SkipWhiteSpace(p, pEnd);
    }
    // In name order, equal names in the tag's order, of which the last counts.
    for (size_t n = 1; n < nCount; ++n) {
        const SFew few = aFew[n];
        size_t m = n;
        for (; m > 0 && codepage::Compare(few.Name(), aFew[m - 1].Name()) < 0; --m)
            aFew[m] = aFew[m - 1];
        aFew[m] = few;
    }
    for (size_t n = 0; n < nCount; ++n) {
        const SFew& few = aFew[n];
        if (n + 1 < nCount && aFew[n + 1].Name() == few.Name())
            continue;
        std::unique_ptr<CAttribute> pAttribute(new CAttribute);
        pAttribute->m_strName = few.Name();
        if (FindInPadded(few.pValue, few.pValue + few.nValue, '&'))
            pAttribute->m_strValue = UnescapeEntities(few.Value());
        else
            pAttribute->m_strValue = few.Value();
        m_listAttributes.AddTail(pAttribute.release());
        ++m_nAttributeCount;
    }
    return true;
}
