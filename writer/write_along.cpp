#include "writer/write_along.h"

#include "writer/line_writer.h"
#include "writer/write_document.h"

#include <chrono>

namespace {

// The writer is woken for this many finished children at a time: a wake for each would cost more
// than writing the child.
constexpr size_t g_nWakeBatch = 256;
// The reader looks whether the writer waits after this many children.
constexpr size_t g_nLookBatch = 64;

}  // namespace

CWriteAlong::CWriteAlong(CXML& xmlRoot, CXmlFile* pFile) : m_xmlRoot(xmlRoot), m_pFile(pFile) {}

CWriteAlong::~CWriteAlong()
{
    Stop();
    while (m_pTake) {
        SChildBlock* pNext = m_pTake->pNext;
        delete m_pTake;
        m_pTake = pNext;
    }
}

void CWriteAlong::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void CWriteAlong::ChildComplete(CXML* pChild)
{
    if (m_bNoThread)
        return;
    if (!m_thread.joinable()) {
        m_pFill = m_pTake = new SChildBlock;
        m_pFill->apChildren[0] = pChild;
        m_nComplete.store(1);
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            m_bNoThread = true;
        }
        return;
    }
    // The child goes into its place before the count that tells of it goes out.
    const size_t nIndex = m_nComplete.load(std::memory_order_relaxed) % SChildBlock::s_nCount;
    if (nIndex == 0) {
        SChildBlock* pBlock = new SChildBlock;
        m_pFill->pNext = pBlock;
        m_pFill = pBlock;
    }
    m_pFill->apChildren[nIndex] = pChild;
    // The count goes out with each child; once a batch of them, it goes out sequentially consistent
    // and the writer's wish is looked at: then one of the two sides sees the other's store, so a
    // writer that waits is woken (at the latest a batch later, or at Finish).
    const size_t nComplete = m_nComplete.load(std::memory_order_relaxed) + 1;
    if (nComplete % g_nLookBatch != 0) {
        m_nComplete.store(nComplete, std::memory_order_release);
        return;
    }
    m_nComplete.store(nComplete);
    size_t nWanted = m_nWanted.load();
    if (nWanted != 0 && nComplete >= nWanted && m_nWanted.compare_exchange_strong(nWanted, 0)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cv.notify_one();
    }
}

void CWriteAlong::Run()
{
    try {
        Write();
    } catch (...) {
        m_pError = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOver = true;
    }
    m_cv.notify_all();
}

void CWriteAlong::Write()
{
    CXML::CLineWriter writer(m_pFile);
    m_pFile->Write(g_strDeclaration);
    writer.WriteStartOfParent(&m_xmlRoot, -1);
    size_t nWritten = 0;
    for (;;) {
        for (const size_t nComplete = m_nComplete.load(); nWritten < nComplete; ++nWritten) {
            if (m_bStop.load(std::memory_order_relaxed))
                return;
            const size_t nIndex = nWritten % SChildBlock::s_nCount;
            if (nIndex == 0 && nWritten != 0) {
                // The reader linked the next block before it told of its first child.
                SChildBlock* pDone = m_pTake;
                m_pTake = pDone->pNext;
                delete pDone;
            }
            writer.WriteTree(m_pTake->apChildren[nIndex], -1);
            if (nWritten % g_nLookBatch == 0)
                m_nWrittenBytes.store(m_pFile->GetPosition(), std::memory_order_relaxed);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_bStop)
            return;
        if (m_bReadOver && m_nComplete.load() == nWritten)
            break;
        // Waits for a batch of children, or the end of the read.
        const size_t nWanted = nWritten + g_nWakeBatch;
        m_nWanted.store(nWanted);
        m_cv.wait(lock, [&] { return m_nComplete.load() >= nWanted || m_bReadOver || m_bStop; });
        m_nWanted.store(0);
    }
    writer.WriteEnd(&m_xmlRoot, -1);
    writer.Flush();
    m_nElements = writer.GetElementCount();
    m_bWritten = true;
}

bool CWriteAlong::Finish(const std::function<void(uint64_t nWritten)>& fnProgress)
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bReadOver = true;
        }
        m_cv.notify_all();
        try {
            // The rest may be a large child, finished last: progress is heard while it goes out.
            for (bool bOver = false; fnProgress && !bOver;) {
                fnProgress(m_nWrittenBytes.load(std::memory_order_relaxed));
                std::unique_lock<std::mutex> lock(m_mutex);
                bOver = m_cv.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_bOver; });
            }
        } catch (...) {
            Stop();
            throw;
        }
        m_thread.join();
    }
    if (m_pError)
        std::rethrow_exception(m_pError);
    if (!m_bWritten)
        return false;  // no child, or no thread: nothing was written
    if (!m_xmlRoot.GetTextView().empty()) {
        // The start tag went out for a root without text. The document written in full is longer
        // than what went out, so it covers all of it.
        m_pFile->Seek(0);
        return false;
    }
    return true;
}
