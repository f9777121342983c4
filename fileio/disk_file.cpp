#include "fileio/xml_file.h"

#include "fileio/mapped_input.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads and writes go to the system in blocks of this size.
constexpr size_t g_nBlockSize = 128 * g_nReadChunkSize;
// A write of this size or more goes to the system as it is: a copy would cost more than it saves.
constexpr size_t g_nDirectSize = 8 * g_nBlockSize;

// Writes all nCount bytes at pData to nFd; 0, or the system's error.
int WriteAll(int nFd, const char* pData, size_t nCount, uint64_t* pnWritten)
{
    size_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t nWritten = ::write(nFd, pData + nDone, nCount - nDone);
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        nDone += static_cast<size_t>(nWritten);
        *pnWritten += static_cast<uint64_t>(nWritten);
    }
    return 0;
}

}  // namespace

// Output that a thread of its own hands to the system a block at a time, while the writer gathers
// the next one: copying a large output into the system's cache then costs the writer nothing. The
// first failure is kept and reported at every later call.
class CDiskFile::CWriteBehind {
public:
    explicit CWriteBehind(int nFd) : m_nFd(nFd), m_thread([this] { Run(); }) {}
    CWriteBehind(const CWriteBehind&) = delete;
    CWriteBehind& operator=(const CWriteBehind&) = delete;
    // Waits for the block being written, then ends the thread.
    ~CWriteBehind()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    // Takes strBlock to be written once the block before it is, and gives back an empty buffer in its
    // place; or leaves it and returns the error of an earlier block.
    int Hand(std::string& strBlock)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_bPending; });
        if (m_nError)
            return m_nError;
        m_strPending.swap(strBlock);
        strBlock.clear();
        m_bPending = true;
        m_cv.notify_all();
        return 0;
    }
    // Waits until every block handed over is written; 0, or the first error.
    int Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_bPending; });
        return m_nError;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_bPending || m_bStop; });
            if (!m_bPending)
                return;
            lock.unlock();
            const off_t nAt = m_bSyncRanges ? ::lseek(m_nFd, 0, SEEK_CUR) : -1;
            uint64_t nWritten = 0;
            const int nError = WriteAll(m_nFd, m_strPending.data(), m_strPending.size(), &nWritten);
            // The block starts on its way to the disk at once (where the file is one), rather than all
            // of them when the file is closed or takes another's place.
            if (!nError && nAt >= 0)
                ::sync_file_range(m_nFd, nAt, static_cast<off_t>(nWritten), SYNC_FILE_RANGE_WRITE);
            m_bSyncRanges = nAt >= 0;
            lock.lock();
            if (nError && !m_nError)
                m_nError = nError;
            m_bPending = false;
            m_cv.notify_all();
        }
    }

    const int m_nFd;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_strPending;  // the block being written
    bool m_bSyncRanges = true;  // false once the output turns out to have no positions (a pipe)
    bool m_bPending = false;
    bool m_bStop = false;
    int m_nError = 0;
    std::thread m_thread;  // last, so that it starts once the rest is made
};

// Input that threads of their own read from the system, a block each at a time, while the reader
// works through the block before: the system's copies into the buffers then cost the reader nothing,
// and go on side by side. A block goes into a buffer behind g_nAheadRoom bytes, where the bytes still
// at hand of the block before can go in front of it.
class CDiskFile::CReadAhead {
public:
    // Starts reading the blocks from nOffset on, their places counted under nCodePage.
    CReadAhead(int nFd, uint64_t nOffset, codepage::ECodePage nCodePage) : m_nFd(nFd), m_nCodePage(nCodePage)
    {
        for (SSlot& slot : m_aSlots) {
            slot.nOffset = nOffset;
            nOffset += g_nBlockSize;
        }
        m_nAsked = nOffset;
        try {
            for (size_t i = 0; i < std::size(m_aThreads); ++i)
                m_aThreads[i] = std::thread([this, i] { Run(m_aSlots[i]); });
        } catch (const std::system_error&) {
            Stop();
            throw;
        }
    }
    CReadAhead(const CReadAhead&) = delete;
    CReadAhead& operator=(const CReadAhead&) = delete;
    // Waits for the blocks being read, then ends the threads.
    ~CReadAhead() { Stop(); }

