#include "reader/tag_run_scanner.h"

#include "platform/markup_bytes.h"

#include <algorithm>

namespace {

// Bit i of the result: whether an odd number of the bits 0 to i of n are set.
__attribute__((always_inline)) inline uint64_t PrefixXor(uint64_t n)
{
    n ^= n << 1;
    n ^= n << 2;
    n ^= n << 4;
    n ^= n << 8;
    n ^= n << 16;
    n ^= n << 32;
    return n;
}

// How a block's tags go when all their runs are of one kind: nOpen the quotation marks of that
// kind, nOther those of the other. Holds only for the bytes in nUpTo.
struct SRuns {
    uint64_t nOpenAfter;  // the bytes after which a run is open
    uint64_t nInRun;      // the bytes that a run has reached (its closing mark included)
    uint64_t nClosing;  // the marks that close a run
    bool bHolds;
};

__attribute__((always_inline)) inline SRuns FollowRuns(uint64_t nOpen, uint64_t nOther, uint64_t nGreater, uint64_t nInTag, uint64_t nUpTo)
{
    SRuns runs;
    const uint64_t nMarks = nOpen & nInTag & nUpTo;
    runs.nOpenAfter = PrefixXor(nMarks);
    runs.nInRun = runs.nOpenAfter << 1;
    runs.nClosing = nMarks & runs.nInRun;
    // A ">" inside a run ends no tag, a mark of the other kind outside one opens a run, and a
    // mark right after a run closes opens none: then the block is not this simple.
    const uint64_t nBreaks = (nGreater & nInTag & runs.nInRun) | (nOther & nInTag & ~runs.nInRun) |
                             ((runs.nClosing << 1) & (nOpen | nOther));
    runs.bHolds = (nBreaks & nUpTo) == 0;
    return runs;
}

}  // namespace

CTagRunScanner::CTagRunScanner(std::string_view strTag)
    : m_bAll(strTag.empty()), m_chFirst(strTag.empty() ? '<' : strTag[0])
{
}

const char* CTagRunScanner::Find(const char* p, const char* pEnd)
{
    return HasAvx2() ? FindAvx2(p, pEnd) : FindPlain(p, pEnd);
}

const char* CTagRunScanner::FindPlain(const char* p, const char* pEnd)
{
    return Run(p, pEnd, [this](const char* pBlock) { return MarkupMasks(pBlock, m_chFirst, '!', '?'); });
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) const char* CTagRunScanner::FindAvx2(const char* p, const char* pEnd)
{
    return Run(p, pEnd, [this](const char* pBlock) __attribute__((target("avx2"))) {
        return MarkupMasksAvx2(pBlock, m_chFirst, '!', '?');
    });
}
#else
const char* CTagRunScanner::FindAvx2(const char* p, const char* pEnd)
{
    return FindPlain(p, pEnd);
}
#endif

template <class FMasks>
__attribute__((always_inline)) inline const char* CTagRunScanner::Run(const char* p, const char* pEnd,
                                                                      FMasks fnMasks)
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
        const SMarkupMasks masks = fnMasks(p);
        if (m_nState == EState::Double || m_nState == EState::Single) {
            const uint64_t nClose = m_nState == EState::Double ? masks.nDouble : masks.nSingle;
            if (nClose == 0) {
                p += 64;
                continue;
            }
            p += __builtin_ctzll(nClose) + 1;
            m_nState = EState::Tag;
            m_bCut = true;
            continue;
        }
        // The bytes inside tags, as if no ">" stood in a run: each "<" outside one carries a bit
        // up to the next ">", where it ends.
        const uint64_t nNotEnd = ~masks.nGreater;
        uint64_t nSum;
        bool bCarry = __builtin_add_overflow(nNotEnd, masks.nLess, &nSum);
        bCarry |= __builtin_add_overflow(nSum, m_nState == EState::Tag ? 1 : 0, &nSum);
        const uint64_t nInTag = nSum ^ nNotEnd ^ masks.nLess;
        const uint64_t nNext = m_bAll ? ~uint64_t(0) : masks.nDouble | masks.nSingle | masks.nOther;
        const uint64_t nStops = masks.nLess & ~nInTag & ((nNext >> 1) | (uint64_t(1) << 63));
        const uint64_t nUpTo = nStops ? (nStops & (0 - nStops)) - 1 : ~uint64_t(0);
        EState nRun = EState::Double;
        SRuns runs = FollowRuns(masks.nDouble, masks.nSingle, masks.nGreater, nInTag, nUpTo);
        if (!runs.bHolds) {
            nRun = EState::Single;
            runs = FollowRuns(masks.nSingle, masks.nDouble, masks.nGreater, nInTag, nUpTo);
        }
        if (!runs.bHolds) {
            if (const char* pStop = Step(p, p + 64, pEnd))
                return pStop;
            p += 64;
            continue;
        }
        if (nStops) {
            m_nState = EState::Text;
            return p + __builtin_ctzll(nStops);
        }
        if (!bCarry)
            m_nState = EState::Text;
        else if (runs.nOpenAfter >> 63)
            m_nState = nRun;
        else
            m_nState = EState::Tag;
        m_bCut = bCarry && runs.nClosing >> 63;
        p += 64;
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
