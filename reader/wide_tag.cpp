#include "reader/wide_tag.h"

#include "model/xml.h"
#include "platform/block_pool.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/on_threads.h"
#include "reader/parallel_read.h"
#include "reader/pending_attributes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

using namespace pending_attributes;

namespace {

using SPending = TPendingAttribute<uint32_t, false>;

std::mutex g_mutexSettings;
SWideTagSettings g_settings;
CWideTag::SReport g_report;  // under g_mutexSettings

// One piece of the tag: the attributes that begin in [pFrom, pUntil), found as the parser of the
// whole tag finds them when it stands at pFirst between two attributes. A cache line of its own, as
// its thread changes it for every attribute.
struct alignas(64) SPiece {
    const char* pFrom = nullptr;
    const char* pUntil = nullptr;
    const char* pFirst = nullptr;  // where the first attribute was looked for
    const char* pStop = nullptr;   // where the next was to be looked for, at or past pUntil
    bool bEnded = false;           // the tag holds no attribute from pStop on
    size_t nCommon = 0;            // how many first bytes its names share with the tag's first name
    size_t nSortedBy = SIZE_MAX;   // the common bytes its keys are taken past, once it is sorted
    std::vector<SPending> vecAttributes;
};

}  // namespace

// The tag whose attributes stand in [pRest, pRestEnd), within the token from pToken on.
class CWideTag::CTag {
public:
    CTag(std::string_view strToken, std::string_view strRest)
        : m_pToken(strToken.data()), m_pTokenEnd(strToken.data() + strToken.size()), m_pRest(strRest.data()),
          m_pRestEnd(strRest.data() + strRest.size())
    {
    }

    const char* Rest() const { return m_pRest; }
    const char* RestEnd() const { return m_pRestEnd; }
    std::string_view Name(const SPending& pending) const
    {
        return std::string_view(m_pToken + pending.nName, pending.nNameLength);
    }

    // The first attribute's name, which the keys' common prefix is measured against; false when
    // the tag holds no attribute.
    bool TakeFirstName()
    {
        const char* pEquals = codepage::FindChar(m_pRest, m_pRestEnd, '=');
        if (!pEquals || pEquals == m_pRest)
            return false;
        m_strFirst = Trimmed(std::string_view(m_pRest, static_cast<size_t>(pEquals - m_pRest)));
        return true;
    }

    // Finds the attributes of piece from p on, which stands between two attributes if the piece
    // is to be kept, as the whole tag's parser does.
    void Find(SPiece& piece, const char* p) const
    {
        piece.vecAttributes.clear();
        piece.pFirst = p;
        piece.bEnded = false;
        piece.nCommon = m_strFirst.size();
        // As long as the piece can need at once (see TakeAttributes): an attribute that begins
        // in the piece ends past it at most once.
        const size_t nMost = static_cast<size_t>(piece.pUntil - std::min(p, piece.pUntil)) / 3 + 2;
        try {
            piece.vecAttributes.reserve(
                std::min(CountByte(std::min(p, piece.pUntil), piece.pUntil, '=') + 2, nMost));
        } catch (const std::bad_alloc&) {
        }
        while (p < piece.pUntil) {
            if (m_pRestEnd - p <= 1) {
                piece.bEnded = true;
                break;
            }
            const char* pEquals = codepage::FindChar(p, m_pRestEnd, '=');
            if (!pEquals || pEquals == p) {
                piece.bEnded = true;
                break;
            }
            const std::string_view strName = Trimmed(std::string_view(p, static_cast<size_t>(pEquals - p)));
            const char* pAfter;
            ValueAfter(pEquals, m_pRestEnd, &pAfter);
            p = SkipWhiteSpace(std::string_view(pAfter, static_cast<size_t>(m_pRestEnd - pAfter))).data();
            if (piece.nCommon)
                piece.nCommon = CommonPrefix(m_strFirst.data(), strName.data(), std::min(piece.nCommon, strName.size()));
            piece.vecAttributes.push_back({0, static_cast<uint32_t>(strName.data() - m_pToken),
                                           static_cast<uint32_t>(strName.size())});
        }
        piece.pStop = p;
    }