    // Waits for the block at nOffset, the next one in turn, and hands it over in strBuffer, its bytes
    // from g_nAheadRoom on; how many it has (0: the file ends before it), or the system's error as
    // -errno. *pbCounted tells whether *pCounted holds the block's count for places. When the file
    // is wanted from elsewhere (after a Seek, or a short block), the blocks from nOffset on are
    // asked for anew.
    ssize_t Take(std::string& strBuffer, uint64_t nOffset, CPlaceCounter::SCounted* pCounted, bool* pbCounted)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        SSlot& slot = m_aSlots[m_nNext];
        m_cv.wait(lock, [&slot] { return slot.bDone; });
        if (slot.nOffset != nOffset) {
            m_cv.wait(lock, [this] {
                return std::all_of(std::begin(m_aSlots), std::end(m_aSlots), [](const SSlot& s) { return s.bDone; });
            });
            for (size_t i = 0; i < std::size(m_aSlots); ++i) {
                SSlot& next = m_aSlots[(m_nNext + i) % std::size(m_aSlots)];
                next.nOffset = nOffset + i * g_nBlockSize;
                next.bDone = false;
            }
            m_nAsked = nOffset + std::size(m_aSlots) * g_nBlockSize;
            m_cv.notify_all();
            m_cv.wait(lock, [&slot] { return slot.bDone; });
        }
        strBuffer.swap(slot.strBlock);
        *pCounted = slot.counted;
        *pbCounted = slot.bCounted;
        m_nGiven = m_nNext;
        m_nNext = (m_nNext + 1) % std::size(m_aSlots);
        return slot.nResult;
    }
    // Has the block after those asked for read into strBuffer, the buffer of the block taken last.
    void GiveBack(std::string&& strBuffer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SSlot& slot = m_aSlots[m_nGiven];
        slot.strBlock = std::move(strBuffer);
        slot.nOffset = m_nAsked;
        slot.bDone = false;
        m_nAsked += g_nBlockSize;
        m_cv.notify_all();
    }

    static constexpr size_t g_nAheadRoom = 64 * 1024;

private:
    struct SSlot {
        std::string strBlock;  // the buffer being filled, then the block read
        uint64_t nOffset = 0;
        ssize_t nResult = 0;
        CPlaceCounter::SCounted counted;  // the block's count for places, where bCounted
        bool bCounted = false;
        bool bDone = false;  // false: a block is asked for
    };

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        for (std::thread& thread : m_aThreads)
            if (thread.joinable())
                thread.join();
    }

    void Run(SSlot& slot)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this, &slot] { return !slot.bDone || m_bStop; });
            if (m_bStop)
                return;
            std::string strBlock = std::move(slot.strBlock);
            const uint64_t nOffset = slot.nOffset;
            lock.unlock();
            if (strBlock.size() < g_nAheadRoom + g_nBlockSize)
                strBlock.resize(g_nAheadRoom + g_nBlockSize);
            size_t nDone = 0;
            ssize_t nResult = 0;
            while (nDone < g_nBlockSize) {
                const ssize_t nRead = ::pread(m_nFd, strBlock.data() + g_nAheadRoom + nDone, g_nBlockSize - nDone,
                                              static_cast<off_t>(nOffset + nDone));
                if (nRead < 0 && errno == EINTR)
                    continue;
                if (nRead <= 0) {
                    nResult = nRead < 0 ? -errno : 0;
                    break;
                }
                nDone += static_cast<size_t>(nRead);
            }
            // Counted here, where the bytes are at hand, rather than by the reader once it is past them.
            CPlaceCounter::SCounted counted;
            const bool bCounted = nDone > 0 && CPlaceCounter::CountApart(strBlock.data() + g_nAheadRoom,
                                                                         strBlock.data() + g_nAheadRoom + nDone,
                                                                         m_nCodePage, &counted);
            lock.lock();
            slot.strBlock = std::move(strBlock);
            slot.counted = counted;
            slot.bCounted = bCounted;
            slot.nResult = nResult < 0 ? nResult : static_cast<ssize_t>(nDone);
            slot.bDone = true;
            m_cv.notify_all();
        }
    }

    const int m_nFd;
    const codepage::ECodePage m_nCodePage;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    SSlot m_aSlots[2];
    size_t m_nNext = 0;       // the slot whose block is taken next
    size_t m_nGiven = 0;      // the slot whose block was taken last
    uint64_t m_nAsked = 0;    // the offset after the blocks asked for
    bool m_bStop = false;
    std::thread m_aThreads[2];  // last, so that they start once the rest is made
};

