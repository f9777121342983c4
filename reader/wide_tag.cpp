#include "reader/wide_tag.h"


#include "fileio/xml_file.h"
#include "model/xml.h"
#include "platform/block_pool.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/on_threads.h"
#include "reader/parallel_read.h"
#include "reader/pending_attributes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

using namespace pending_attributes;

namespace {

using SPending = TPendingAttribute<uint32_t, false>;
// An attribute of a stretch handed over in order: its key, as the whole tag's parser keys it,
// and its copy at nAt of its piece's copies: the value's length (four bytes), the name of
// nNameLength bytes, the value.
struct SMember {
    uint64_t nKey;
    uint32_t nAt;
    uint32_t nNameLength;
};

// A tag's bytes mapped from its file are given back to the system, behind a look that goes
// through them, at least this many at a time: a look at every one of them would otherwise have
// them all in memory at once. A look at a piece of many more gives them back in at most
// s_nGiveBacksPerPiece steps, as each give-back costs every thread of the process a flush of its
// address cache, which in a very long tag's many looks would cost more than the looks.
constexpr size_t s_nGiveBackStep = size_t(128) << 10;
constexpr size_t s_nGiveBacksPerPiece = 8;
// Of the attributes handed over in order, a look at every piece keeps one name in this many, to
// cut the names into stretches, of which there are at most s_nMostStretches, whose numbers take a
// byte (a tag of more names has longer ones).
constexpr size_t s_nSampleEvery = 64;
constexpr size_t s_nMostStretches = 255;
constexpr size_t s_nLeastStretchCount = 16384;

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
    size_t nFound = 0;             // the attributes found
    std::vector<SPending> vecAttributes;
    // Where the names found begin, when the piece keeps only that: each the bytes past the one
    // before (the first: past pFirst), one byte each, or 0 and the next of vecFar, the offset in
    // the token, where that does not fit. About a byte an attribute.
    std::vector<uint8_t> vecGaps;
    std::vector<uint32_t> vecFar;
    // One name in s_nSampleEvery, as far as its key can reach (past the first name's length and
    // eight bytes more), each after its length (four bytes).
    std::string strSampled;
    std::vector<uint8_t> vecStretches;  // the stretch of each name
    // Of a stretch of names handed over in order: its attributes, their names and values copied
    // into strCopies, so that what is handed over is read from here rather than from all over the
    // tag.
    std::vector<SMember> vecMembers;
    std::string strCopies;
};

}  // namespace

// The tag whose attributes stand in [pRest, pRestEnd), within the token from pToken on.
class CWideTag::CTag {
public:
    // pMappedFile: the file whose mapped bytes the token is, which are given back behind each look
    // at them.
    CTag(std::string_view strToken, std::string_view strRest, CXmlFile* pMappedFile = nullptr)
        : m_pToken(strToken.data()), m_pTokenEnd(strToken.data() + strToken.size()), m_pRest(strRest.data()),
          m_pRestEnd(strRest.data() + strRest.size()), m_pMappedFile(pMappedFile)
    {
    }

    // The whole pages in [pFrom, pTo) go back to the system, when the tag is mapped from its file,
    // which reads them again if they are looked at.
    void GiveBack(const char* pFrom, const char* pTo) const
    {
        if (m_pMappedFile)
            m_pMappedFile->ReleaseMapped(pFrom, pTo);
    }