    // Keys the piece's attributes past the nCommon bytes every name shares, and puts them in the
    // order the whole tag's parser puts them in: by key, then by name, equal names in the tag's
    // order.
    void Sort(SPiece& piece, size_t nCommon) const
    {
        std::vector<SPending>& vec = piece.vecAttributes;
        for (SPending& pending : vec)
            pending.nKey = ByteKey(m_pToken + pending.nName + nCommon, pending.nNameLength - nCommon, m_pTokenEnd);
        if (vec.size() < 2)
            return;
        SortByKeys(vec.data(), vec.data() + vec.size(), 56);
        auto NameThenPlace = [this](const SPending& a, const SPending& b) {
            const int n = codepage::Compare(Name(a), Name(b));
            return n != 0 ? n < 0 : a.nName < b.nName;
        };
        for (size_t n = 0; n < vec.size();) {
            size_t m = n + 1;
            while (m < vec.size() && vec[m].nKey == vec[n].nKey)
                ++m;
            if (m - n > 1)
                std::sort(vec.begin() + static_cast<std::ptrdiff_t>(n), vec.begin() + static_cast<std::ptrdiff_t>(m),
                          NameThenPlace);
            n = m;
        }
    }

    // Whether a goes before b in the tag's order of attributes, a of piece nA and b of piece nB.
    bool Before(const SPending& a, unsigned nA, const SPending& b, unsigned nB) const
    {
        if (a.nKey != b.nKey)
            return a.nKey < b.nKey;
        const int n = codepage::Compare(Name(a), Name(b));
        return n != 0 ? n < 0 : nA < nB;
    }

    // The attribute of pending, whose name is one of its own when !bShareNames.
    CAttribute* Make(const SPending& pending, bool bShareNames) const
    {
        std::unique_ptr<CAttribute> pAttribute(new CAttribute);
        const std::string_view strName = Name(pending);
        if (bShareNames)
            pAttribute->m_strName = strName;
        else
            pAttribute->m_strName.AssignUnshared(strName);
        // The name holds no "=" and is followed by white space at most before its own.
        const char* pAfter;
        const char* const pNameEnd = strName.data() + strName.size();
        bool bReference;
        const std::string_view strValue =
            ValueAfter(*pNameEnd == '=' ? pNameEnd : codepage::FindChar(pNameEnd, m_pRestEnd, '='), m_pRestEnd, &pAfter,
                       &bReference);
        if (bReference)
            pAttribute->m_strValue = CXML::UnescapeEntities(strValue);
        else
            pAttribute->m_strValue = strValue;
        return pAttribute.release();
    }

private:
    const char* m_pToken;
    const char* m_pTokenEnd;
    const char* m_pRest;
    const char* m_pRestEnd;
    std::string_view m_strFirst;
};

namespace {

// At most this many threads take one tag: past them, the cost of the pieces' memory, which the
// system grants one page at a time, grows faster than the work shrinks.
constexpr unsigned s_nMostThreads = 16;
// Names and values are fetched this many attributes ahead, as in the parser of the whole tag.
constexpr size_t s_nAhead = 8;

}  // namespace