CDiskFile::CDiskFile() = default;

CDiskFile::~CDiskFile()
{
    if (m_nFd >= 0)
        Release();
}

void CDiskFile::Fail(int nError) const
{
    throw CFileError(m_strPath, std::strerror(nError));
}

void CDiskFile::CheckOpen() const
{
    if (m_nFd < 0)
        Fail(EBADF);
}

void CDiskFile::CheckMapped() const
{
    if (!m_pMapped)
        return;
    const int nCopyFault = m_nCopyFault.load(std::memory_order_relaxed);
    if (nCopyFault > 0)
        Fail(nCopyFault);
    if (nCopyFault < 0 || mapped_input::Changed(m_nMapWatch))
        throw CFileError(m_strPath, "the file changed while it was read");
}

void CDiskFile::Open(const std::string& strPath, unsigned nOpenFlags, const std::string& strName)
{
    if (m_nFd >= 0)
        Close();
    m_strPath = strName.empty() ? strPath : strName;
    m_bWriting = (nOpenFlags & modeWrite) != 0;
    int nFlags = m_bWriting ? O_WRONLY : O_RDONLY;
    if (nOpenFlags & modeCreate)
        nFlags |= (nOpenFlags & modeExclusive) ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
    const int nFd = ::open(strPath.c_str(), nFlags | O_CLOEXEC, 0666);
    if (nFd < 0)
        Fail(errno);
    struct stat st {};
    const bool bStat = !m_bWriting && ::fstat(nFd, &st) == 0;
    if (bStat && S_ISDIR(st.st_mode)) {
        ::close(nFd);
        Fail(EISDIR);
    }
    Attach(nFd, true);
    m_bRegular = bStat && S_ISREG(st.st_mode);
}

void CDiskFile::OpenDescriptor(int nFd, bool bOwnFd, const std::string& strName)
{
    if (m_nFd >= 0)
        Close();
    m_strPath = strName;
    m_bWriting = true;
    Attach(nFd, bOwnFd);
}

void CDiskFile::Attach(int nFd, bool bOwnFd)
{
    m_nFd = nFd;
    m_bOwnFd = bOwnFd;
    m_bAtEnd = false;
    m_strBuffer.clear();
    m_nBufferLen = 0;
    m_nBufferPos = 0;
    m_nBufferStart = 0;
    m_nBufferValid = 0;
    m_bAheadCounted = false;
    m_bRegular = false;
    m_nProgressFloor = 0;
    m_places.Restart();
}

std::string_view CDiskFile::Peek(size_t nMin)
{
    CheckOpen();
    if (m_bWriting)
        Fail(EBADF);
    if (m_nBufferLen - m_nBufferPos >= nMin || m_bAtEnd)
        return std::string_view(m_strBuffer.data() + m_nBufferPos, m_nBufferLen - m_nBufferPos);
    CheckMapped();
    const uint64_t nKept = m_nBufferStart + m_nBufferPos;
    if (m_bAheadCounted)
        m_places.CountTo(m_strBuffer.data(), m_nBufferStart, nKept, m_nCountedFrom, m_nCountedTo, m_aheadCounted);
    else
        m_places.CountTo(m_strBuffer.data(), m_nBufferStart, nKept);
    m_bAheadCounted = false;
    if (m_fnProgress)
        m_fnProgress(std::max(nKept, m_nProgressFloor));
    if (!m_pAhead && m_bRegular && m_nBufferStart + m_nBufferLen >= g_nBlockSize) {
        // A file of more than a block: from here on, each block is read while the one before is used.
        try {
            m_pAhead = std::make_unique<CReadAhead>(m_nFd, m_nBufferStart + m_nBufferLen, codepage::GetActive());
        } catch (const std::system_error&) {
            // Without a thread, each block is read in turn.
        }
    }
    while (m_nBufferLen - m_nBufferPos < nMin && !m_bAtEnd) {
        if (m_pAhead)
            TakeAhead();
        else
            ReadMore(nMin);
    }
    return std::string_view(m_strBuffer.data() + m_nBufferPos, m_nBufferLen - m_nBufferPos);
}

