#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CXML;
class CXmlFile;
struct IChildSink;
struct IWarningSink;

// How the root's content is read by several threads. Tests make the runs small, so that cuts fall
// everywhere.
struct SParallelSettings {
    // Threads to read with, the caller's included; 0: one for each core the process may run on;
    // 1: the content is read on the caller's thread alone. The environment variable
    // QUILLMARK_READ_THREADS gives the first value.
    unsigned nThreads = 0;
    // Content shorter than this is read on one thread: the threads would cost more than they gain.
    uint64_t nMinBytes = uint64_t(8) << 20;
    // 0: the content is cut into a few runs for each thread, of at most a few megabytes; else into
    // runs of about this many bytes.
    uint64_t nRunBytes = 0;
    // How many bytes a run looks at at a time (a token across the edge is read as across a file's
    // buffer).
    size_t nWindow = size_t(1) << 20;
};

// Where the root's content is cut: its start, then near each multiple of a run's size a "<" that
// looks like the start tag of a child of the root (only a guess, which the join checks). The cuts
// are found a few at a time, as the runs come to need them, so that an element that ends soon
// costs no search through the rest of the input. Any thread may ask.
class CReadCuts {
public:
    // The cuts of strContent, whose first byte is at nStart, near each multiple of nRunBytes, found
    // at least nBatch at a time. The mapped bytes are pFile's.
    CReadCuts(CXmlFile* pFile, std::string_view strContent, uint64_t nStart, uint64_t nRunBytes, size_t nBatch);
    // The same for content read converted from UTF-16: strWide holds its source's bytes, the first
    // of them converted to the byte at nStart, and nRunBytes counts them. The cuts are looked for in
    // these bytes, and their offsets are those of the converted bytes.
    CReadCuts(CXmlFile* pFile, std::string_view strWide, bool bBigEndian, uint64_t nStart, uint64_t nRunBytes,
              size_t nBatch);
    // The cuts given, all known at once.
    explicit CReadCuts(std::vector<uint64_t> vecCuts);

    // The offset of cut n, found now when it is not known yet; UINT64_MAX when there is none.
    uint64_t Get(size_t n);
    // How many cuts there can be at most.
    size_t GetMost() const { return m_nMost; }
    // Finds no more, and drops the cuts from nKeep on: the cuts left are all there are. Returns how
    // many that is.
    size_t Stop(size_t nKeep = SIZE_MAX);
    // Of content read converted: where in strWide cut n lies, once it has been heard of (no lock).
    uint64_t GetSource(size_t n) const { return m_vecSourceCuts[n]; }
    // Whether more cuts may still be found.
    bool MayGrow();
    // fnFound hears of each cut found, by its index and offset, before any other thread can know of
    // it (while the cuts are locked: it must not ask for one).
    void Hear(std::function<void(size_t n, uint64_t nOffset)> fnFound) { m_fnFound = std::move(fnFound); }

private:
    void FindMore(size_t nWanted);  // under m_mutex
    void FindMoreWide(size_t nWanted);
    // After a look at the content from nFrom to nTo for a pattern of nPattern bytes: where the next
    // look starts when it was not found, and the mapped bytes looked at given back.
    void EndLook(size_t nFrom, size_t nTo, bool bFound, size_t nPattern);
    bool IsCut(size_t n) const;
    bool IsWideCut(size_t n) const;
    // Takes what a cut looks like from the first child in strContent (converted bytes); false when
    // there is none.
    bool TakePattern(std::string_view strContent);

    std::mutex m_mutex;
    std::vector<uint64_t> m_vecCuts;
    bool m_bDone = false;
    CXmlFile* m_pFile = nullptr;
    std::string_view m_strContent;
    uint64_t m_nStart = 0;
    uint64_t m_nRunBytes = 1;
    size_t m_nBatch = 1;
    size_t m_nMost = 0;
    // The search: what a cut looks like (taken from the first child once searching starts), the
    // next multiple to look near, and where the last search that found nothing ended.
    bool m_bPattern = false;
    std::string m_strBefore;
    size_t m_nLessAt = 0;  // where the "<" stands in m_strBefore
    uint64_t m_nAt = 0;
    size_t m_nSearched = 0;
    std::function<void(size_t, uint64_t)> m_fnFound;
    // Content read converted: its source's bytes, and the pattern and cuts in them. The cuts' source
    // offsets have room for every cut from the start, so that they are read without the lock.
    bool m_bWide = false;
    bool m_bBigEndian = false;
    std::string m_strWideBefore;
    std::vector<uint64_t> m_vecSourceCuts;
};