    size_t FirstNameLength() const { return m_strFirst.size(); }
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
    // With bPlaces, only where their names begin, in piece.vecGaps and piece.vecFar.
    void Find(SPiece& piece, const char* p, bool bPlaces = false) const
    {
        piece.vecAttributes.clear();
        piece.vecGaps.clear();
        piece.vecFar.clear();
        piece.strSampled.clear();
        piece.pFirst = p;
        piece.bEnded = false;
        piece.nCommon = m_strFirst.size();
        piece.nFound = 0;
        // As long as the piece can need at once (see TakeAttributes): an attribute that begins
        // in the piece ends past it at most once.
        const size_t nMost = static_cast<size_t>(piece.pUntil - std::min(p, piece.pUntil)) / 3 + 2;
        // A byte a name takes that room at once, of which only the pages it fills are touched,
        // rather than a count that would look at all the piece's bytes once more.
        try {
            if (bPlaces)
                piece.vecGaps.reserve(nMost);
            else
                piece.vecAttributes.reserve(std::min(CountByte(std::min(p, piece.pUntil), piece.pUntil, '=') + 2, nMost));
        } catch (const std::bad_alloc&) {
        }
        const char* pLastName = p;
        const char* pGiven = p;  // the bytes before it, looked at, are given back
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
            ++piece.nFound;
            if (!bPlaces) {
                piece.vecAttributes.push_back({0, static_cast<uint32_t>(strName.data() - m_pToken),
                                               static_cast<uint32_t>(strName.size())});
                continue;
            }
            if ((piece.nFound - 1) % s_nSampleEvery == 0) {
                const uint32_t nLength = static_cast<uint32_t>(strName.size());
                piece.strSampled.append(reinterpret_cast<const char*>(&nLength), sizeof(nLength));
                piece.strSampled.append(strName.substr(0, m_strFirst.size() + 8));
            }
            const size_t nGap = static_cast<size_t>(strName.data() - pLastName);
            pLastName = strName.data();
            if (static_cast<size_t>(pLastName - pGiven) >= s_nGiveBackStep) {
                GiveBack(pGiven, pLastName);
                pGiven = pLastName;
            }
            if (nGap > 0 && nGap <= UINT8_MAX) {
                piece.vecGaps.push_back(static_cast<uint8_t>(nGap));
            } else {
                piece.vecGaps.push_back(0);
                piece.vecFar.push_back(static_cast<uint32_t>(strName.data() - m_pToken));
            }
        }
        piece.pStop = p;
    }

    // The length of the name found at pName, which ends at the "=" that Find found (*ppEquals),
    // before pBound, where the next name begins: white space before it is not the name's own. A
    // look after the first takes the first one's word for where the names begin; should the file
    // have shrunk since, its pages gone and read as zeros (which the file reports once the tag is
    // over), a name with no "=" after it ends just before pBound, and no name is shorter than the
    // nCommon bytes every name had, so that such a look stays within the tag and takes no longer.
    size_t NameLength(const char* pName, const char* pBound, const char** ppEquals, size_t nCommon) const
    {
        *ppEquals = codepage::FindChar(pName, pBound, '=');
        if (!*ppEquals)
            *ppEquals = pBound - 1;
        const size_t nLength = Trimmed(std::string_view(pName, static_cast<size_t>(*ppEquals - pName))).size();
        return std::max(nLength, nCommon);
    }
    // The key of the name at pName past the nCommon bytes every name shares.
    uint64_t NameKey(const char* pName, const char* pBound, size_t nCommon) const
    {
        const char* pEquals;
        const size_t nLength = NameLength(pName, pBound, &pEquals, nCommon);
        return ByteKey(pName + nCommon, nLength - nCommon, m_pTokenEnd);
    }

    // Calls fnName(pName, pBound, n) for each name n that piece found with bPlaces, where pBound is
    // where the next name begins (the tag's end for the last), as its value ends before it; giving
    // back the bytes behind.
    template <class FName>
    void ForEachName(const SPiece& piece, const FName& fnName) const
    {
        const size_t nCount = piece.vecGaps.size();
        const uint32_t* pFar = piece.vecFar.data();
        auto After = [&](const char* p, size_t n) {
            const uint8_t nGap = piece.vecGaps[n];
            return nGap ? p + nGap : m_pToken + *pFar++;
        };
        if (nCount == 0)
            return;
        const size_t nStep =
            std::max(s_nGiveBackStep, static_cast<size_t>(piece.pStop - piece.pFirst) / s_nGiveBacksPerPiece);
        const char* pName = After(piece.pFirst, 0);
        const char* pGiven = pName;
        for (size_t n = 0; n < nCount; ++n) {
            const char* const pNext = n + 1 < nCount ? After(pName, n + 1) : m_pRestEnd;
            if (static_cast<size_t>(pName - pGiven) >= nStep) {
                GiveBack(pGiven, pName);
                pGiven = pName;
            }
            fnName(pName, pNext, n);
            pName = pNext;
        }
    }

    // Tells each name piece found with bPlaces its stretch: those of keys past nCommon bytes below
    // vecSplits[0] the first, and so on.
    void Mark(SPiece& piece, size_t nCommon, const std::vector<uint64_t>& vecSplits) const
    {
        piece.vecStretches.resize(piece.vecGaps.size());
        ForEachName(piece, [&](const char* pName, const char* pBound, size_t n) {
            const uint64_t nKey = NameKey(pName, pBound, nCommon);
            piece.vecStretches[n] = static_cast<uint8_t>(
                std::upper_bound(vecSplits.begin(), vecSplits.end(), nKey) - vecSplits.begin());
        });
    }

    // Lists, of the names piece found with bPlaces and marked, those of stretch nStretch, with
    // copies of their names and values, in the order the whole tag's parser puts them in.
    void Collect(SPiece& piece, size_t nCommon, uint8_t nStretch) const
    {
        piece.vecMembers.clear();
        piece.strCopies.clear();
        ForEachName(piece, [&](const char* pName, const char* pBound, size_t n) {
            if (piece.vecStretches[n] != nStretch)
                return;
            const char* pEquals;
            const size_t nLength = NameLength(pName, pBound, &pEquals, nCommon);
            const uint64_t nKey = ByteKey(pName + nCommon, nLength - nCommon, m_pTokenEnd);
            const char* pAfter;
            const std::string_view strValue = ValueAfter(pEquals, pBound, &pAfter);
            const size_t nAt = piece.strCopies.size();
            const uint32_t nValueLength = static_cast<uint32_t>(strValue.size());
            piece.strCopies.append(reinterpret_cast<const char*>(&nValueLength), sizeof(nValueLength));
            piece.strCopies.append(pName, nLength);
            piece.strCopies.append(strValue);
            piece.vecMembers.push_back({nKey, static_cast<uint32_t>(nAt), static_cast<uint32_t>(nLength)});
        });
        SortKeyed(piece.vecMembers, [&piece](const SMember& a, const SMember& b) {
            const int n = codepage::Compare(CopiedName(piece, a), CopiedName(piece, b));
            return n != 0 ? n < 0 : a.nAt < b.nAt;
        });
    }
    static std::string_view CopiedName(const SPiece& piece, const SMember& member)
    {
        return std::string_view(piece.strCopies.data() + member.nAt + sizeof(uint32_t), member.nNameLength);
    }
    static std::string_view CopiedValue(const SPiece& piece, const SMember& member)
    {
        uint32_t nValueLength;
        std::memcpy(&nValueLength, piece.strCopies.data() + member.nAt, sizeof(nValueLength));
        return std::string_view(piece.strCopies.data() + member.nAt + sizeof(uint32_t) + member.nNameLength,
                                nValueLength);
    }

    // Keys the piece's attributes past the nCommon bytes every name shares, and puts them in the
    // order the whole tag's parser puts them in: by key, then by name, equal names in the tag's
    // order.
    void Sort(SPiece& piece, size_t nCommon) const
    {
        std::vector<SPending>& vec = piece.vecAttributes;
        for (SPending& pending : vec)
            pending.nKey = ByteKey(m_pToken + pending.nName + nCommon, pending.nNameLength - nCommon, m_pTokenEnd);
        SortKeyed(vec, [this](const SPending& a, const SPending& b) {
            const int n = codepage::Compare(Name(a), Name(b));
            return n != 0 ? n < 0 : a.nName < b.nName;
        });
    }
    // Puts keyed members in order by key and, among equal keys, by fnNameThenPlace: names that
    // share a key are told apart by their bytes, and equal names keep the tag's order.
    template <class T, class FLess>
    static void SortKeyed(std::vector<T>& vec, FLess fnNameThenPlace)
    {
        if (vec.size() < 2)
            return;
        SortByKeys(vec.data(), vec.data() + vec.size(), 56);
        for (size_t n = 0; n < vec.size();) {
            size_t m = n + 1;
            while (m < vec.size() && vec[m].nKey == vec[n].nKey)
                ++m;
            if (m - n > 1)
                std::sort(vec.begin() + static_cast<std::ptrdiff_t>(n), vec.begin() + static_cast<std::ptrdiff_t>(m),
                          fnNameThenPlace);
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
        bool bReference;
        const std::string_view strValue = Value(pending, &bReference);
        if (bReference)
            pAttribute->m_strValue = CXML::UnescapeEntities(strValue);
        else
            pAttribute->m_strValue = strValue;
        return pAttribute.release();
    }

    // The value of pending as it stands in the tag, and in *pbReference whether it holds a "&".
    std::string_view Value(const SPending& pending, bool* pbReference) const
    {
        // The name holds no "=" and is followed by white space at most before its own.
        const char* pAfter;
        const char* const pNameEnd = m_pToken + pending.nName + pending.nNameLength;
        return ValueAfter(*pNameEnd == '=' ? pNameEnd : codepage::FindChar(pNameEnd, m_pRestEnd, '='), m_pRestEnd,
                          &pAfter, pbReference);
    }

private:
    const char* m_pToken;
    const char* m_pTokenEnd;
    const char* m_pRest;
    const char* m_pRestEnd;
    CXmlFile* m_pMappedFile;
    std::string_view m_strFirst;
};

