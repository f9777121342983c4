#include "reader/tag_run_scanner.h"

#include "platform/markup_bytes.h"
#include "reader/tag_name.h"

#include <algorithm>
#include <iterator>

namespace {

// How a block's tags go when all their runs are of one kind: nOpen the quotation marks of that
// kind, nOther those of the other, nCut a mark that closed a run the block began in. Holds only for
// the bytes in nUpTo.
struct SRuns {
    uint64_t nOpenAfter;  // the bytes after which a run is open
    uint64_t nClosing;    // the marks that close a run
    bool bHolds;
};

template <class FMasks>
__attribute__((always_inline)) inline SRuns FollowRuns(const FMasks& fnMasks, uint64_t nOpen, uint64_t nOther,
                                                       uint64_t nGreater, uint64_t nInTag, uint64_t nCut,
                                                       uint64_t nUpTo)
{
    SRuns runs;
    const uint64_t nMarks = nOpen & nInTag & nUpTo;
    runs.nOpenAfter = fnMasks.PrefixXor(nMarks);
    const uint64_t nInRun = runs.nOpenAfter << 1;  // the bytes a run has reached, its closing mark too
    runs.nClosing = nMarks & nInRun;
    // A ">" inside a run ends no tag, a mark of the other kind outside one opens a run, and a
    // mark right after a run closes opens none: then the block is not this simple.
    const uint64_t nBreaks = (nGreater & nInTag & nInRun) | (nOther & nInTag & ~nInRun) |
                             (((runs.nClosing | nCut) << 1) & (nOpen | nOther));
    runs.bHolds = (nBreaks & nUpTo) == 0;
    return runs;
}

// a + b + (bCarryIn ? 1 : 0) into *pnSum; whether the sum passed 64 bits. One instruction where
// there is one for it: each block waits on the carry of the block before.
inline bool AddWithCarry(uint64_t a, uint64_t b, bool bCarryIn, uint64_t* pnSum)
{
#if defined(__x86_64__)
    unsigned long long nSum;
    const bool bCarry = _addcarry_u64(bCarryIn ? 1 : 0, a, b, &nSum) != 0;
    *pnSum = nSum;
    return bCarry;
#else
    bool bCarry = __builtin_add_overflow(a, b, pnSum);
    bCarry |= __builtin_add_overflow(*pnSum, bCarryIn ? 1 : 0, pnSum);
    return bCarry;
#endif
}

}  // namespace

bool CTagRunScanner::Runs(EForm nForm)
{
    switch (nForm) {
    case EForm::Avx512:
        return HasAvx512();
    case EForm::Avx2:
        return HasAvx2();
    default:
        return true;
    }
}

CTagRunScanner::CTagRunScanner(std::string_view strTag, EForm nForm)
    : m_nForm(nForm), m_strTag(strTag), m_bAll(strTag.empty()), m_chFirst(strTag.empty() ? '<' : strTag[0])
{
    if (m_nForm == EForm::Fastest)
        m_nForm = HasAvx512() ? EForm::Avx512 : HasAvx2() ? EForm::Avx2 : EForm::Plain;
    for (const char c : {'"', '\'', '!', '?', m_chFirst})
        m_abNext[static_cast<unsigned char>(c)] = true;
    if (m_bAll)
        std::fill(std::begin(m_abNext), std::end(m_abNext), true);
}

bool CTagRunScanner::IsOtherTag(const char* pLess, const char* pEnd) const
{
    const size_t nCheck = m_strTag.size() + 2;
    if (m_bAll || pLess[1] == '!' || pLess[1] == '?' || static_cast<size_t>(pEnd - pLess) < nCheck)
        return false;
    for (size_t i = 1; i < nCheck; ++i) {
        const char c = pLess[i];
        if (c == '"' || c == '\'')
            return false;
        if (i <= m_strTag.size() ? c != m_strTag[i - 1] : !(IsNameEnd(c) || c == '>' || c == '/'))
            return true;
    }
    return false;
}

const char* CTagRunScanner::Find(const char* p, const char* pEnd)
{
    switch (m_nForm) {
    case EForm::Avx512:
        return FindAvx512(p, pEnd);
    case EForm::Avx2:
        return FindAvx2(p, pEnd);
    case EForm::Bytes:
        return Step(p, pEnd, pEnd);
    default:
        return FindPlain(p, pEnd);
    }
}

const char* CTagRunScanner::FindPlain(const char* p, const char* pEnd)
{
    return Run(p, pEnd, CMarkupMasker(m_chFirst));
}

#if defined(__x86_64__)
__attribute__((target("avx2,pclmul,popcnt"), flatten)) const char* CTagRunScanner::FindAvx2(const char* p,
                                                                                           const char* pEnd)
{
    return Run(p, pEnd, CMarkupMaskerAvx2(m_chFirst));
}

__attribute__((target("avx512f,avx512bw,avx2,pclmul,popcnt"), flatten)) const char* CTagRunScanner::FindAvx512(
    const char* p, const char* pEnd)
{
    return Run(p, pEnd, CMarkupMaskerAvx512(m_chFirst));
}
#else
const char* CTagRunScanner::FindAvx2(const char* p, const char* pEnd)
{
    return FindPlain(p, pEnd);
}

const char* CTagRunScanner::FindAvx512(const char* p, const char* pEnd)
{
    return FindPlain(p, pEnd);
}
#endif

