#include "reader/parallel_read.h"

#include "fileio/converting_file.h"
#include "fileio/place_counter.h"
#include "fileio/utf16.h"
#include "fileio/xml_file.h"
#include "model/xml.h"
#include "platform/block_pool.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/on_threads.h"
#include "reader/tag_name.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The place of a byte given by its place counted from an earlier byte, whose own place is placeFrom.
SPlace PlaceAfter(const SPlace& placeFrom, const SPlace& place)
{
    if (place.nLine == 0 || placeFrom.nLine == 0)
        return place;
    if (place.nLine == 1)
        return {placeFrom.nLine, placeFrom.nColumn + place.nColumn - 1};
    return {placeFrom.nLine + place.nLine - 1, place.nColumn};
}

// Where a run's bytes from n on begin to be given back once it is over: the start of the block
// of the file's cache that byte n lies in, or of the bytes, whichever is later. A cache may hold a
// file in blocks of up to 2 MiB, and a touch of any of a block's bytes (a run reading its first
// bytes, or counting lines back to a place) may map the whole block again, bytes given back
// before it included.
const char* MappedBlockStart(std::string_view strBytes, size_t n)
{
    constexpr uintptr_t nBlock = uintptr_t(2) << 20;
    const uintptr_t nAt = reinterpret_cast<uintptr_t>(strBytes.data() + n) & ~(nBlock - 1);
    return nAt > reinterpret_cast<uintptr_t>(strBytes.data()) ? reinterpret_cast<const char*>(nAt) : strBytes.data();
}

// The bytes of a mapped input seen as a file of their own, from one run's start on: the same
// offsets and places (counted from the run's start) as the input, handed out a window at a time, so
// that a run reads as through a file's buffer. What a run has left behind is given back to the
// system now and then.
class CViewFile final : public CXmlFile {
public:
    // strBytes: the input's bytes from nBase on; the view starts at nStart.
    CViewFile(CXmlFile* pSource, std::string_view strBytes, uint64_t nBase, uint64_t nStart, size_t nWindow)
        : m_pSource(pSource), m_strBytes(strBytes), m_nBase(nBase), m_nPos(static_cast<size_t>(nStart - nBase)),
          m_nFirst(m_nPos), m_nReleased(m_nPos), m_nWindow(std::max<size_t>(nWindow, 1))
    {
        m_places.Restart(nStart);
    }

    // At each look at the bytes, *pnRead learns how many the view has moved past, and pfnLooked
    // (when given) is called, before the bytes are handed out; it may throw.
    void Hear(std::atomic<uint64_t>* pnRead, const std::function<void()>* pfnLooked)
    {
        m_pnRead = pnRead;
        m_pfnLooked = pfnLooked;
    }

    // Once pRun, read on the thread that reads from the source, is known to be valid and to meet no
    // cut ahead, it reads the rest alone: from the next look at the bytes on, the view reads
    // through the source's own buffer, as the read on one thread does, not the mapped bytes.
    void HandOver(const SReadRun* pRun) { m_pHandOver = pRun; }

    std::string_view Peek(size_t nMin) override
    {
        if (m_bHandedOver)
            return m_pSource->Peek(nMin);
        if (m_pnRead)
            m_pnRead->store(m_nPos > m_nFirst ? m_nPos - m_nFirst : 0, std::memory_order_relaxed);
        if (m_pfnLooked)
            (*m_pfnLooked)();
        m_places.CountTo(m_strBytes.data(), m_nBase, m_nBase + m_nPos);
        if (m_pHandOver && m_pHandOver->nStopAt == UINT64_MAX && m_pHandOver->bValid.load(std::memory_order_relaxed)) {
            Release();
            m_nHandedOverAt = m_nBase + m_nPos;
            m_placeHandedOver = m_places.PlaceOf(m_strBytes.data(), m_nBase, m_nHandedOverAt);
            m_bHandedOver = true;
            m_pSource->Seek(m_nHandedOverAt);  // its places count from here
            return m_pSource->Peek(nMin);
        }
        if (m_nPos - m_nReleased >= s_nReleaseStep)
            Release();
        const size_t nEnd = std::min(m_strBytes.size(), std::max(m_nPos + nMin, (m_nPos / m_nWindow + 1) * m_nWindow));
        return m_strBytes.substr(m_nPos, nEnd - std::min(nEnd, m_nPos));
    }
    void Skip(size_t nCount) override
    {
        if (m_bHandedOver)
            m_pSource->Skip(nCount);
        else
            m_nPos += nCount;
    }
    void Write(const void*, size_t) override { throw CFileError("input", std::strerror(EBADF)); }
    uint64_t GetPosition() const override { return m_bHandedOver ? m_pSource->GetPosition() : m_nBase + m_nPos; }
    void Seek(uint64_t nOffset) override
    {
        if (m_bHandedOver) {
            // Places count from here in the source: the view counts them again itself.
            m_bHandedOver = false;
            m_pHandOver = nullptr;
        }
        m_nPos = static_cast<size_t>(nOffset - m_nBase);
        m_places.Restart(nOffset);
    }
    void Truncate() override { throw CFileError("input", std::strerror(EBADF)); }
    void Close() override {}
    SPlace GetPlace(uint64_t nOffset) override
    {
        if (m_bHandedOver && nOffset >= m_nHandedOverAt)
            return PlaceAfter(m_placeHandedOver, m_pSource->GetPlace(nOffset));
        return m_places.PlaceOf(m_strBytes.data(), m_nBase, nOffset);
    }
    void HoldPlace(uint64_t nOffset) override
    {
        if (m_bHandedOver && nOffset >= m_nHandedOverAt)
            m_pSource->HoldPlace(nOffset);
        else
            m_places.Hold(nOffset);
    }
    // Gives back the bytes before the position, which the reader is done with.
    void Release()
    {
        m_pSource->ReleaseMapped(m_strBytes.data() + m_nReleased, m_strBytes.data() + m_nPos);
        m_nReleased = m_nPos;
    }
    // Once the run is over: gives back all it read, and the rest of the block of the file's cache
    // that its start lies in, which the system may have mapped again since (see
    // MappedBlockStart).
    void ReleaseRun()
    {
        m_pSource->ReleaseMapped(MappedBlockStart(m_strBytes, m_nFirst), m_strBytes.data() + m_nPos);
        m_nReleased = m_nPos;
    }

private:
    static constexpr size_t s_nReleaseStep = size_t(1) << 20;