namespace {

// At most this many threads take one tag: past them, the cost of the pieces' memory, which the
// system grants one page at a time, grows faster than the work shrinks.
constexpr unsigned s_nMostThreads = 16;
// Names and values are fetched this many attributes ahead, as in the parser of the whole tag.
constexpr size_t s_nAhead = 8;

// The threads for a tag of settings' shape whose attributes fill nRest bytes.
unsigned ThreadsFor(const SWideTagSettings& settings, size_t nRest)
{
    unsigned nThreads = settings.nThreads ? settings.nThreads : CParallelRead::GetSettings().nThreads;
    if (nThreads == 0)
        nThreads = on_threads::UsableCores();
    return static_cast<unsigned>(
        std::min<size_t>({nThreads, s_nMostThreads, nRest / std::max<size_t>(1, settings.nMinPieceBytes)}));
}

// What the pieces of a tag came to once checked.
struct SFound {
    size_t nCommon = SIZE_MAX;  // how many first bytes all names share
    size_t nCount = 0;          // the attributes kept
    size_t nFound = 0;          // the attributes found
};

}  // namespace

// The tag's pieces, one for each of nThreads threads, found as keep says, each sorted at once
// when bSort; then checked in order and kept up to the one that met the tag's last attribute.
class CWideTag::CPieces {
public:
    CPieces(const CTag& tag, unsigned nThreads) : m_tag(tag)
    {
        // The pieces are cut near equal offsets, each just after a double quotation mark that white
        // space follows, where a value most likely ends: only a guess, which the check confirms.
        const size_t nRest = static_cast<size_t>(tag.RestEnd() - tag.Rest());
        m_vecPieces.resize(1);
        m_vecPieces[0].pFrom = tag.Rest();
        for (unsigned k = 1; k < nThreads; ++k) {
            const char* p = tag.Rest() + nRest / nThreads * k;
            if (p <= m_vecPieces.back().pFrom)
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
            m_vecPieces.back().pUntil = pCut;
            m_vecPieces.emplace_back();
            m_vecPieces.back().pFrom = pCut;
        }
        m_vecPieces.back().pUntil = tag.RestEnd();
    }