void CDiskFile::ReadMore(size_t nMin)
{
    // Keep the bytes not yet taken at the front and fill up behind them. The buffer keeps its size,
    // so it is cleared once rather than at every refill.
    std::memmove(m_strBuffer.data(), m_strBuffer.data() + m_nBufferPos, m_nBufferLen - m_nBufferPos);
    m_nBufferLen -= m_nBufferPos;
    m_nBufferStart += m_nBufferPos;
    m_nBufferPos = 0;
    m_nBufferValid = 0;
    m_bAheadCounted = false;
    if (m_strBuffer.size() < std::max(g_nBlockSize, nMin))
        m_strBuffer.resize(std::max(g_nBlockSize, nMin));
    while (m_nBufferLen < nMin && !m_bAtEnd) {
        const ssize_t nRead = ::read(m_nFd, m_strBuffer.data() + m_nBufferLen, m_strBuffer.size() - m_nBufferLen);
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        m_nBufferLen += static_cast<size_t>(nRead);
        m_bAtEnd = nRead == 0;
    }
}

void CDiskFile::TakeAhead()
{
    constexpr size_t nRoom = CReadAhead::g_nAheadRoom;
    std::string strBlock;
    bool bCounted = false;
    const ssize_t nResult = m_pAhead->Take(strBlock, m_nBufferStart + m_nBufferLen, &m_aheadCounted, &bCounted);
    if (nResult < 0) {
        StopAhead();
        Fail(static_cast<int>(-nResult));
    }
    const size_t nGot = static_cast<size_t>(nResult);
    const size_t nLeft = m_nBufferLen - m_nBufferPos;
    if (nLeft <= nRoom) {
        // The bytes at hand go in front of the block, whose buffer takes the place of this one.
        const uint64_t nKept = m_nBufferStart + m_nBufferPos;
        std::memcpy(strBlock.data() + nRoom - nLeft, m_strBuffer.data() + m_nBufferPos, nLeft);
        m_strBuffer.swap(strBlock);
        m_nBufferPos = nRoom - nLeft;
        m_nBufferValid = m_nBufferPos;
        m_nBufferStart = nKept - m_nBufferPos;
        m_nBufferLen = nRoom + nGot;
        m_nCountedFrom = m_nBufferStart + nRoom;
    } else {
        // Too many to go in front: the block's bytes go behind them.
        std::memmove(m_strBuffer.data(), m_strBuffer.data() + m_nBufferPos, nLeft);
        m_nBufferStart += m_nBufferPos;
        m_nBufferPos = 0;
        m_nBufferValid = 0;
        if (m_strBuffer.size() < nLeft + nGot)
            m_strBuffer.resize(nLeft + nGot);
        std::memcpy(m_strBuffer.data() + nLeft, strBlock.data() + nRoom, nGot);
        m_nBufferLen = nLeft + nGot;
        m_nCountedFrom = m_nBufferStart + nLeft;
    }
    m_nCountedTo = m_nCountedFrom + nGot;
    m_bAheadCounted = bCounted;
    m_bAtEnd = nGot == 0;
    if (!m_bAtEnd)
        m_pAhead->GiveBack(std::move(strBlock));
}

