#include "model/xml.h"

#include "fileio/xml_file.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"
#include "reader/parallel_read.h"
#include "reader/tag_name.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// How many bytes of [p, pEnd) are c: sixteen at a time, each lane counting up to 255 of them
// before the lanes are summed, where a search for each one would cost a call.
size_t CountByte(const char* p, const char* pEnd, char c)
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

std::string_view After(std::string_view str, const char* p)
{
    return str.substr(static_cast<size_t>(p - str.data()));
}

std::string_view SkipWhiteSpace(std::string_view str)
{
    size_t n = 0;
    while (n < str.size() && codepage::IsWhiteSpace(static_cast<unsigned char>(str[n])))
        ++n;
    return str.substr(n);
}

// The first white-space character of str, or its end.
const char* FindWhiteSpace(std::string_view str)
{
    const char* pEnd = str.data() + str.size();
    for (const char* p = str.data(); p < pEnd; p = codepage::NextChar(p, pEnd))
        if (codepage::IsWhiteSpace(static_cast<unsigned char>(*p)))
            return p;
    return pEnd;
}

// Asked of every token: a start tag is told apart by its second byte, before the name is looked at.
// White space may stand between the name and ">".
bool IsEndTagOf(std::string_view strToken, const CSharedName& strName)
{
    if (strToken.size() < 3 || strToken[1] != '/' || strToken[0] != '<' || strToken.back() != '>')
        return false;
    const std::string_view strView = strName.View();
    const size_t nNameEnd = strView.size() + 2;
    if (strToken.size() < nNameEnd + 1 || !SameBytes(strToken.data() + 2, strView.data(), strView.size()))
        return false;
    for (size_t n = nNameEnd; n + 1 < strToken.size(); ++n)
        if (!IsNameEnd(strToken[n]))
            return false;
    return true;
}

// The text's last touch once its element is complete: a final line feed becomes a space, and the
// references are resolved.
void FinishElementText(CCompactString& strText)
{
    if (strText.empty())
        return;
    if (strText.back() == '\n')
        strText.back() = ' ';
    // No trail byte of the double-byte code pages is "&", so a byte search finds the character.
    if (strText.ContainsByte('&'))
        strText = CXML::UnescapeEntities(strText);
}

}  // namespace

bool CXML::TakeStartTag(std::string_view strToken, IWarningSink* pSink, CXmlFile* pFile, uint64_t nTokenOffset)
{
    if (strToken.empty())
        strToken = " ";
    if (strToken[0] != '<')
        return false;

    const std::string_view strName = TagName(strToken);
    m_strName = strName;

    if (pSink) {
        auto Place = [pFile, nTokenOffset]() {
            return pFile && nTokenOffset != UINT64_MAX ? pFile->GetPlace(nTokenOffset) : SPlace{};
        };
        if (!strName.empty() && strName[0] == '/')
            pSink->Warn("Warning Element Terminator exists without matching initial Block " + std::string(strName), Place());
        if (strToken.back() != '>')
            pSink->Warn("Warning Tag Block is Incomplete", Place());
    }

    // The last byte, and a "/" right before it, end the tag and take no part in its attributes.
    size_t nEnd = strToken.size() - 1;
    bool bHasContent = true;
    if (strToken.size() >= 2 && strToken[strToken.size() - 2] == '/') {
        bHasContent = false;
        --nEnd;
    }
    const size_t nFrom = strName.size() + 1;
    std::string_view strRest = nEnd > nFrom ? Trimmed(strToken.substr(nFrom, nEnd - nFrom)) : std::string_view();
    if (strRest.size() <= 1)
        return bHasContent;  // no attributes: most tags
    if (strRest.size() <= s_nFewBytes && !codepage::IsDoubleByte() && TakeFewAttributes(strRest))
        return bHasContent;  // a few: most of the others
    if (strToken.size() > UINT32_MAX)
        TakeAttributes<uint64_t, false>(strToken, strRest);
    else if (strRest.size() <= 4096)  // the list of a short tag costs no fresh memory
        TakeAttributes<uint32_t, true>(strToken, strRest);
    else
        TakeAttributes<uint32_t, false>(strToken, strRest);
    return bHasContent;
}