    std::vector<SPiece>& Get() { return m_vecPieces; }

    SFound FindAndCheck(bool bPlaces, bool bSort)
    {
        // Each piece is sorted at once, while its thread has it at hand, by keys past the bytes its
        // own names share: those all names share are known only once every piece is found, and
        // mostly the same. The keys of a piece that differs are taken again.
        on_threads::Run(static_cast<unsigned>(m_vecPieces.size()), [this, bPlaces, bSort](unsigned k) {
            SPiece& piece = m_vecPieces[k];
            const char* const p = piece.pFrom;
            m_tag.Find(piece,
                       k == 0 ? p : SkipWhiteSpace(std::string_view(p, static_cast<size_t>(m_tag.RestEnd() - p))).data(),
                       bPlaces);
            if (bSort) {
                m_tag.Sort(piece, piece.nCommon);
                piece.nSortedBy = piece.nCommon;
            }
        });
        // A piece is kept when the one before ended where it began; else it is found again from
        // there. After a piece that met the tag's last attribute, the others hold none.
        SFound found;
        size_t nKept = 0;
        for (; nKept < m_vecPieces.size(); ++nKept) {
            SPiece& piece = m_vecPieces[nKept];
            if (nKept > 0) {
                const SPiece& before = m_vecPieces[nKept - 1];
                if (before.bEnded)
                    break;
                if (piece.pFirst != before.pStop) {
                    m_tag.Find(piece, before.pStop, bPlaces);
                    piece.nSortedBy = SIZE_MAX;
                }
            }
            found.nCommon = std::min(found.nCommon, piece.nCommon);
            found.nCount += piece.vecAttributes.size();
            found.nFound += piece.nFound;
        }
        m_vecPieces.resize(nKept);
        return found;
    }