    CXmlFile* m_pSource;
    std::string_view m_strBytes;
    uint64_t m_nBase;
    size_t m_nPos;
    size_t m_nFirst;     // where the view started
    size_t m_nReleased;  // the bytes before it are given back
    size_t m_nWindow;
    CPlaceCounter m_places;
    std::atomic<uint64_t>* m_pnRead = nullptr;
    const std::function<void()>* m_pfnLooked = nullptr;
    const SReadRun* m_pHandOver = nullptr;
    bool m_bHandedOver = false;
    uint64_t m_nHandedOverAt = 0;
    SPlace m_placeHandedOver;  // the place of m_nHandedOverAt, counted as the view counts
};

// Bytes of a file's mapping seen as a file, from a given offset on. Where the file can, they are
// copied from it a block at a time instead of read through the mapping: a UTF-16 source is converted
// once and not looked at again, and mapping it in on many threads at once costs more than the copy,
// since each fault and each give-back takes the process's page-table lock (and, with the file's
// cache in large folios, a give-back splits a huge mapping and interrupts every other thread).
class CSpanFile final : public CXmlFile {
public:
    CSpanFile(CXmlFile* pSource, std::string_view strBytes, size_t nPos)
        : m_pSource(pSource), m_strBytes(strBytes), m_nPos(nPos), m_nBlockStart(nPos)
    {
    }
    // Whether the bytes are copied, so that the mapping is not touched.
    bool Copies() const { return m_bCopies; }

    std::string_view Peek(size_t nMin) override
    {
        const size_t nPos = std::min(m_nPos, m_strBytes.size());
        if (!m_bCopies)
            return m_strBytes.substr(nPos);
        if (nPos < m_nBlockStart || (nPos + nMin > BlockEnd() && BlockEnd() < m_strBytes.size())) {
            const size_t nCount = std::min(m_strBytes.size() - nPos, std::max(nMin, s_nBlockSize));
            m_vecBlock.resize(nCount);
            m_nBlockStart = nPos;
            if (!m_pSource->CopyMapped(m_strBytes.data() + nPos, nCount, m_vecBlock.data())) {
                m_bCopies = false;
                return m_strBytes.substr(nPos);
            }
        }
        return std::string_view(m_vecBlock.data() + (nPos - m_nBlockStart), BlockEnd() - nPos);
    }
    void Skip(size_t nCount) override { m_nPos += nCount; }
    void Write(const void*, size_t) override { throw CFileError("input", std::strerror(EBADF)); }
    uint64_t GetPosition() const override { return m_nPos; }
    void Seek(uint64_t nOffset) override { m_nPos = static_cast<size_t>(nOffset); }
    void Truncate() override { throw CFileError("input", std::strerror(EBADF)); }
    void Close() override {}

private:
    static constexpr size_t s_nBlockSize = 64 * 1024;

    size_t BlockEnd() const { return m_nBlockStart + m_vecBlock.size(); }

    CXmlFile* m_pSource;
    std::string_view m_strBytes;
    size_t m_nPos;
    size_t m_nBlockStart;  // where the copied block begins in m_strBytes
    std::vector<char> m_vecBlock;
    bool m_bCopies = true;
};

// The UTF-16 source of converted content seen as the converted file, from one run's start on: the
// run converts the source itself, into a buffer of its own, as the file would, with the same
// offsets and places (counted from the run's start). What it has converted of the source, when it
// reads the source through the mapping, is given back to the system now and then.
class CWideViewFile final : public CXmlFile {
public:
    // strWide: the source's bytes of the content, to their end; the view starts at their byte
    // nSourceStart, which is converted to nStart. pFile is given back what the view has converted.
    CWideViewFile(CXmlFile* pFile, std::string_view strWide, bool bBigEndian, uint64_t nSourceStart, uint64_t nStart)
        : m_pFile(pFile), m_strWide(strWide), m_span(pFile, strWide, static_cast<size_t>(nSourceStart)),
          m_converted(&m_span, Encoding(bBigEndian), "input", s_nBufferSize), m_nStart(nStart),
          m_nFirst(static_cast<size_t>(nSourceStart)), m_nReleased(m_nFirst)
    {
    }

    void Hear(std::atomic<uint64_t>* pnRead, const std::function<void()>* pfnLooked)
    {
        m_pnRead = pnRead;
        m_pfnLooked = pfnLooked;
    }
    // Converted content is read through the run's own buffer to the end.
    void HandOver(const SReadRun*) {}

    std::string_view Peek(size_t nMin) override
    {
        if (m_pnRead)
            m_pnRead->store(m_converted.GetPosition(), std::memory_order_relaxed);
        if (m_pfnLooked)
            (*m_pfnLooked)();
        const std::string_view str = m_converted.Peek(nMin);
        if (!m_span.Copies() && m_span.GetPosition() - m_nReleased >= s_nReleaseStep)
            Release();
        return str;
    }
    void Skip(size_t nCount) override { m_converted.Skip(nCount); }
    void Write(const void*, size_t) override { throw CFileError("input", std::strerror(EBADF)); }
    uint64_t GetPosition() const override { return m_nStart + m_converted.GetPosition(); }
    void Seek(uint64_t nOffset) override { m_converted.Seek(nOffset - m_nStart); }
    void Truncate() override { throw CFileError("input", std::strerror(EBADF)); }
    void Close() override {}
    SPlace GetPlace(uint64_t nOffset) override { return m_converted.GetPlace(nOffset - m_nStart); }
    void HoldPlace(uint64_t nOffset) override { m_converted.HoldPlace(nOffset - m_nStart); }
    // Once the run is over: gives back all the source's bytes it converted, and the rest of the
    // block of the file's cache that its start lies in (see MappedBlockStart).
    void ReleaseRun()
    {
        Release();
        m_pFile->ReleaseMapped(MappedBlockStart(m_strWide, m_nFirst), m_strWide.data() + m_nReleased);
    }
    // Gives back the source's bytes converted so far, which are in the buffer or read: whole pages,
    // so that the page the conversion stands in is given back the next time.
    void Release()
    {
        const uintptr_t nAt =
            reinterpret_cast<uintptr_t>(m_strWide.data()) + std::min<uint64_t>(m_span.GetPosition(), m_strWide.size());
        const uintptr_t nPageAt = nAt & ~(s_nPageSize - 1);
        const char* const pFrom = m_strWide.data() + m_nReleased;
        if (nPageAt > reinterpret_cast<uintptr_t>(pFrom)) {
            m_pFile->ReleaseMapped(pFrom, reinterpret_cast<const char*>(nPageAt));
            m_nReleased = static_cast<size_t>(nPageAt - reinterpret_cast<uintptr_t>(m_strWide.data()));
        }
    }

private:
    // The run's buffer is small, and what it has converted is given back soon, so that the threads
    // together hold about as much of the input as when they read mapped UTF-8.
    static constexpr size_t s_nBufferSize = 32 * 1024;
    static constexpr size_t s_nReleaseStep = 64 * 1024;
    static const uintptr_t s_nPageSize;

