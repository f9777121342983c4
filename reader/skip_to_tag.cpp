#include "model/xml.h"

#include "fileio/xml_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bit i is set when p[i] is one of the four bytes that steer the scan: < > " '.
uint64_t MarkupMask(const char* p, size_t nCount)
{
    uint64_t nMask = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i vLess = _mm_set1_epi8('<');
    const __m128i vGreater = _mm_set1_epi8('>');
    const __m128i vDouble = _mm_set1_epi8('"');
    const __m128i vSingle = _mm_set1_epi8('\'');
    for (; i + 16 <= nCount; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, vLess), _mm_cmpeq_epi8(x, vGreater)),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, vDouble), _mm_cmpeq_epi8(x, vSingle)));
        nMask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << i;
    }
#endif
    for (; i < nCount; ++i) {
        const char c = p[i];
        if (c == '<' || c == '>' || c == '"' || c == '\'')
            nMask |= uint64_t(1) << i;
    }
    return nMask;
}

}  // namespace

// The loader's search: the same token boundaries as ReadToken, found by scanning the file's buffer
// in place, 64 bytes at a time. Nothing is gathered or copied; only a tag that may be the one sought
// is read as a token.
void CXML::SkipToStartTag(CXmlFile* pFile, std::string_view strTag, std::string& strToken)
{
    // "<", the name and the byte after it decide whether a tag can be the one sought.
    const size_t nCheck = strTag.size() + 2;
    auto IsCandidate = [&](const char* pAt, const char* pEnd) {
        const std::string_view strRegion(pAt + 1, std::min(nCheck - 1, static_cast<size_t>(pEnd - pAt - 1)));
        bool bSame = strRegion.size() == nCheck - 1;
        for (size_t i = 0; i < strRegion.size(); ++i) {
            const char c = strRegion[i];
            if (c == '"' || c == '\'')
                return true;  // quotation marks change the token's bytes: read it whole
            if (i < strTag.size())
                bSame = bSame && c == strTag[i];
            else
                bSame = bSame && (c == ' ' || c == '>' || c == '/');
            if (!bSame)
                return false;  // the bytes before it are the token's own, and differ
        }
        return bSame;
    };

    // Where the scan stands: in character data, in a quoted run of it, or in a tag (outside runs, in a
    // double-quoted run, in an apostrophe run). In a tag, a quotation mark right at a cut (after "<"
    // or after a run) opens none, and opens none of its kind until the next run has closed.
    enum class EState { Text, Quoted, Tag, TagDouble, TagSingle };
    EState nState = EState::Text;
    char chIgnored = 0;
    bool bCutAtStart = false;  // the view begins at a cut
    bool bTagAtStart = false;  // the view begins at a tag's "<"
    for (;;) {
        std::string_view strAhead = pFile->Peek(bTagAtStart ? nCheck : 1);
        if (strAhead.empty()) {
            m_bEndOfFile = 1;
            strToken.clear();
            return;
        }
        const char* const pBegin = strAhead.data();
        const char* const pEnd = pBegin + strAhead.size();
        const char* pCut = bCutAtStart ? pBegin : nullptr;
        bCutAtStart = false;

        // Returns true when the token was read (the file then stands after it).
        auto AtTagStart = [&](const char* pAt) {
            if (static_cast<size_t>(pEnd - pAt) < nCheck && !bTagAtStart) {
                // Bring "<", the name and the byte after it into one view.
                pFile->Skip(static_cast<size_t>(pAt - pBegin));
                bTagAtStart = true;
                return true;
            }
            bTagAtStart = false;
            if (IsCandidate(pAt, pEnd)) {
                pFile->Skip(static_cast<size_t>(pAt - pBegin) + 1);
                strToken.clear();
                strToken.push_back('<');
                ReadTag(pFile, strToken);
                nState = EState::Text;
                return true;
            }
            nState = EState::Tag;
            chIgnored = 0;
            pCut = pAt + 1;
            return false;
        };

        bool bLeftView = false;
        if (bTagAtStart) {
            bLeftView = AtTagStart(pBegin);
            if (bLeftView && IsStartElement(strToken, strTag))
                return;
        }
        // In a tag the "<" at the start of the view means nothing, so the scan may begin there.
        for (const char* pBlock = pBegin; pBlock < pEnd && !bLeftView; pBlock += 64) {
            uint64_t nMask = MarkupMask(pBlock, std::min<size_t>(64, static_cast<size_t>(pEnd - pBlock)));
            while (nMask != 0 && !bLeftView) {
                const char* q = pBlock + __builtin_ctzll(nMask);
                nMask &= nMask - 1;
                const char c = *q;
                switch (nState) {
                case EState::Text:
                    if (c == '"') {
                        nState = EState::Quoted;
                    } else if (c == '<') {
                        bLeftView = AtTagStart(q);
                        if (bLeftView && !bTagAtStart && IsStartElement(strToken, strTag))
                            return;
                    }
                    break;
                case EState::Quoted:
                    if (c == '"')
                        nState = EState::Text;
                    break;
                case EState::Tag:
                    if (q == pCut && (c == '"' || c == '\'')) {
                        chIgnored = c;
                    } else if (c == '>') {
                        nState = EState::Text;
                    } else if ((c == '"' || c == '\'') && c != chIgnored) {
                        nState = c == '"' ? EState::TagDouble : EState::TagSingle;
                    }
                    break;
                case EState::TagDouble:
                case EState::TagSingle:
                    if (c == (nState == EState::TagDouble ? '"' : '\'')) {
                        nState = EState::Tag;
                        chIgnored = 0;
                        pCut = q + 1;
                    }
                    break;
                }
            }
        }
        if (bLeftView) {
            if (!bTagAtStart && m_bEndOfFile)
                return;
            continue;
        }
        bCutAtStart = nState == EState::Tag && pCut == pEnd;
        pFile->Skip(static_cast<size_t>(pEnd - pBegin));
    }
}