template <class FMasks>
__attribute__((always_inline)) inline const char* CTagRunScanner::Run(const char* p, const char* pEnd,
                                                                      const FMasks& fnMasks)
{
    while (p < pEnd) {
        if (m_bCut) {
            // The byte after a run: a quotation mark is passed over, anything else is the tag's.
            m_bCut = false;
            if (*p == '"' || *p == '\'')
                m_chIgnored = *p++;
            continue;
        }
        if (m_chIgnored || pEnd - p < 64) {
            const char* const pTo = p + std::min<ptrdiff_t>(64, pEnd - p);
            if (const char* pStop = Step(p, pTo, pEnd))
                return pStop;
            p = pTo;
            continue;
        }
        // Whole blocks, with the state in locals.
        const uint64_t nNextAll = m_bAll ? ~uint64_t(0) : 0;
        EState nState = m_nState;
        bool bCut = false;
        bool bStep = false;
        const char* pStop = nullptr;
        do {
            SMarkupMasks masks = fnMasks(p);
            uint64_t nCut = 0;
            if (nState == EState::Double || nState == EState::Single) {
                const uint64_t nClose = nState == EState::Double ? masks.nDouble : masks.nSingle;
                if (nClose == 0) {
                    p += 64;
                    continue;
                }
                // Up to the mark that closes the run, nothing counts; after it, the block goes on
                // as after a tag's "<".
                nCut = nClose & (0 - nClose);
                const uint64_t nAfter = ~(nClose ^ (nClose - 1));
                masks.nLess = (masks.nLess & nAfter) | nCut;
                masks.nGreater &= nAfter;
                masks.nDouble &= nAfter;
                masks.nSingle &= nAfter;
            }
            // The bytes inside tags, as if no ">" stood in a run: each "<" outside one carries a bit
            // up to the next ">", where it ends.
            const uint64_t nNotEnd = ~masks.nGreater;
            uint64_t nSum;
            const bool bCarry = AddWithCarry(nNotEnd, masks.nLess, nState == EState::Tag, &nSum);
            const uint64_t nInTag = nSum ^ nNotEnd ^ masks.nLess;
            const uint64_t nNext = masks.nNext | nNextAll;
            // A "<" as the block's last byte is seen with the byte after it, when that is at hand.
            uint64_t nLast = 0;
            if (masks.nLess >> 63)
                nLast = pEnd - p == 64 || IsNext(p[64]) ? uint64_t(1) << 63 : 0;
            uint64_t nStops = masks.nLess & ~nInTag & ~nCut & ((nNext >> 1) | nLast);
            // A tag whose name only begins as the one sought's is passed over as any other.
            while (nStops && IsOtherTag(p + __builtin_ctzll(nStops), pEnd))
                nStops &= nStops - 1;
            const uint64_t nUpTo = nStops ? (nStops & (0 - nStops)) - 1 : ~uint64_t(0);
            EState nRun = EState::Double;
            SRuns runs = FollowRuns(fnMasks, masks.nDouble, masks.nSingle, masks.nGreater, nInTag, nCut, nUpTo);
            if (!runs.bHolds) {
                nRun = EState::Single;
                runs = FollowRuns(fnMasks, masks.nSingle, masks.nDouble, masks.nGreater, nInTag, nCut, nUpTo);
            }
            if (!runs.bHolds) {
                bStep = true;
                break;
            }
            if (nStops) {
                nState = EState::Text;
                pStop = p + __builtin_ctzll(nStops);
                break;
            }
            // The state the next block begins in, by the shortest way from this block's carry, on
            // which the next block waits.
            const bool bInRun = fnMasks.Parity((nRun == EState::Double ? masks.nDouble : masks.nSingle) & nInTag);
            // Without branches: whether a tag goes on past the block is as good as random.
            const unsigned nGoesOn = bInRun ? static_cast<unsigned>(nRun) : static_cast<unsigned>(EState::Tag);
            nState = static_cast<EState>(nGoesOn & (0u - static_cast<unsigned>(bCarry)));
            bCut = bCarry & (((runs.nClosing | nCut) >> 63) != 0);
            p += 64;
        } while (!bCut && pEnd - p >= 64);
        m_nState = nState;
        m_bCut = bCut;
        if (pStop)
            return pStop;
        if (bStep) {
            if (const char* pStep = Step(p, p + 64, pEnd))
                return pStep;
            p += 64;
        }
    }
    return nullptr;
}

const char* CTagRunScanner::Step(const char* p, const char* pTo, const char* pEnd)
{
    for (; p < pTo; ++p) {
        const char c = *p;
        if (m_bCut) {
            m_bCut = false;
            if (c == '"' || c == '\'') {
                m_chIgnored = c;
                continue;
            }
        }
        switch (m_nState) {
        case EState::Text:
            if (c == '<') {
                if (IsStop(p, pEnd))
                    return p;
                m_nState = EState::Tag;
            }
            break;
        case EState::Tag:
            if (c == m_chIgnored) {
            } else if (c == '>') {
                m_nState = EState::Text;
                m_chIgnored = 0;
            } else if (c == '"') {
                m_nState = EState::Double;
            } else if (c == '\'') {
                m_nState = EState::Single;
            }
            break;
        case EState::Double:
        case EState::Single:
            if (c == (m_nState == EState::Double ? '"' : '\'')) {
                m_nState = EState::Tag;
                m_bCut = true;
                m_chIgnored = 0;
            }
            break;
        }
    }
    return nullptr;
}