    static SEncoding Encoding(bool bBigEndian)
    {
        SEncoding encoding;
        encoding.nForm = SEncoding::EForm::Converted;
        encoding.strName = bBigEndian ? "UTF-16BE" : "UTF-16LE";
        encoding.nUnitSize = 2;
        return encoding;
    }

    CXmlFile* m_pFile;
    std::string_view m_strWide;
    CSpanFile m_span;
    CConvertingFile m_converted;
    uint64_t m_nStart;
    size_t m_nFirst;  // the source's byte the view started at
    size_t m_nReleased;
    std::atomic<uint64_t>* m_pnRead = nullptr;
    const std::function<void()>* m_pfnLooked = nullptr;
};

const uintptr_t CWideViewFile::s_nPageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));

// Threads kept for the life of the process and lent to each read, so that what a thread keeps from
// one read to the next (its shared names, its free blocks) serves every later read instead of
// piling up with new threads. A read that finds them all busy reads its runs itself.
class CReadThreads {
public:
    // Work that up to a number of the threads do at once: each of them calls fnWork once.
    struct SBatch {
        std::function<void()> fnWork;
        unsigned nToStart = 0;
        unsigned nRunning = 0;
    };

    static CReadThreads& Get()
    {
        static CReadThreads* s_pThreads = new CReadThreads;  // never ends: its threads never return
        return *s_pThreads;
    }

    // Lends up to batch.nToStart threads to the batch, which must not go before Finish; false when
    // no thread could be had.
    bool Start(SBatch& batch)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (m_nThreads < batch.nToStart + m_nBusy && m_nThreads < s_nMost) {
            try {
                std::thread(&CReadThreads::Serve, this).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++m_nThreads;
        }
        if (m_nThreads == 0)
            return false;
        m_vecBatches.push_back(&batch);
        m_cv.notify_all();
        return true;
    }

    // Takes back what of the batch has not started, and waits for what has.
    void Finish(SBatch& batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        batch.nToStart = 0;
        m_vecBatches.erase(std::remove(m_vecBatches.begin(), m_vecBatches.end(), &batch), m_vecBatches.end());
        m_cvDone.wait(lock, [&batch] { return batch.nRunning == 0; });
    }

private:
    static constexpr unsigned s_nMost = 256;

    void Serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return !m_vecBatches.empty(); });
            SBatch& batch = *m_vecBatches.front();
            if (--batch.nToStart == 0)
                m_vecBatches.erase(m_vecBatches.begin());
            ++batch.nRunning;
            ++m_nBusy;
            lock.unlock();
            batch.fnWork();  // which catches what it throws
            lock.lock();
            --m_nBusy;
            --batch.nRunning;
            m_cvDone.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;     // a batch waits
    std::condition_variable m_cvDone;  // a thread ended its part of a batch
    std::vector<SBatch*> m_vecBatches;
    unsigned m_nThreads = 0;
    unsigned m_nBusy = 0;
};

// Kept by a run for the caller's thread to pass on once the run is joined, places counted from the
// run's start.
class CKeptWarnings final : public IWarningSink {
public:
    void Warn(std::string_view strText, const SPlace& place) override { m_vecWarnings.emplace_back(strText, place); }
    void PassOn(IWarningSink* pSink, const SPlace& placeStart) const
    {
        for (const auto& warning : m_vecWarnings)
            pSink->Warn(warning.first, PlaceAfter(placeStart, warning.second));
    }
    void Clear() { std::vector<std::pair<std::string, SPlace>>().swap(m_vecWarnings); }

private:
    std::vector<std::pair<std::string, SPlace>> m_vecWarnings;
};

// The first run's warnings, passed on at once with their places in the input.
class CPlacedWarnings final : public IWarningSink {
public:
    CPlacedWarnings(IWarningSink* pSink, const SPlace& placeStart) : m_pSink(pSink), m_placeStart(placeStart) {}
    void Warn(std::string_view strText, const SPlace& place) override
    {
        m_pSink->Warn(strText, PlaceAfter(m_placeStart, place));
    }

private:
    IWarningSink* m_pSink;
    SPlace m_placeStart;
};

SParallelSettings InitialSettings()
{
    SParallelSettings settings;
    settings.nThreads = on_threads::AskedThreads();
    return settings;
}

std::mutex g_mutexSettings;
SParallelSettings g_settings = InitialSettings();
CParallelRead::SReport g_report;

// A byte that may begin an element's name right after "<".
bool MayBeginName(char c)
{
    return c != '/' && c != '!' && c != '?' && c != '<' && c != '>' && !IsBlank(c);
}