    // The keys past nCommon bytes of the names the pieces found with bPlaces kept as samples.
    std::vector<uint64_t> SampledKeys(size_t nCommon) const
    {
        std::vector<uint64_t> vecKeys;
        for (const SPiece& piece : m_vecPieces) {
            const char* p = piece.strSampled.data();
            const char* const pEnd = p + piece.strSampled.size();
            while (p < pEnd) {
                uint32_t nLength;
                std::memcpy(&nLength, p, sizeof(nLength));
                p += sizeof(nLength);
                const size_t nKept = std::min<size_t>(nLength, static_cast<size_t>(pEnd - p));
                const size_t nCopied = std::min(nKept, m_tag.FirstNameLength() + 8);
                vecKeys.push_back(ByteKey(p + nCommon, nLength - nCommon, p + nCopied));
                p += nCopied;
            }
        }
        return vecKeys;
    }
    // Marks the stretch of each name of the pieces found with bPlaces (see CTag::Mark).
    void Mark(size_t nCommon, const std::vector<uint64_t>& vecSplits)
    {
        on_threads::Run(static_cast<unsigned>(m_vecPieces.size()),
                        [&](unsigned k) { m_tag.Mark(m_vecPieces[k], nCommon, vecSplits); });
    }
    // Lists the attributes of stretch nStretch, each piece's sorted; how many.
    size_t Collect(size_t nCommon, uint8_t nStretch)
    {
        std::vector<size_t> vecCounts(m_vecPieces.size());
        on_threads::Run(static_cast<unsigned>(m_vecPieces.size()), [&](unsigned k) {
            SPiece& piece = m_vecPieces[k];
            m_tag.Collect(piece, nCommon, nStretch);
            vecCounts[k] = piece.vecMembers.size();
        });
        size_t nCount = 0;
        for (const size_t n : vecCounts)
            nCount += n;
        return nCount;
    }