namespace {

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
uint64_t ByteKey(const char* p, size_t nLength, const char* pEnd)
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
size_t CommonPrefix(const char* pA, const char* pB, size_t nMax)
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

}  // namespace

template <class TOffset, bool bValues>
void CXML::TakeAttributes(std::string_view strToken, std::string_view strRest)
{
    using SPending = TPendingAttribute<TOffset, bValues>;
    // One list serves every start tag of the thread, so a tag costs no allocation of its own; a
    // very long one is given back.
    static thread_local std::vector<SPending> t_vecAttributes;
    struct SEmptied {
        std::vector<SPending>& vec;
        ~SEmptied()
        {
            vec.clear();
            if (vec.capacity() > 4096)
                std::vector<SPending>().swap(vec);
        }
    } emptied{t_vecAttributes};
    std::vector<SPending>& vecAttributes = t_vecAttributes;
    vecAttributes.clear();

    const char* const pToken = strToken.data();
    const char* const pTokenEnd = pToken + strToken.size();
    auto Offset = [pToken](const char* p) { return static_cast<TOffset>(p - pToken); };
    auto Name = [pToken](const SPending& pending) { return std::string_view(pToken + pending.nName, pending.nNameLength); };
    const bool bKeys = !codepage::IsDoubleByte();
    // How many first bytes all names share: the keys are taken from the bytes after them, so that
    // names alike in their first eight bytes, as names made by a program often are, still differ
    // in their keys.
    size_t nCommon = 0;
    // A long tag's list is made as long as it can need at once, which costs a count of its "=",
    // where growing it step by step would copy it again and again. An attribute takes three bytes
    // at least, which bounds the count where values hold many "="; should the system not grant the
    // room, the list grows step by step after all.
    const char* const pRestEnd = strRest.data() + strRest.size();
    if (strRest.size() > 65536) {
        const size_t nEquals = CountByte(strRest.data(), pRestEnd, '=');
        try {
            vecAttributes.reserve(std::min(nEquals, strRest.size() / 3 + 1));
        } catch (const std::bad_alloc&) {
        }
    }
    while (strRest.size() > 1) {
        const char* pEquals = codepage::FindChar(strRest.data(), strRest.data() + strRest.size(), '=');
        if (!pEquals || pEquals == strRest.data())
            break;
        const std::string_view strName = Trimmed(strRest.substr(0, static_cast<size_t>(pEquals - strRest.data())));
        const char* pAfter;
        const std::string_view strValue = ValueAfter(pEquals, pRestEnd, &pAfter);
        strRest = SkipWhiteSpace(After(strRest, pAfter));
        if (vecAttributes.empty())
            nCommon = strName.size();
        else if (nCommon)
            nCommon = CommonPrefix(pToken + vecAttributes[0].nName, strName.data(), std::min(nCommon, strName.size()));
        if constexpr (bValues)
            vecAttributes.push_back({0, Offset(strName.data()), static_cast<TOffset>(strName.size()),
                                     Offset(strValue.data()), static_cast<TOffset>(strValue.size())});
        else
            vecAttributes.push_back({0, Offset(strName.data()), static_cast<TOffset>(strName.size())});
    }
    // Whether the names came in name order (equal names side by side): then they need no sorting.
    bool bInOrder = true;
    if (bKeys) {
        uint64_t nLastKey = 0;
        for (size_t n = 0; n < vecAttributes.size(); ++n) {
            SPending& pending = vecAttributes[n];
            pending.nKey = ByteKey(pToken + pending.nName + nCommon, pending.nNameLength - nCommon, pTokenEnd);
            if (bInOrder && n > 0)
                bInOrder = nLastKey < pending.nKey ||
                           (nLastKey == pending.nKey && codepage::Compare(Name(vecAttributes[n - 1]), Name(pending)) <= 0);
            nLastKey = pending.nKey;
        }
    } else {
        for (size_t n = 1; bInOrder && n < vecAttributes.size(); ++n)
            bInOrder = codepage::Compare(Name(vecAttributes[n - 1]), Name(vecAttributes[n])) <= 0;
    }

    // A tag's attributes are sorted at once, not inserted one by one, so a tag with a great many of
    // them out of order costs no more than linear time. Of equal names the last one counts, as when
    // each replaced the one before, so equal names stay in the tag's order. They are made in name
    // order, so the list runs forward through memory.
    auto Less = [&Name](const SPending& a, const SPending& b) {
        return a.nKey != b.nKey ? a.nKey < b.nKey : codepage::Compare(Name(a), Name(b)) < 0;
    };
    const size_t nCount = vecAttributes.size();
    if (!bInOrder && nCount <= 32) {
        // The usual handful: insertion in place, without a buffer.
        for (size_t n = 1; n < nCount; ++n) {
            const SPending pending = vecAttributes[n];
            size_t m = n;
            for (; m > 0 && Less(pending, vecAttributes[m - 1]); --m)
                vecAttributes[m] = vecAttributes[m - 1];
            vecAttributes[m] = pending;
        }
    } else if (!bInOrder) {
        SortByKeys(vecAttributes.data(), vecAttributes.data() + nCount, 56);
        // Names that share their keys, or all names where there are no keys, are ordered among
        // themselves by the names, and equal names by their places in the tag.
        auto NameThenPlace = [&Name](const SPending& a, const SPending& b) {
            const int n = codepage::Compare(Name(a), Name(b));
            return n != 0 ? n < 0 : a.nName < b.nName;
        };
        for (size_t n = 0; n < nCount;) {
            size_t m = n + 1;
            while (m < nCount && vecAttributes[m].nKey == vecAttributes[n].nKey)
                ++m;
            if (m - n > 1)
                std::sort(vecAttributes.begin() + static_cast<std::ptrdiff_t>(n),
                          vecAttributes.begin() + static_cast<std::ptrdiff_t>(m), NameThenPlace);
            n = m;
        }
    }

    // The names of a tag with a great many attributes are all different, so looking each one up
    // among the shared names would cost a search and gain nothing.
    const bool bShareNames = nCount <= 256;
    // Sorted, the names and values of a long tag are met all over it: they are fetched a few
    // attributes ahead, so that the waits for memory overlap.
    constexpr size_t nAhead = 8;
    const size_t nFetchUpTo = bShareNames ? 0 : nCount;
    for (size_t n = 0; n < nCount; ++n) {
        const SPending& pending = vecAttributes[n];
        if (n + nAhead < nFetchUpTo)
            __builtin_prefetch(pToken + vecAttributes[n + nAhead].nName);  // its value follows it
        const std::string_view strName = Name(pending);
        if (n + 1 < nCount && vecAttributes[n + 1].nKey == pending.nKey && Name(vecAttributes[n + 1]) == strName)
            continue;  // the next one has the same name and counts instead
        std::unique_ptr<CAttribute> pAttribute(new CAttribute);
        if (bShareNames)
            pAttribute->m_strName = strName;
        else
            pAttribute->m_strName.AssignUnshared(strName);
        std::string_view strValue;
        bool bReference;
        if constexpr (bValues) {
            strValue = std::string_view(pToken + pending.nValue, pending.nValueLength);
            bReference = codepage::FindChar(strValue.data(), strValue.data() + strValue.size(), '&') != nullptr;
        } else {
            // The name holds no "=" and is followed by white space at most before its own.
            const char* pAfter;
            const char* const pNameEnd = strName.data() + strName.size();
            strValue = ValueAfter(*pNameEnd == '=' ? pNameEnd : codepage::FindChar(pNameEnd, pRestEnd, '='), pRestEnd,
                                  &pAfter, &bReference);
        }
        if (bReference)
            pAttribute->m_strValue = UnescapeEntities(strValue);
        else
            pAttribute->m_strValue = strValue;
        m_listAttributes.AddTail(pAttribute.release());
        ++m_nAttributeCount;
    }
}