void CDiskFile::StopAhead()
{
    if (!m_pAhead)
        return;
    m_pAhead.reset();
    if (::lseek(m_nFd, static_cast<off_t>(m_nBufferStart + m_nBufferLen), SEEK_SET) < 0)
        Fail(errno);
}

void CDiskFile::Skip(size_t nCount)
{
    m_nBufferPos += nCount;
}

void CDiskFile::WriteThrough(const char* pData, size_t nCount)
{
    if (m_fnProgress && nCount > 0)
        m_fnProgress(m_nBufferStart);
    if (const int nError = WriteAll(m_nFd, pData, nCount, &m_nBufferStart))
        Fail(nError);
}

void CDiskFile::Flush()
{
    if (m_strBuffer.empty())
        return;
    if (!m_pBehind && m_strBuffer.size() >= g_nBlockSize) {
        // The output is large: from its first full block on, it is written behind.
        try {
            m_pBehind = std::make_unique<CWriteBehind>(m_nFd);
        } catch (const std::system_error&) {
            // Without a thread, each block is written in turn.
        }
    }
    if (m_pBehind) {
        if (m_fnProgress)
            m_fnProgress(m_nBufferStart);
        const size_t nCount = m_strBuffer.size();
        if (const int nError = m_pBehind->Hand(m_strBuffer))
            Fail(nError);
        m_nBufferStart += nCount;
        return;
    }
    const uint64_t nStart = m_nBufferStart;
    try {
        WriteThrough(m_strBuffer.data(), m_strBuffer.size());
    } catch (const CFileError&) {
        m_strBuffer.erase(0, static_cast<size_t>(m_nBufferStart - nStart));
        throw;
    }
    m_strBuffer.clear();
}

void CDiskFile::Drain()
{
    Flush();
    if (m_pBehind) {
        if (const int nError = m_pBehind->Wait())
            Fail(nError);
    }
}

void CDiskFile::Write(const void* pData, size_t nCount)
{
    CheckOpen();
    if (!m_bWriting)
        Fail(EBADF);
    if (nCount >= g_nDirectSize) {
        // A large piece goes to the system as it is, after what waits before it.
        Drain();
        WriteThrough(static_cast<const char*>(pData), nCount);
        return;
    }
    m_strBuffer.append(static_cast<const char*>(pData), nCount);
    if (m_strBuffer.size() >= g_nBlockSize)
        Flush();
}

uint64_t CDiskFile::GetPosition() const
{
    CheckOpen();
    return m_bWriting ? m_nBufferStart + m_strBuffer.size() : m_nBufferStart + m_nBufferPos;
}

void CDiskFile::Seek(uint64_t nOffset)
{
    CheckOpen();
    CheckMapped();
    m_places.Restart(nOffset);
    if (!m_bWriting && nOffset >= m_nBufferStart + m_nBufferValid && nOffset <= m_nBufferStart + m_nBufferLen) {
        m_nBufferPos = static_cast<size_t>(nOffset - m_nBufferStart);
        return;
    }
    if (m_bWriting)
        Drain();
    // Blocks read ahead are asked for anew from the next refill on; without them, the descriptor
    // goes there.
    if (!m_pAhead && ::lseek(m_nFd, static_cast<off_t>(nOffset), SEEK_SET) < 0)
        Fail(errno);
    m_nBufferLen = 0;
    m_nBufferPos = 0;
    m_nBufferValid = 0;
    m_nBufferStart = nOffset;
    m_bAtEnd = false;
    m_bAheadCounted = false;
}

void CDiskFile::Truncate()
{
    CheckOpen();
    if (!m_bWriting)
        Fail(EBADF);
    const uint64_t nEnd = GetPosition();
    Drain();
    if (::ftruncate(m_nFd, static_cast<off_t>(nEnd)) != 0)
        Fail(errno);
}

SPlace CDiskFile::GetPlace(uint64_t nOffset)
{
    return m_places.PlaceOf(m_strBuffer.data(), m_nBufferStart, nOffset);
}