constexpr uint64_t s_nRunsPerThread = 4;
// Runs are no longer than this, and a thread starts a run only a few runs for each thread ahead of
// the last one joined: the tree read ahead of the join, which the write-along has not reached,
// stays the same size however long the document. When the child sink deletes the children it has
// written, the runs ahead also come to no more than about s_nMostAheadBytes, or a share of the
// content when that is less, so that the tree stays the same size however many threads read it,
// and a small document is not read whole before its first children are written: the writer, one
// thread, sets the pace once a few threads read, and trees read further ahead would only wait
// for it. A tree that is kept whole costs no more for being read ahead.
constexpr uint64_t s_nMostRunBytes = 2 * 1024 * 1024;
constexpr size_t s_nRunsAheadPerThread = 2;
constexpr uint64_t s_nMostAheadBytes = 16 * 1024 * 1024;
constexpr uint64_t s_nAheadShare = 4;
// How far the first run reads before the other threads start.
constexpr uint64_t s_nUnderWay = 256 * 1024;
// A file that reports its progress hears of it each time the runs together have read about this
// many more bytes, as often as a file read through its buffer reports its fills.
constexpr uint64_t s_nProgressStep = uint64_t(1) << 20;
// How long this thread waits for a run at a time, when progress is to be reported meanwhile.
constexpr std::chrono::milliseconds s_waitStep(1);

// One run: its reader's state and what it read, which the caller's thread takes once it knows
// whether the run is valid.
struct SRun {
    SReadRun run;
    CXML xmlRoot;  // the stand-in for the root: its children and its text
    CKeptWarnings warnings;
    // Once read: the children of the stand-in in their order, each already naming the root as its
    // parent, so that the join links them without a walk through memory another thread wrote.
    std::vector<CXML*> vecChildren;
    uint64_t nBegin = 0;  // its cut
    uint64_t nWideBegin = 0;  // of content read converted: where its cut lies in the source's bytes
    // Or, when the child sink took them over on the run's thread, what it made of them.
    std::unique_ptr<IChildSink::ITaken> pTaken;
    SPlace placeJoin;  // where the run ended, counted from its start
    uint64_t nEnd = 0;  // where its reader stopped
    std::atomic<uint64_t> nRead{0};  // how many bytes its reader has moved past so far
    std::exception_ptr pError;
    bool bRead = false;  // its reader came to the run's end: neither given up nor failed
    bool bDone = false;  // under the mutex of the read
    int nVerdict = 0;   // under the mutex: 1 taken, -1 given up on
};

// What a run's reader tells of the stand-in's children, for a sink that releases children: each,
// as it is complete, is offered to the sink with the bytes the run has read through view so far,
// until it leaves one.
class CRunChildren final : public IChildSink {
public:
    CRunChildren(IChildSink* pSink, SRun& run, const CXmlFile& view)
        : m_pSink(pSink && pSink->ReleasesChildren() ? pSink : nullptr), m_run(run), m_view(view)
    {
    }
    // The sink for the run's reader, or nullptr.
    IChildSink* Get() { return m_pSink ? this : nullptr; }

    void ChildComplete(CXML*) override
    {
        if (m_pSink && !m_pSink->TakeChild(m_run.xmlRoot, m_view.GetPosition() - m_run.nBegin, &m_run.pTaken))
            m_pSink = nullptr;
    }

private:
    IChildSink* m_pSink;
    SRun& m_run;
    const CXmlFile& m_view;
};

}  // namespace

CReadCuts::CReadCuts(CXmlFile* pFile, std::string_view strContent, uint64_t nStart, uint64_t nRunBytes, size_t nBatch)
    : m_vecCuts{nStart}, m_pFile(pFile), m_strContent(strContent), m_nStart(nStart),
      m_nRunBytes(std::max<uint64_t>(nRunBytes, 1)), m_nBatch(std::max<size_t>(nBatch, 1)),
      m_nMost(static_cast<size_t>(1 + strContent.size() / m_nRunBytes)), m_nAt(m_nRunBytes)
{
}

CReadCuts::CReadCuts(CXmlFile* pFile, std::string_view strWide, bool bBigEndian, uint64_t nStart, uint64_t nRunBytes,
                     size_t nBatch)
    : CReadCuts(pFile, strWide, nStart, (std::max<uint64_t>(nRunBytes, 2) + 1) & ~uint64_t(1), nBatch)
{
    m_bWide = true;
    m_bBigEndian = bBigEndian;
    m_vecSourceCuts.assign(m_nMost + 1, 0);
}

CReadCuts::CReadCuts(std::vector<uint64_t> vecCuts)
    : m_vecCuts(std::move(vecCuts)), m_bDone(true), m_nMost(m_vecCuts.size())
{
}

uint64_t CReadCuts::Get(size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cuts in UTF-16 are found one at a time, as each costs a count of the conversion since the
    // last: a batch would hold up every thread that waits for the lock.
    if (n >= m_vecCuts.size() && !m_bDone)
        FindMore(m_bWide ? n : n + m_nBatch);
    return n < m_vecCuts.size() ? m_vecCuts[n] : UINT64_MAX;
}

size_t CReadCuts::Stop(size_t nKeep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDone = true;
    if (nKeep < m_vecCuts.size())
        m_vecCuts.resize(nKeep);
    return m_vecCuts.size();
}

bool CReadCuts::MayGrow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_bDone;
}

bool CReadCuts::IsCut(size_t n) const
{
    const size_t nAfter = n + m_strBefore.size();
    if (nAfter >= m_strContent.size())
        return false;
    const char c = m_strContent[nAfter];
    return m_strBefore.size() > m_nLessAt + 1 ? IsNameEnd(c) || c == '>' || c == '/' : MayBeginName(c);
}

bool CReadCuts::TakePattern(std::string_view strContent)
{
    // A cut looks like the first child: it stands, as the first child does, after a line break and
    // its indentation, and has the first child's name when that has one (children of the root are
    // mostly alike).
    m_bPattern = true;
    m_strBefore = "<";
    const size_t nFirst = strContent.find('<');
    if (nFirst == std::string_view::npos)
        return false;
    size_t nLine = nFirst;
    while (nLine > 0 && IsBlank(strContent[nLine - 1]) && strContent[nLine - 1] != '\n')
        --nLine;
    if (nLine > 0 && strContent[nLine - 1] == '\n')
        m_strBefore = "\n" + std::string(strContent.substr(nLine, nFirst - nLine)) + "<";
    size_t nNameEnd = nFirst + 1;
    if (nNameEnd < strContent.size() && MayBeginName(strContent[nNameEnd]))
        while (nNameEnd < strContent.size() && !IsNameEnd(strContent[nNameEnd]) && strContent[nNameEnd] != '>' &&
               strContent[nNameEnd] != '/' && strContent[nNameEnd] != '<')
            ++nNameEnd;
    m_nLessAt = m_strBefore.size() - 1;
    m_strBefore += strContent.substr(nFirst + 1, nNameEnd - nFirst - 1);
    return true;
}