bool CWideTag::Take(CXML& xml, std::string_view strToken, std::string_view strRest)
{
    const SWideTagSettings settings = GetSettings();
    if (strRest.size() < settings.nMinBytes || codepage::IsDoubleByte() || strToken.size() > UINT32_MAX)
        return false;
    unsigned nThreads = settings.nThreads ? settings.nThreads : CParallelRead::GetSettings().nThreads;
    if (nThreads == 0)
        nThreads = on_threads::UsableCores();
    nThreads = static_cast<unsigned>(std::min<size_t>(
        {nThreads, s_nMostThreads, strRest.size() / std::max<size_t>(1, settings.nMinPieceBytes)}));
    if (nThreads < 2)
        return false;
    CTag tag(strToken, strRest);
    if (!tag.TakeFirstName())
        return false;

    // The pieces are cut near equal offsets, each just after a double quotation mark that white
    // space follows, where a value most likely ends: only a guess, which the check confirms.
    std::vector<SPiece> vecPieces(1);
    vecPieces[0].pFrom = tag.Rest();
    for (unsigned k = 1; k < nThreads; ++k) {
        const char* p = tag.Rest() + strRest.size() / nThreads * k;
        if (p <= vecPieces.back().pFrom)
            continue;
        const char* pCut = nullptr;
        while ((p = FindByte(p, tag.RestEnd(), '"', '"', '"')) && p + 1 < tag.RestEnd()) {
            if (codepage::IsWhiteSpace(static_cast<unsigned char>(p[1]))) {
                pCut = p + 1;
                break;
            }
            ++p;
        }
        if (!pCut)
            break;
        vecPieces.back().pUntil = pCut;
        vecPieces.emplace_back();
        vecPieces.back().pFrom = pCut;
    }
    vecPieces.back().pUntil = tag.RestEnd();
    if (vecPieces.size() < 2)
        return false;

    // Each piece is sorted at once, while its thread has it at hand, by keys past the bytes its own
    // names share: those all names share are known only once every piece is found, and mostly the
    // same. The keys of a piece that differs are taken again.
    on_threads::Run(static_cast<unsigned>(vecPieces.size()), [&tag, &vecPieces](unsigned k) {
        SPiece& piece = vecPieces[k];
        const char* const p = piece.pFrom;
        tag.Find(piece, k == 0 ? p : SkipWhiteSpace(std::string_view(p, static_cast<size_t>(tag.RestEnd() - p))).data());
        tag.Sort(piece, piece.nCommon);
        piece.nSortedBy = piece.nCommon;
    });
    // A piece is kept when the one before ended where it began; else it is found again from there.
    // After a piece that met the tag's last attribute, the others hold none.
    size_t nCommon = SIZE_MAX;
    size_t nCount = 0;
    size_t nKept = 0;
    for (; nKept < vecPieces.size(); ++nKept) {
        SPiece& piece = vecPieces[nKept];
        if (nKept > 0) {
            const SPiece& before = vecPieces[nKept - 1];
            if (before.bEnded)
                break;
            if (piece.pFirst != before.pStop) {
                tag.Find(piece, before.pStop);
                piece.nSortedBy = SIZE_MAX;
            }
        }
        nCommon = std::min(nCommon, piece.nCommon);
        nCount += piece.vecAttributes.size();
    }
    vecPieces.resize(nKept);
    const unsigned nPieces = static_cast<unsigned>(nKept);

    std::vector<unsigned> vecUnsorted;
    for (unsigned k = 0; k < nPieces; ++k)
        if (vecPieces[k].nSortedBy != nCommon)
            vecUnsorted.push_back(k);
    on_threads::Run(static_cast<unsigned>(vecUnsorted.size()),
                    [&tag, &vecPieces, &vecUnsorted, nCommon](unsigned k) { tag.Sort(vecPieces[vecUnsorted[k]], nCommon); });

    // The sorted pieces are merged in ranges of keys, each of about as many attributes, split
    // between keys: equal names, which have equal keys, stay in one range. The range g of piece
    // c is [anBounds[c * (nRanges + 1) + g], anBounds[c * (nRanges + 1) + g + 1]).
    const unsigned nRanges = nCount >= settings.nMinRangedCount ? nPieces : 1;
    std::vector<uint64_t> vecSplits;
    if (nRanges > 1) {
        const size_t nSamples = 4 * size_t(nRanges);
        std::vector<uint64_t> vecSamples;
        for (const SPiece& piece : vecPieces)
            for (size_t i = 0; i < nSamples && !piece.vecAttributes.empty(); ++i)
                vecSamples.push_back(piece.vecAttributes[piece.vecAttributes.size() * i / nSamples].nKey);
        std::sort(vecSamples.begin(), vecSamples.end());
        for (unsigned g = 1; g < nRanges; ++g)
            vecSplits.push_back(vecSamples[vecSamples.size() * g / nRanges]);
    }
    std::vector<size_t> vecBounds;
    vecBounds.reserve(size_t(nPieces) * (nRanges + 1));
    for (const SPiece& piece : vecPieces) {
        const std::vector<SPending>& vec = piece.vecAttributes;
        vecBounds.push_back(0);
        for (const uint64_t nSplit : vecSplits)
            vecBounds.push_back(static_cast<size_t>(
                std::lower_bound(vec.begin(), vec.end(), nSplit,
                                 [](const SPending& pending, uint64_t nKey) { return pending.nKey < nKey; }) -
                vec.begin()));
        vecBounds.push_back(vec.size());
    }

    // Of equal names the last one counts, as when each replaced the one before. A tag with a
    // great many attributes holds as many different names, which looking each up among the shared
    // names would only cost a search.
    const bool bShareNames = nCount <= 256;
    struct alignas(64) SRange {  // a cache line of its own, as its thread changes it for every attribute
        CLinkedList<CAttribute> list;
        size_t nCount = 0;
    };
    std::unique_ptr<SRange[]> pRanges(new SRange[nRanges]);
    struct SLinked {
        CXML& xml;
        SRange* pRanges;
        unsigned nRanges;
        ~SLinked()
        {
            for (unsigned g = 0; g < nRanges; ++g) {
                xml.m_listAttributes.AppendAll(pRanges[g].list);
                xml.m_nAttributeCount += static_cast<uint32_t>(pRanges[g].nCount);
            }
        }
    } linked{xml, pRanges.get(), nRanges};
    block_pool::CSharedFill fill;
    on_threads::Run(nRanges, [&](unsigned g) {
        SRange& range = pRanges[g];
        struct SHead {
            uint64_t nKey;  // of *p
            const SPending* p;
            const SPending* pEnd;
            unsigned nPiece;
        };
        std::vector<SHead> vecHeads;
        for (unsigned c = 0; c < nPieces; ++c) {
            const SPending* const pData = vecPieces[c].vecAttributes.data();
            const size_t* const pBounds = vecBounds.data() + size_t(c) * (nRanges + 1) + g;
            if (pBounds[0] < pBounds[1])
                vecHeads.push_back({pData[pBounds[0]].nKey, pData + pBounds[0], pData + pBounds[1], c});
        }
        // The heads form a heap, the first in the tag's order on top, so that each attribute costs
        // a few comparisons however many pieces there are.
        size_t nHeads = vecHeads.size();
        auto Before = [&tag](const SHead& a, const SHead& b) {
            return a.nKey != b.nKey ? a.nKey < b.nKey : tag.Before(*a.p, a.nPiece, *b.p, b.nPiece);
        };
        auto SiftDown = [&Before, &vecHeads, &nHeads](size_t i) {
            const SHead head = vecHeads[i];
            for (;;) {
                size_t nChild = 2 * i + 1;
                if (nChild >= nHeads)
                    break;
                if (nChild + 1 < nHeads && Before(vecHeads[nChild + 1], vecHeads[nChild]))
                    ++nChild;
                if (!Before(vecHeads[nChild], head))
                    break;
                vecHeads[i] = vecHeads[nChild];
                i = nChild;
            }
            vecHeads[i] = head;
        };
        for (size_t i = nHeads / 2; i-- > 0;)
            SiftDown(i);
        const SPending* pLast = nullptr;  // made once the next is known not to bear its name
        while (nHeads > 0) {
            SHead& head = vecHeads[0];
            const SPending* const pNext = head.p++;
            if (head.pEnd - head.p > static_cast<std::ptrdiff_t>(s_nAhead))
                __builtin_prefetch(tag.Name(head.p[s_nAhead]).data());  // its value follows it
            if (head.p == head.pEnd)
                head = vecHeads[--nHeads];
            else
                head.nKey = head.p->nKey;
            if (nHeads > 1)
                SiftDown(0);
            if (pLast && !(pLast->nKey == pNext->nKey && tag.Name(*pLast) == tag.Name(*pNext))) {
                range.list.AddTail(tag.Make(*pLast, bShareNames));
                ++range.nCount;
            }
            pLast = pNext;
        }
        if (pLast) {
            range.list.AddTail(tag.Make(*pLast, bShareNames));
            ++range.nCount;
        }
    });
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    ++g_report.nTaken;
    g_report.nRanged += nRanges > 1;
    return true;
}

SWideTagSettings CWideTag::GetSettings()
{
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    return g_settings;
}

void CWideTag::SetSettings(const SWideTagSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    g_settings = settings;
}

CWideTag::SReport CWideTag::GetReport()
{
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    return g_report;
}