std::string_view CDiskFile::MapRest()
{
    CheckOpen();
    if (m_bWriting)
        return {};
    if (!m_pMapped) {
        struct stat st;
        if (::fstat(m_nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            return {};
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, m_nFd, 0);
        if (p == MAP_FAILED)
            return {};  // read through the buffer, as ever
        // Watched, so that a file cut short while it is read is an error, not the end of the process.
        m_nMapWatch = mapped_input::Watch(static_cast<const char*>(p), static_cast<size_t>(st.st_size));
        if (m_nMapWatch < 0) {
            ::munmap(p, static_cast<size_t>(st.st_size));
            return {};
        }
        m_pMapped = static_cast<char*>(p);
        m_nMappedSize = static_cast<size_t>(st.st_size);
    }
    const uint64_t nPosition = GetPosition();
    if (nPosition >= m_nMappedSize)
        return {};
    return std::string_view(m_pMapped + nPosition, m_nMappedSize - static_cast<size_t>(nPosition));
}

bool CDiskFile::CanMap()
{
    return m_pMapped || (m_nFd >= 0 && !m_bWriting && m_bRegular);
}

void CDiskFile::MappedProgress(uint64_t nOffset)
{
    if (!m_fnProgress)
        return;
    m_nProgressFloor = std::max(m_nProgressFloor, nOffset);
    m_fnProgress(m_nProgressFloor);
}

void CDiskFile::ReleaseMapped(const char* pFrom, const char* pTo)
{
    // Whole pages within the range only: the pages at its ends may hold bytes still wanted.
    const uintptr_t nPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t nFrom = (reinterpret_cast<uintptr_t>(pFrom) + nPage - 1) & ~(nPage - 1);
    const uintptr_t nTo = reinterpret_cast<uintptr_t>(pTo) & ~(nPage - 1);
    if (nTo > nFrom)
        ::madvise(reinterpret_cast<void*>(nFrom), nTo - nFrom, MADV_DONTNEED);
}

bool CDiskFile::CopyMapped(const char* pFrom, size_t nCount, char* pOut)
{
    const uintptr_t nFrom = reinterpret_cast<uintptr_t>(pFrom), nBegin = reinterpret_cast<uintptr_t>(m_pMapped);
    if (!m_pMapped || nFrom < nBegin || nCount > m_nMappedSize - (nFrom - nBegin))
        return false;
    const off_t nOffset = static_cast<off_t>(nFrom - nBegin);
    size_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t nRead = ::pread(m_nFd, pOut + nDone, nCount - nDone, nOffset + static_cast<off_t>(nDone));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0) {
            // The first fault is the one reported: the system's error, or the file cut short.
            int nNone = 0;
            m_nCopyFault.compare_exchange_strong(nNone, nRead < 0 ? errno : -1, std::memory_order_relaxed);
            std::memset(pOut + nDone, 0, nCount - nDone);
            break;
        }
        nDone += static_cast<size_t>(nRead);
    }
    return true;
}

int CDiskFile::Release()
{
    if (m_pMapped) {
        mapped_input::Unwatch(m_nMapWatch);
        m_nMapWatch = -1;
        ::munmap(m_pMapped, m_nMappedSize);
        m_pMapped = nullptr;
        m_nMappedSize = 0;
        m_nCopyFault.store(0, std::memory_order_relaxed);
    }
    m_pBehind.reset();  // its block goes out before the descriptor closes
    m_pAhead.reset();
    const int nResult = m_bOwnFd ? ::close(m_nFd) : 0;
    m_nFd = -1;
    m_strBuffer.clear();
    m_nBufferLen = 0;
    m_nBufferPos = 0;
    m_nBufferValid = 0;
    return nResult;
}

void CDiskFile::Sync()
{
    CheckOpen();
    Drain();
    if (::fdatasync(m_nFd) != 0)
        Fail(errno);
}

void CDiskFile::Close()
{
    if (m_nFd < 0)
        return;
    if (m_bWriting) {
        try {
            Drain();
        } catch (const CFileError&) {
            Release();
            throw;
        }
    }
    if (Release() != 0 && m_bWriting)
        Fail(errno);
}