    // Merges the sorted lists of the pieces, fnList(c) that of piece c, fnName(c, entry) the name
    // of one of its entries, in nRanges ranges of keys, each of about as many attributes, split
    // between keys: equal names, which have equal keys, stay in one range. Calls fnPut(g, c, entry)
    // for each attribute of range g in [nFrom, nTo) in the tag's order, on a thread of the range's
    // own; of equal names only for the last one, which counts, as when each replaced the one
    // before.
    template <class T, class FList, class FName, class FPut>
    void Merge(unsigned nRanges, unsigned nFrom, unsigned nTo, const FList& fnList, const FName& fnName,
               const FPut& fnPut) const
    {
        const unsigned nPieces = static_cast<unsigned>(m_vecPieces.size());
        // The range g of piece c is [vecBounds[c * (nRanges + 1) + g], vecBounds[c * (nRanges + 1) + g + 1]).
        std::vector<uint64_t> vecSplits;
        if (nRanges > 1) {
            const size_t nSamples = 4 * size_t(nRanges);
            std::vector<uint64_t> vecSamples;
            for (unsigned c = 0; c < nPieces; ++c) {
                const std::vector<T>& vec = fnList(c);
                for (size_t i = 0; i < nSamples && !vec.empty(); ++i)
                    vecSamples.push_back(vec[vec.size() * i / nSamples].nKey);
            }
            std::sort(vecSamples.begin(), vecSamples.end());
            for (unsigned g = 1; g < nRanges && !vecSamples.empty(); ++g)
                vecSplits.push_back(vecSamples[vecSamples.size() * g / nRanges]);
            vecSplits.resize(nRanges - 1, UINT64_MAX);
        }
        std::vector<size_t> vecBounds;
        vecBounds.reserve(size_t(nPieces) * (nRanges + 1));
        for (unsigned c = 0; c < nPieces; ++c) {
            const std::vector<T>& vec = fnList(c);
            vecBounds.push_back(0);
            for (const uint64_t nSplit : vecSplits)
                vecBounds.push_back(static_cast<size_t>(
                    std::lower_bound(vec.begin(), vec.end(), nSplit,
                                     [](const T& entry, uint64_t nKey) { return entry.nKey < nKey; }) -
                    vec.begin()));
            vecBounds.push_back(vec.size());
        }
        on_threads::Run(nTo - nFrom, [&](unsigned k) {
            const unsigned g = nFrom + k;
            struct SHead {
                uint64_t nKey;  // of *p
                const T* p;
                const T* pEnd;
                unsigned nPiece;
            };
            std::vector<SHead> vecHeads;
            for (unsigned c = 0; c < nPieces; ++c) {
                const T* const pData = fnList(c).data();
                const size_t* const pBounds = vecBounds.data() + size_t(c) * (nRanges + 1) + g;
                if (pBounds[0] < pBounds[1])
                    vecHeads.push_back({pData[pBounds[0]].nKey, pData + pBounds[0], pData + pBounds[1], c});
            }
            // The heads form a heap, the first in the tag's order on top, so that each attribute
            // costs a few comparisons however many pieces there are.
            size_t nHeads = vecHeads.size();
            auto Before = [&fnName](const SHead& a, const SHead& b) {
                if (a.nKey != b.nKey)
                    return a.nKey < b.nKey;
                const int n = codepage::Compare(fnName(a.nPiece, *a.p), fnName(b.nPiece, *b.p));
                return n != 0 ? n < 0 : a.nPiece < b.nPiece;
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
            const T* pLast = nullptr;  // put once the next is known not to bear its name
            unsigned nLastPiece = 0;
            while (nHeads > 0) {
                SHead& head = vecHeads[0];
                const T* const pNext = head.p++;
                const unsigned nNextPiece = head.nPiece;
                if (head.pEnd - head.p > static_cast<std::ptrdiff_t>(s_nAhead))
                    __builtin_prefetch(fnName(head.nPiece, head.p[s_nAhead]).data());  // its value follows it
                if (head.p == head.pEnd)
                    head = vecHeads[--nHeads];
                else
                    head.nKey = head.p->nKey;
                if (nHeads > 1)
                    SiftDown(0);
                if (pLast &&
                    !(pLast->nKey == pNext->nKey && fnName(nLastPiece, *pLast) == fnName(nNextPiece, *pNext)))
                    fnPut(g, nLastPiece, *pLast);
                pLast = pNext;
                nLastPiece = nNextPiece;
            }
            if (pLast)
                fnPut(g, nLastPiece, *pLast);
        });
    }

private:
    const CTag& m_tag;
    std::vector<SPiece> m_vecPieces;
};

bool CWideTag::Take(CXML& xml, std::string_view strToken, std::string_view strRest)
{
    const SWideTagSettings settings = GetSettings();
    if (strRest.size() < settings.nMinBytes || codepage::IsDoubleByte() || strToken.size() > UINT32_MAX)
        return false;
    const unsigned nThreads = ThreadsFor(settings, strRest.size());
    if (nThreads < 2)
        return false;
    CTag tag(strToken, strRest);
    if (!tag.TakeFirstName())
        return false;
    CPieces pieces(tag, nThreads);
    std::vector<SPiece>& vecPieces = pieces.Get();
    if (vecPieces.size() < 2)
        return false;
    const SFound found = pieces.FindAndCheck(false, true);
    const size_t nCommon = found.nCommon;
    const unsigned nPieces = static_cast<unsigned>(vecPieces.size());
    std::vector<unsigned> vecUnsorted;
    for (unsigned k = 0; k < nPieces; ++k)
        if (vecPieces[k].nSortedBy != nCommon)
            vecUnsorted.push_back(k);
    on_threads::Run(static_cast<unsigned>(vecUnsorted.size()),
                    [&tag, &vecPieces, &vecUnsorted, nCommon](unsigned k) { tag.Sort(vecPieces[vecUnsorted[k]], nCommon); });

    // A tag with a great many attributes holds as many different names, which looking each up
    // among the shared names would only cost a search.
    const unsigned nRanges = found.nCount >= settings.nMinRangedCount ? nPieces : 1;
    const bool bShareNames = found.nCount <= 256;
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
    pieces.Merge<SPending>(
        nRanges, 0, nRanges,
        [&vecPieces](unsigned c) -> const std::vector<SPending>& { return vecPieces[c].vecAttributes; },
        [&tag](unsigned, const SPending& pending) { return tag.Name(pending); },
        [&](unsigned g, unsigned, const SPending& pending) {
            pRanges[g].list.AddTail(tag.Make(pending, bShareNames));
            ++pRanges[g].nCount;
        });
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    ++g_report.nTaken;
    g_report.nRanged += nRanges > 1;
    return true;
}

bool CWideTag::PutInOrder(std::string_view strName, std::string_view strToken, std::string_view strRest,
                          IChildSink& sink, CXmlFile* pMappedFile)
{
    const SWideTagSettings settings = GetSettings();
    if (strRest.size() < settings.nMinBytes || codepage::IsDoubleByte() || strToken.size() > UINT32_MAX)
        return false;
    CTag tag(strToken, strRest, pMappedFile);
    if (!tag.TakeFirstName())
        return false;
    const std::unique_ptr<IAttributeRuns> pRuns = sink.TakeRootAttributes(strName, strRest.size());
    if (!pRuns)
        return false;
    CPieces pieces(tag, std::max(1u, ThreadsFor(settings, strRest.size())));

    // A first look finds where every name begins, a byte or so each; a few of the names, evenly
    // spread, cut their keys into stretches of about nStretchCount names. Each stretch's names are
    // then listed, sorted, merged and handed over in turn, so that only one stretch is ever listed.
    const SFound found = pieces.FindAndCheck(true, false);
    tag.GiveBack(tag.Rest(), tag.RestEnd());
    std::vector<uint64_t> vecSamples = pieces.SampledKeys(found.nCommon);
    std::sort(vecSamples.begin(), vecSamples.end());
    // A shorter tag is cut in a few stretches too, whose looks at it cost little next to the memory
    // they save.
    const size_t nStretchCount =
        std::max<size_t>(1, std::min(settings.nStretchCount, std::max(found.nFound / 4, s_nLeastStretchCount)));
    const size_t nStretches = std::clamp<size_t>(found.nFound / nStretchCount, 1, s_nMostStretches);
    std::vector<uint64_t> vecSplits;  // the least key of each stretch after the first
    for (size_t i = 1; i < nStretches && !vecSamples.empty(); ++i)
        vecSplits.push_back(vecSamples[vecSamples.size() * i / nStretches]);
    vecSplits.erase(std::unique(vecSplits.begin(), vecSplits.end()), vecSplits.end());
    if (!vecSplits.empty() && vecSplits.front() == 0)
        vecSplits.erase(vecSplits.begin());

    // The lists are made here, each a little longer than its share of a stretch, rather than grown
    // on the pieces' threads, each of which would leave the shorter ones free in a heap of its own.
    std::vector<SPiece>& vecPieces = pieces.Get();
    const unsigned nPieces = static_cast<unsigned>(vecPieces.size());
    const size_t nStretchesMade = vecSplits.size() + 1;
    for (size_t k = 0; k < vecPieces.size(); ++k) {
        SPiece& piece = vecPieces[k];
        const size_t nShare = piece.nFound / nStretchesMade;
        piece.vecMembers.reserve(nShare + nShare / 16 + 64);
        const char* const pEnd = k + 1 < vecPieces.size() ? vecPieces[k + 1].pFirst : tag.RestEnd();
        const size_t nBytes = static_cast<size_t>(pEnd - piece.pFirst) / nStretchesMade + 4 * nShare;
        piece.strCopies.reserve(nBytes + nBytes / 16 + 256);
    }
    pieces.Mark(found.nCommon, vecSplits);
    tag.GiveBack(tag.Rest(), tag.RestEnd());
    for (size_t i = 0; i <= vecSplits.size(); ++i) {
        const size_t nCount = pieces.Collect(found.nCommon, static_cast<uint8_t>(i));
        tag.GiveBack(tag.Rest(), tag.RestEnd());
        // Merged in up to two rounds of a range for each piece, each round's output written before
        // the next is merged, so that only half of the stretch's output is held at once.
        const size_t nRunCount = std::max<size_t>(1, settings.nLeastRunCount);
        const unsigned nRanges = static_cast<unsigned>(std::clamp<size_t>(nCount / nRunCount, 1, 2 * size_t(nPieces)));
        for (unsigned nFrom = 0; nFrom < nRanges; nFrom += nPieces) {
            const unsigned nTo = std::min(nRanges, nFrom + nPieces);
            pRuns->Begin(nTo - nFrom, strRest.size() / nStretchesMade / nRanges);
            pieces.Merge<SMember>(
                nRanges, nFrom, nTo,
                [&vecPieces](unsigned c) -> const std::vector<SMember>& { return vecPieces[c].vecMembers; },
                [&vecPieces](unsigned c, const SMember& member) { return CTag::CopiedName(vecPieces[c], member); },
                [&](unsigned g, unsigned c, const SMember& member) {
                    const std::string_view strValue = CTag::CopiedValue(vecPieces[c], member);
                    const std::string_view strMemberName = CTag::CopiedName(vecPieces[c], member);
                    if (codepage::FindChar(strValue.data(), strValue.data() + strValue.size(), '&'))
                        pRuns->Put(g - nFrom, strMemberName, CXML::UnescapeEntities(strValue));
                    else
                        pRuns->Put(g - nFrom, strMemberName, strValue);
                });
            pRuns->End();
        }
    }
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    ++g_report.nTaken;
    ++g_report.nPutInOrder;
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