void CReadCuts::FindMore(size_t nWanted)
{
    if (m_bWide) {
        FindMoreWide(nWanted);
        return;
    }
    if (!m_bPattern && !TakePattern(m_strContent)) {
        m_bDone = true;
        return;
    }
    // A content with no such place near a multiple is cut less often. Each byte is searched once:
    // m_nSearched is where the last search that found nothing ended.
    const size_t nSearch = static_cast<size_t>(std::max<uint64_t>(m_nRunBytes, 64 * 1024));
    for (; m_vecCuts.size() <= nWanted; m_nAt += m_nRunBytes) {
        if (m_nAt >= m_strContent.size()) {
            m_bDone = true;
            return;
        }
        const size_t nFrom = std::max(
            {static_cast<size_t>(m_nAt), static_cast<size_t>(m_vecCuts.back() - m_nStart + 1), m_nSearched});
        const size_t nTo = std::min(m_strContent.size(), nFrom + nSearch);
        if (nFrom >= nTo)
            continue;
        const std::string_view strArea = m_strContent.substr(0, nTo);
        bool bFound = false;
        for (size_t n = strArea.find(m_strBefore, nFrom); n != std::string_view::npos;
             n = strArea.find(m_strBefore, n + 1)) {
            if (IsCut(n)) {
                m_vecCuts.push_back(m_nStart + n + m_nLessAt);
                if (m_fnFound)
                    m_fnFound(m_vecCuts.size() - 1, m_vecCuts.back());
                bFound = true;
                break;
            }
        }
        EndLook(nFrom, nTo, bFound, m_strBefore.size());
    }
}

void CReadCuts::EndLook(size_t nFrom, size_t nTo, bool bFound, size_t nPattern)
{
    if (!bFound)
        m_nSearched = nTo >= nPattern ? nTo - nPattern + 1 : 0;
    // The system maps a little of the input around each place looked at (64 KiB here): it is
    // given back at once, so that a long search costs no memory. The runs map it again as they
    // read it, and give it back behind them.
    constexpr size_t nMappedAround = 64 * 1024;
    m_pFile->ReleaseMapped(m_strContent.data() + (nFrom > nMappedAround ? nFrom - nMappedAround : 0),
                           m_strContent.data() + std::min(m_strContent.size(), nTo + nMappedAround));
}

bool CReadCuts::IsWideCut(size_t n) const
{
    const size_t nAfter = n + m_strWideBefore.size();
    if (nAfter + 2 > m_strContent.size())
        return false;
    const char c = static_cast<char>(utf16::FirstUtf8Byte(m_bBigEndian, m_strContent.data() + nAfter,
                                                          m_strContent.data() + m_strContent.size()));
    return m_strBefore.size() > m_nLessAt + 1 ? IsNameEnd(c) || c == '>' || c == '/' : MayBeginName(c);
}

void CReadCuts::FindMoreWide(size_t nWanted)
{
    if (!m_bPattern) {
        // The pattern from the converted start of the content, in its UTF-16 form when it is all
        // in the ASCII range (a name beyond it is not looked for: the content is not cut).
        utf16::SPosition at;
        std::string strHead;
        utf16::Advance(m_bBigEndian, m_strContent, at, UINT64_MAX, 64 * 1024, &strHead);
        if (!TakePattern(strHead) || std::any_of(m_strBefore.begin(), m_strBefore.end(),
                                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            m_bDone = true;
            return;
        }
        for (const char c : m_strBefore) {
            m_strWideBefore += m_bBigEndian ? '\0' : c;
            m_strWideBefore += m_bBigEndian ? c : '\0';
        }
    }
    const size_t nSearch = static_cast<size_t>(std::max<uint64_t>(m_nRunBytes, 128 * 1024));
    for (; m_vecCuts.size() <= nWanted; m_nAt += m_nRunBytes) {
        if (m_nAt >= m_strContent.size() || m_vecCuts.size() > m_nMost) {
            m_bDone = true;
            return;
        }
        const size_t nLast = static_cast<size_t>(m_vecSourceCuts[m_vecCuts.size() - 1]);
        const size_t nFrom = std::max({static_cast<size_t>(m_nAt), nLast + 2, m_nSearched});
        const size_t nTo = std::min(m_strContent.size(), nFrom + nSearch);
        if (nFrom >= nTo)
            continue;
        const std::string_view strArea = m_strContent.substr(0, nTo);
        bool bFound = false;
        for (size_t n = strArea.find(m_strWideBefore, nFrom); n != std::string_view::npos;
             n = strArea.find(m_strWideBefore, n + 1)) {
            if (n % 2 == 0 && IsWideCut(n)) {
                // Its converted offset: the content converted from the last cut up to it.
                const size_t nCut = n + 2 * m_nLessAt;
                utf16::SPosition at{nLast, m_vecCuts.back() - m_nStart};
                utf16::Advance(m_bBigEndian, m_strContent, at, nCut, UINT64_MAX);
                m_pFile->ReleaseMapped(m_strContent.data() + nLast, m_strContent.data() + nCut);
                m_vecSourceCuts[m_vecCuts.size()] = nCut;
                m_vecCuts.push_back(m_nStart + at.nConverted);
                if (m_fnFound)
                    m_fnFound(m_vecCuts.size() - 1, m_vecCuts.back());
                bFound = true;
                break;
            }
        }
        EndLook(nFrom, nTo, bFound, m_strWideBefore.size());
    }
}

void SReadRun::Restart(size_t nFirstCut)
{
    nNextCut = nFirstCut;
    nStopAt = pCuts->Get(nNextCut);
    nJoinedCut = SIZE_MAX;
    nJoinedAt = UINT64_MAX;
    bGivenUp = false;
    bValid = true;
    bAside = false;
}

bool SReadRun::Reached(uint64_t nOffset, bool bAtRoot)
{
    if (pfnUnderWay) {
        const std::function<void()>* pfn = pfnUnderWay;
        pfnUnderWay = nullptr;
        (*pfn)();
    }
    auto Pass = [this, bAtRoot]() {
        const bool bKnownValid = bValid.load(std::memory_order_relaxed);
        if (!bKnownValid && (bAside || !bAtRoot))
            throw CGivenUp();
        if (pfnPassed && bKnownValid)
            (*pfnPassed)(nNextCut, !bAtRoot);
        ++nNextCut;
    };
    uint64_t nCut;
    while ((nCut = pCuts->Get(nNextCut)) < nOffset)
        Pass();
    if (nCut == nOffset) {
        if (bAtRoot) {
            nJoinedCut = nNextCut;
            nJoinedAt = nCut;
            return true;
        }
        Pass();  // within a child: no run can end here
        nCut = pCuts->Get(nNextCut);
    }
    nStopAt = nCut;
    return false;
}

CParallelRead::SReport CParallelRead::GetLastReport()
{
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    return g_report;
}

SParallelSettings CParallelRead::GetSettings()
{
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    return g_settings;
}

void CParallelRead::SetSettings(const SParallelSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_mutexSettings);
    g_settings = settings;
}