void CXML::ParseElement(std::string strToken, CXmlFile* pFile, IWarningSink* pSink, IChildSink* pChildren)
{
    ParseElementAt(std::move(strToken), UINT64_MAX, pFile, pSink, pChildren);
}

void CXML::ParseElementAt(std::string strToken, uint64_t nTokenOffset, CXmlFile* pFile, IWarningSink* pSink,
                          IChildSink* pChildren, bool bMayShare)
{
    Clear();
    if (!TakeStartTag(strToken, pSink, pFile, nTokenOffset))
        return;
    strToken = std::string();  // the token is not needed while the content is read
    if (bMayShare && CParallelRead::Read(*this, pFile, pSink, pChildren))
        return;
    ParseContent(pFile, pSink, pChildren, nullptr);
}

void CXML::FinishOwnText()
{
    FinishElementText(m_strText);
}

void CXML::ParseContent(CXmlFile* pFile, IWarningSink* pSink, IChildSink* pChildren, SReadRun* pRun)
{
    // The innermost element whose content is being read; the others are its parents, up to this
    // one, so that however deep the document the open elements take no room of their own. A named
    // element hangs under its parent from the start; an unnamed one only links up to its parent,
    // without being one of its children, and is dropped with its subtree at its end.
    CXML* pTop = this;
    auto Close = [&pTop, pChildren, pRun, this]() {
        CXML* pDone = pTop;
        CXML* pUp = pDone == this ? nullptr : pDone->m_pParent;
        if ((pDone != this || !pRun) && !pDone->m_strText.empty())
            FinishElementText(pDone->m_strText);  // a run's root gets its text whole, from all runs
        pTop = pUp;
        if (pDone != this && pDone->m_strName.empty()) {
            pDone->m_pParent = nullptr;  // it is none of its parent's children
            delete pDone;
        } else if (pChildren && pUp == this) {
            pChildren->ChildComplete(pDone);
        }
    };
    // The next token, read for the element whose content it belongs to: straight from the file's
    // buffer when it lies there whole, or else by ReadToken into strOwn. Tokens are taken from one
    // look at the buffer, token after token, and the file moves past them all only when the buffer
    // runs short (or the parse ends); until then nothing else touches the file.
    std::string strOwn;
    std::string_view strNext;
    EPlainTag nPlain = EPlainTag::Other;  // what strNext was found to be at a glance
    uint64_t nNextOffset = 0;  // where the "<" of strNext lies in the file
    struct SInView {
        CXmlFile* pFile;
        std::string_view strAhead;  // the bytes of the last look, from the file's position on
        uint64_t nAheadOffset = 0;  // the file's position at that look
        size_t nTaken = 0;          // how many of them the tokens read so far took
        void Settle()
        {
            if (nTaken)
                pFile->Skip(nTaken);
            strAhead = {};
            nTaken = 0;
        }
        ~SInView() { Settle(); }
    } inView{pFile, {}};
    const bool bInView = !codepage::IsDoubleByte();
    auto Next = [&](CXML* pReader) __attribute__((always_inline)) {
        if (bInView) {
            if (inView.strAhead.empty()) {
                inView.nAheadOffset = pFile->GetPosition();
                inView.strAhead = pFile->Peek();
            }
            // A tag of a name alone right where the last one ended, or after a line end and its
            // indentation, which never reach the text, or after a short text of an element that
            // has none yet, is taken here.
            const char* const pAt = inView.strAhead.data() + inView.nTaken;
            const char* const pAheadEnd = inView.strAhead.data() + inView.strAhead.size();
            if (pAt < pAheadEnd && *pAt == '<') {
                if (const char* pAfter = PlainTagEnd(pAt, pAheadEnd, nPlain)) {
                    strNext = std::string_view(pAt, static_cast<size_t>(pAfter - pAt));
                    nNextOffset = inView.nAheadOffset + inView.nTaken;
                    inView.nTaken += strNext.size();
                    return;
                }
            } else if (bool bText; const char* pLess = TagWithinSixteen(pAt, pAheadEnd, &bText)) {
                const char* pAfter;
                if ((!bText || pReader->m_strText.empty()) && (pAfter = PlainTagEnd(pLess, pAheadEnd, nPlain)) != nullptr) {
                    if (bText)
                        pReader->m_strText = std::string_view(pAt, static_cast<size_t>(pLess - pAt));
                    strNext = std::string_view(pLess, static_cast<size_t>(pAfter - pLess));
                    const size_t nLess = static_cast<size_t>(pLess - inView.strAhead.data());
                    nNextOffset = inView.nAheadOffset + nLess;
                    inView.nTaken = nLess + strNext.size();
                    return;
                }
            }
            const size_t nTaken = pReader->ReadTokenInView(
                std::string_view(inView.strAhead.data() + inView.nTaken, inView.strAhead.size() - inView.nTaken), strNext,
                nPlain);
            if (nTaken) {
                inView.nTaken += nTaken;
                nNextOffset = inView.nAheadOffset + static_cast<uint64_t>(strNext.data() - inView.strAhead.data());
                return;
            }
            inView.Settle();
        }
        nNextOffset = pReader->ReadToken(pFile, true, strOwn);
        strNext = strOwn;
        nPlain = EPlainTag::Other;
    };
    try {
        Next(this);
        while (pTop) {
            // A run ends at the first token of the root's content that begins where the next run
            // begins; a run given up on ends at once.
            if (pRun) {
                if (pRun->IsGivenUp())
                    throw SReadRun::CGivenUp();
                if (nNextOffset >= pRun->nStopAt && pRun->Reached(nNextOffset, pTop == this))
                    return;
            }
            const std::string_view strTopName = pTop->m_strName.View();
            const bool bEndTag = nPlain == EPlainTag::End
                                     ? strNext.size() == strTopName.size() + 3 &&
                                           SameBytes(strNext.data() + 2, strTopName.data(), strTopName.size())
                                     : nPlain == EPlainTag::Other && IsEndTagOf(strNext, pTop->m_strName);
            if (bEndTag || pTop->m_bEndOfFile) {
                Close();
                if (pTop)
                    Next(pTop);
                continue;
            }
            const bool bPlainStart = nPlain == EPlainTag::Start || nPlain == EPlainTag::Empty;
            if (!bPlainStart && IsCDataSection(strNext)) {
                // Its content joins the text where it stands, in the form the text's final decoding
                // gives back as it was.
                pTop->m_strText += EscapeEntities(CDataContent(strNext));
            } else if (bPlainStart || !IsMarkupDeclaration(strNext)) {
                CXML* pChild = new CXML;
                std::unique_ptr<CXML> pUnattached(pChild);
                bool bHasContent;
                if (bPlainStart) {
                    // A name alone: no warning, no attribute.
                    bHasContent = nPlain == EPlainTag::Start;
                    pChild->m_strName = std::string_view(strNext.data() + 1, strNext.size() - (bHasContent ? 2 : 3));
                } else {
                    bHasContent = pChild->TakeStartTag(strNext, pSink, pFile, nNextOffset);
                }
                if (!pChild->m_strName.empty()) {
                    // A new element, named: it hangs at the end of the children at once.
                    pTop->m_listChildren.AddTail(pUnattached.release());
                    ++pTop->m_nChildCount;
                    pChild->m_pParent = pTop;
                }
                if (bHasContent) {
                    pChild->m_pParent = pTop;  // an unnamed one's too
                    pUnattached.release();
                    pTop = pChild;
                    Next(pChild);
                    continue;
                }
                if (pChildren && pTop == this && pChild->m_pParent)
                    pChildren->ChildComplete(pChild);
            }
            Next(pTop);
        }
    } catch (...) {
        // What was read stays in the tree; unnamed elements were never part of it. Innermost first:
        // an unnamed element takes the named ones open below it along.
        for (CXML* p = pTop; p && p != this;) {
            CXML* pUp = p->m_pParent;
            if (p->m_strName.empty()) {
                p->m_pParent = nullptr;
                delete p;
            }
            p = pUp;
        }
        throw;
    }
}