// One run of the root's content, as the content's reader sees it: the run begins at a cut (a "<" that
// looks like a child's start tag), and is valid when the run before it ended at that cut in the
// state between two children of the root. It ends at the first token of the root's content that
// begins at a later cut.
struct SReadRun {
    // Thrown out of the content's reader once the run is given up on.
    class CGivenUp {};

    // A token at this offset or later is looked at by Reached: the next cut, or any offset before
    // it while that cut is not known yet.
    uint64_t nStopAt = UINT64_MAX;
    // The cuts, the first the content's start; the index of the next one ahead.
    CReadCuts* pCuts = nullptr;
    size_t nNextCut = 0;
    // The cut the run ended at, or SIZE_MAX when it went on to the root's end or the input's; its
    // offset.
    size_t nJoinedCut = SIZE_MAX;
    uint64_t nJoinedAt = UINT64_MAX;
    std::atomic<bool> bGivenUp{false};
    // Set once the run is known to begin in the right state: the runs at the cuts it then reads past
    // can never be joined, and pfnPassed is told of each, with bDeep when the run was within a
    // child there (as after a stray end tag, when it may stay so to the end).
    std::atomic<bool> bValid{false};
    const std::function<void(size_t nCut, bool bDeep)>* pfnPassed = nullptr;
    // A run not known to be valid gives itself up at the first cut it reads past within a child
    // (it began inside a comment, a quoted value or a child, or met a stray end tag: it would read
    // on to the input's end), and one read aside (by the caller's thread, while the run to be
    // joined next is read elsewhere, which bAside marks) at the first cut it reads past at all, so
    // that it never holds up the join for longer than a run. Either would only have been needed
    // as the run that reads on where the split failed, and a run joined after all is read again.
    bool bAside = false;
    // Called once, at the first call of Reached (nStopAt may stand before the first cut for it).
    const std::function<void()>* pfnUnderWay = nullptr;

    bool IsGivenUp() const { return bGivenUp.load(std::memory_order_relaxed); }
    // Makes the run one to read again from its start, known to be valid, with nFirstCut ahead.
    void Restart(size_t nFirstCut);
    // A token at nOffset >= nStopAt, which is one of the root's own content when bAtRoot: true when
    // the run ends before it, as it begins at a cut; else the run goes on and nStopAt moves to the
    // next cut ahead of it.
    bool Reached(uint64_t nOffset, bool bAtRoot);
};

// The read of a root's content by several threads: the content is cut into runs near equal offsets,
// each read by a thread of its own into a stand-in for the root, as if it began between two
// children; the runs are then joined in order, each one only if the one before ended exactly where
// it begins, and from a run that did not on, its own reader, which went on past its end, has read
// the rest as one thread would. The caller's thread reads the first run straight into the root and
// links the children of the others after it, telling the child sink of each in document order.
class CParallelRead {
public:
    // Reads xmlRoot's content (its start tag taken) from pFile's position on when the input is worth
    // sharing out (single-byte code page, a file that maps or a conversion from UTF-16 whose source
    // maps, enough bytes, more than one thread); the tree, the warnings, their places and the file's
    // position after it are those of a read on one thread. False when it did not read: the caller
    // reads on one thread.
    static bool Read(CXML& xmlRoot, CXmlFile* pFile, IWarningSink* pSink, IChildSink* pChildren);

    // What the last read that was shared out did: how many runs it cut the content into, and how
    // many of them were taken (the first included); the others were read past by an earlier run.
    struct SReport {
        size_t nRuns = 0;
        size_t nTaken = 0;
        size_t nReads = 0;  // how many reads have been shared out so far
    };
    static SReport GetLastReport();

    // The settings every later read follows.
    static SParallelSettings GetSettings();
    static void SetSettings(const SParallelSettings& settings);
};