bool CParallelRead::Read(CXML& xmlRoot, CXmlFile* pFile, IWarningSink* pSink, IChildSink* pChildren)
{
    // Under a double-byte code page a trail byte may look like "<", so no offset is known to begin
    // a character without reading from the start.
    if (!pFile || codepage::IsDoubleByte())
        return false;
    const SParallelSettings settings = GetSettings();
    const unsigned nThreads = settings.nThreads ? settings.nThreads : on_threads::UsableCores();
    if (nThreads < 2)
        return false;
    const uint64_t nStart = pFile->GetPosition();
    const std::string_view strContent = pFile->MapRest();
    // Content read converted from UTF-16 is read from its source's bytes, each run converting its
    // own: strWide is the content's source, its first byte converted to nStart.
    bool bBigEndian = false;
    std::string_view strWide;
    uint64_t nWideStart = 0;  // where strWide begins in the source's bytes
    if (strContent.empty()) {
        strWide = pFile->MapWide(&bBigEndian);
        if (strWide.empty())
            return false;
        utf16::SPosition at;
        utf16::Advance(bBigEndian, strWide, at, UINT64_MAX, nStart);
        pFile->ReleaseMapped(strWide.data(), strWide.data() + at.nSource);
        if (at.nConverted != nStart)
            return false;
        nWideStart = at.nSource;
        strWide = strWide.substr(static_cast<size_t>(nWideStart));
    }
    const bool bWide = !strWide.empty();
    // Of converted content, about the bytes it converts to in the ASCII range.
    const uint64_t nContentBytes = bWide ? strWide.size() / 2 : strContent.size();
    if (nContentBytes == 0 || nContentBytes < settings.nMinBytes)
        return false;
    // A few runs for each thread, so that the first ones are joined and written while the last
    // ones are still read.
    const uint64_t nRunBytes =
        settings.nRunBytes ? settings.nRunBytes
                           : std::min(s_nMostRunBytes, (nContentBytes + s_nRunsPerThread * nThreads - 1) /
                                                           (s_nRunsPerThread * nThreads));
    std::optional<CReadCuts> optCuts;
    if (bWide)
        optCuts.emplace(pFile, strWide, bBigEndian, nStart, 2 * nRunBytes, nThreads);
    else
        optCuts.emplace(pFile, strContent, nStart, nRunBytes, nThreads);
    CReadCuts& cuts = *optCuts;
    pFile->Peek();
    const SPlace placeStart = pFile->GetPlace(nStart);

    // One run for each cut, made as the cut is found (on whichever thread finds it): a run is
    // known to a thread once it knows of its cut, and nKnownRuns tells how many there are.
    std::vector<std::unique_ptr<SRun>> vecRuns(cuts.GetMost());
    std::atomic<size_t> nKnownRuns{0};
    // A valid run that reads past a cut gives up on the run there at once, which would otherwise
    // read on for nothing. One that does so within a child gives up on all later runs too, and the
    // cuts after go: the valid run reads the rest alone, as one thread would (a run that had to
    // wait for it would only be read again after it), and its pages are made beside it again.
    std::optional<block_pool::CSharedFill> sharedFill;
    const std::function<void(size_t, bool)> fnPassed = [&](size_t nCut, bool bDeep) {
        if (bDeep)
            cuts.Stop(nCut + 1);  // no run is made once the cuts stop: nKnownRuns is final
        const size_t nTo = bDeep ? nKnownRuns.load(std::memory_order_acquire) : nCut + 1;
        for (size_t n = nCut; n < nTo; ++n)
            vecRuns[n]->run.bGivenUp.store(true, std::memory_order_relaxed);
        if (bDeep && sharedFill)
            sharedFill->End();
    };
    const std::string strRootName(xmlRoot.GetNameView());
    auto MakeRun = [&](size_t n, uint64_t nBegin) {
        vecRuns[n] = std::make_unique<SRun>();
        SRun& run = *vecRuns[n];
        run.nBegin = nBegin;
        run.nWideBegin = bWide ? cuts.GetSource(n) : 0;
        run.run.pCuts = &cuts;
        run.run.pfnPassed = &fnPassed;
        run.run.nNextCut = n + 1;
        run.run.nStopAt = run.nBegin + 1;  // the next cut lies further on, if there is one
        if (n > 0)
            run.xmlRoot.SetName(strRootName);
        nKnownRuns.store(n + 1, std::memory_order_release);
    };
    MakeRun(0, nStart);
    cuts.Hear(MakeRun);

    // The other threads take the runs after the first in order and read them; then each waits for
    // the verdict on its runs: a run given up on is taken apart by the thread that read it.
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<size_t> nNextRun{1};
    size_t nAhead = s_nRunsAheadPerThread * nThreads;
    if (pChildren && pChildren->ReleasesChildren()) {
        const uint64_t nAheadBytes = std::min<uint64_t>(s_nMostAheadBytes, nContentBytes / s_nAheadShare);
        nAhead = std::max<size_t>(2, std::min<uint64_t>(nAhead, nAheadBytes / std::max<uint64_t>(nRunBytes, 1)));
    }
    // When the file reports its progress, this thread tells it how many bytes the runs have read:
    // those taken, and those not given up on (a run read past by another has its bytes read by
    // that one instead). What the report throws while this thread reads a run of the others ends
    // that run at once, and is thrown again once it has.
    const bool bProgress = pFile->HearsProgress();
    size_t nTaken = 0;         // the runs before it have their verdict
    uint64_t nTakenBytes = 0;  // the bytes of the runs taken
    uint64_t nReported = nStart;
    std::exception_ptr pStopped;
    const std::function<void()> fnProgress = [&] {
        uint64_t nRead = nTakenBytes;
        const size_t nKnown = nKnownRuns.load(std::memory_order_acquire);
        for (size_t n = nTaken; n < nKnown; ++n)
            if (!vecRuns[n]->run.IsGivenUp())
                nRead += vecRuns[n]->nRead.load(std::memory_order_relaxed);
        const uint64_t nAt = nStart + std::min<uint64_t>(nRead, nContentBytes);
        if (nAt >= nReported + s_nProgressStep) {
            nReported = nAt;
            pFile->MappedProgress(nAt);
        }
    };
    const std::function<void()> fnProgressInRun = [&] {
        try {
            fnProgress();
        } catch (...) {
            pStopped = std::current_exception();
            throw SReadRun::CGivenUp();
        }
    };
    // Reads run n, or does nothing once it is given up on; bHere: on this thread.
    auto ReadRun = [&](size_t n, bool bHere) {
        SRun& run = *vecRuns[n];
        try {
            auto Read = [&](auto& view) {
                view.Hear(&run.nRead, bHere && bProgress ? &fnProgressInRun : nullptr);
                if (bHere)
                    view.HandOver(&run.run);
                // A sink that releases children may take each over as soon as it is read, while it
                // is at hand in this thread's caches; else it may take them all once the run is
                // read. Either way their blocks then serve this thread's next children.
                CRunChildren runChildren(pChildren, run, view);
                run.xmlRoot.ParseContent(&view, &run.warnings, runChildren.Get(), &run.run);
                if (pChildren && !run.pTaken && !run.run.IsGivenUp())
                    run.pTaken = pChildren->TakeChildren(run.xmlRoot, view.GetPosition() - run.nBegin);
                run.vecChildren.clear();
                run.vecChildren.reserve(run.xmlRoot.m_nChildCount);
                for (CXML* pChild = run.xmlRoot.m_listChildren.GetHead(); pChild;
                     pChild = run.xmlRoot.m_listChildren.GetNext(pChild)) {
                    pChild->m_pParent = &xmlRoot;  // taken apart with the stand-in, it is unlinked first
                    run.vecChildren.push_back(pChild);
                }
                run.bRead = true;
                run.nEnd = view.GetPosition();
                run.nRead.store(run.nEnd - run.nBegin, std::memory_order_relaxed);
                if (run.run.nJoinedCut != SIZE_MAX)
                    run.placeJoin = view.GetPlace(run.run.nJoinedAt);
                view.ReleaseRun();
            };
            if (!run.run.IsGivenUp() && bWide) {
                CWideViewFile view(pFile, strWide, bBigEndian, run.nWideBegin, run.nBegin);
                Read(view);
            } else if (!run.run.IsGivenUp()) {
                CViewFile view(pFile, strContent, nStart, run.nBegin, settings.nWindow);
                Read(view);
            }
        } catch (const SReadRun::CGivenUp&) {
            // What it read can never be joined (a run joined after all is read again): taken
            // apart at once, its blocks serve this thread's next run. The caller's thread leaves
            // that for later, when the join no longer waits for it.
            if (!run.run.bAside) {
                run.xmlRoot.Clear();
                run.pTaken.reset();
                run.warnings.Clear();
            }
        } catch (...) {
            run.pError = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        run.bDone = true;
        cv.notify_all();
    };
    auto Work = [&]() {
        std::vector<size_t> vecMine;
        for (size_t n; cuts.Get(n = nNextRun.fetch_add(1)) != UINT64_MAX;) {
            if (n >= nAhead) {
                // Once the run nAhead before it has its verdict (all have, once the read ends).
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return vecRuns[n - nAhead]->nVerdict != 0; });
            }
            ReadRun(n, false);
            vecMine.push_back(n);
        }
        // Once every run is taken: those given up on are taken apart here, beside the rest.
        for (const size_t n : vecMine) {
            SRun& run = *vecRuns[n];
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&run] { return run.nVerdict != 0; });
            }
            if (run.nVerdict < 0) {
                run.xmlRoot.Clear();
                run.pTaken.reset();
                run.warnings.Clear();
            }
        }
    };
    // A few threads are outpaced by none: the region's helper makes their pages beside them. More
    // would wait for it, so each makes its own.
    if (nThreads >= 4)
        sharedFill.emplace();
    CReadThreads::SBatch batch;
    batch.fnWork = Work;
    CReadThreads& threads = CReadThreads::Get();
    // The threads start once the first run is well under way: an element of a few lines, as when
    // the wanted element is one record of many, is read before they would have begun, and before
    // any cut is looked for. Without them, this thread reads every run.
    const std::function<void()> fnUnderWay = [&] {
        // The first cuts, as many as there are threads, unless the content has fewer.
        cuts.Get(1);
        const size_t nRuns = nKnownRuns.load(std::memory_order_acquire);
        if (nRuns < 2) {
            if (sharedFill)
                sharedFill->End();
            return;
        }
        batch.nToStart =
            static_cast<unsigned>(cuts.MayGrow() ? nThreads - 1 : std::min<size_t>(nThreads - 1, nRuns - 1));
        threads.Start(batch);
    };
    auto Verdict = [&](size_t nFrom, size_t nTo, int nVerdict) {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t n = nFrom; n < nTo; ++n) {
            if (vecRuns[n]->nVerdict == 0)
                vecRuns[n]->nVerdict = nVerdict;
            vecRuns[n]->run.bGivenUp = true;
        }
        cv.notify_all();
    };
    // However the read ends, every run gets its verdict and every thread is done with it before
    // the runs go.
    struct SJoin {
        CReadThreads& threads;
        CReadThreads::SBatch& batch;
        std::function<void()> fnGiveUp;
        ~SJoin()
        {
            fnGiveUp();
            threads.Finish(batch);
        }
    } join{threads, batch, [&] {
               cuts.Stop();
               Verdict(0, nKnownRuns.load(std::memory_order_acquire), -1);
           }};

    // The first run, into the root itself, its children handed on as they are complete.
    SRun& first = *vecRuns[0];
    first.run.bValid = true;
    first.run.pfnUnderWay = &fnUnderWay;
    first.run.nStopAt = nStart + std::min(nRunBytes, s_nUnderWay);  // no later than the next cut
    auto ReadFirst = [&](auto& view) {
        view.Hear(&first.nRead, bProgress ? &fnProgress : nullptr);
        view.HandOver(&first.run);
        CPlacedWarnings placed(pSink, placeStart);
        xmlRoot.ParseContent(&view, pSink ? &placed : nullptr, pChildren, &first.run);
        first.nEnd = view.GetPosition();
        if (first.run.nJoinedCut != SIZE_MAX)
            first.placeJoin = view.GetPlace(first.run.nJoinedAt);
        view.Release();
    };
    if (bWide) {
        CWideViewFile view(pFile, strWide, bBigEndian, 0, nStart);
        ReadFirst(view);
    } else {
        CViewFile view(pFile, strContent, nStart, nStart, settings.nWindow);
        ReadFirst(view);
    }
    Verdict(0, 1, 1);
    nTakenBytes = first.nEnd - nStart;
    nTaken = 1;
    uint64_t nEnd = first.nEnd;
    const SRun* pLast = &first;  // the last run taken
    size_t nRun = first.run.nJoinedCut;
    SPlace placeRun = PlaceAfter(placeStart, first.placeJoin);
    std::vector<size_t> vecOwn;  // the runs after the first that this thread read
    SReport report{0, 1, 0};
    while (nRun != SIZE_MAX) {
        ++report.nTaken;
        Verdict(nTaken, nRun, -1);  // passed over: the run that was valid went on past them
        SRun& run = *vecRuns[nRun];
        run.run.bValid = true;
        // While the run is being read, this thread reads one that nobody has taken yet.
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (run.bDone)
                    break;
            }
            // Not one further ahead than the other threads may go.
            size_t nOther = nNextRun.load();
            const size_t nBound = nRun + nAhead;
            while (nOther < nBound && !nNextRun.compare_exchange_weak(nOther, nOther + 1)) {
            }
            if (nOther >= nBound || cuts.Get(nOther) == UINT64_MAX) {
                std::unique_lock<std::mutex> lock(mutex);
                if (!bProgress) {
                    cv.wait(lock, [&run] { return run.bDone; });
                    break;
                }
                while (!cv.wait_for(lock, s_waitStep, [&run] { return run.bDone; })) {
                    lock.unlock();
                    fnProgress();
                    lock.lock();
                }
                break;
            }
            vecRuns[nOther]->run.bAside = true;
            ReadRun(nOther, true);
            vecOwn.push_back(nOther);
            if (pStopped)
                std::rethrow_exception(pStopped);
        }
        if (!run.bRead && !run.pError) {
            // Given up on while it was read, after a run that went past its start within a child:
            // that run came back to it between two children after all, so it is read again.
            run.xmlRoot.Clear();
            run.pTaken.reset();
            run.warnings.Clear();
            run.nRead.store(0, std::memory_order_relaxed);
            run.run.Restart(nRun + 1);
            ReadRun(nRun, true);
            if (pStopped)
                std::rethrow_exception(pStopped);
        }
        if (run.pError)
            std::rethrow_exception(run.pError);
        if (pSink)
            run.warnings.PassOn(pSink, placeRun);
        xmlRoot.m_strText += std::string_view(run.xmlRoot.m_strText);
        // The run's children go under the root at once; the sink hears of each in turn.
        xmlRoot.m_listChildren.AppendAll(run.xmlRoot.m_listChildren);
        xmlRoot.m_nChildCount += static_cast<uint32_t>(run.vecChildren.size());
        run.xmlRoot.m_nChildCount = 0;
        run.xmlRoot.m_posChild = nullptr;
        if (pChildren) {
            // Children taken and left in the stand-in are both written, where the sink takes
            // them over to release them; a sink that keeps them has those it took in the
            // stand-in too.
            const bool bTaken = run.pTaken != nullptr;
            if (bTaken)
                pChildren->ChildrenComplete(std::move(run.pTaken));
            if (!bTaken || pChildren->ReleasesChildren())
                for (CXML* pChild : run.vecChildren)
                    pChildren->ChildComplete(pChild);
        }
        std::vector<CXML*>().swap(run.vecChildren);
        if (run.xmlRoot.m_bEndOfFile)
            xmlRoot.m_bEndOfFile = 1;
        nEnd = run.nEnd;
        pLast = &run;
        Verdict(nRun, nRun + 1, 1);
        nTakenBytes += run.nEnd - run.nBegin;
        nTaken = nRun + 1;
        if (bProgress)
            fnProgress();
        const size_t nNext = run.run.nJoinedCut;
        if (nNext != SIZE_MAX)
            placeRun = PlaceAfter(placeRun, run.placeJoin);
        nRun = nNext;
    }
    cuts.Stop();
    report.nRuns = nKnownRuns.load(std::memory_order_acquire);
    xmlRoot.FinishOwnText();
    if (bWide) {
        // Where the end lies in the source: converted again from the last run's start.
        utf16::SPosition at{pLast->nWideBegin, pLast->nBegin - nStart};
        utf16::Advance(bBigEndian, strWide, at, UINT64_MAX, nEnd - nStart);
        pFile->ReleaseMapped(strWide.data() + pLast->nWideBegin, strWide.data() + at.nSource);
        pFile->SeekWide(nEnd, nWideStart + at.nSource);
    } else {
        pFile->Seek(nEnd);
    }
    if (bProgress)
        pFile->MappedProgress(nStart + nContentBytes);
    for (const size_t n : vecOwn) {
        if (vecRuns[n]->nVerdict <= 0) {
            vecRuns[n]->xmlRoot.Clear();
            vecRuns[n]->pTaken.reset();
            vecRuns[n]->warnings.Clear();
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_mutexSettings);
        report.nReads = g_report.nReads + 1;
        g_report = report;
    }
    return true;
}
