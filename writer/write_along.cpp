#include "writer/write_along.h"

#include "platform/on_threads.h"
#include "writer/line_writer.h"
#include "writer/wide_attributes.h"
#include "writer/write_document.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

// The writer is woken for this many finished children at a time: a wake for each would cost more
// than writing the child.
constexpr size_t g_nWakeBatch = 256;
// The reader looks whether the writer waits after this many children, and hears of as many
// written ones at a time.
constexpr size_t g_nLookBatch = 64;
// Written children are told of at least once per this many bytes of output, for large ones.
constexpr uint64_t g_nTellStep = 256 * 1024;
// How far behind the output a child must lie before the reader deletes it: this many bytes, or
// this share of all written so far when that is more. Memory that the reader takes back soon after
// the writer has been through it costs both of them more the longer the document: the tree stays
// small next to the document, with a part of its memory at rest.
constexpr uint64_t g_nReleaseLag = 512 * 1024;
constexpr uint64_t g_nReleaseShare = 8;
// When releasing, the reader waits once the children it has finished and the writer has not written
// come to about this many bytes of output: the writer may be the slower side, and the tree is to
// stay small. Half of it is still tens of milliseconds of the writer's work when the reader waits.
constexpr uint64_t g_nMostBehind = 8 * 1024 * 1024;
// Children read on other threads are written there when they came from at most this many bytes of
// input each, on average: larger ones cost the writer little more than their copy, and their text
// would wait beside the tree. Nor from a run of more than this many bytes, which read on far past
// its end (where a split failed), and would be held whole in both forms.
constexpr uint64_t g_nMostBytesPerTaken = 4096;
constexpr uint64_t g_nMostTakenRun = 8 * 1024 * 1024;
// Elements are fetched this many ahead of their release.
constexpr size_t g_nPrefetchAhead = 8;
// An open child's text goes in line in pieces of about this size, so that little of it waits
// beside the tree.
constexpr uint64_t g_nOpenChildPiece = 256 * 1024;
constexpr uint64_t g_nMostOpenChildBehind = 4 * g_nOpenChildPiece;

}  // namespace

CWriteAlong::CWriteAlong(CXML& xmlRoot, CXmlFile* pFile, bool bRelease, EWriter eWriter)
    : m_xmlRoot(xmlRoot), m_pFile(pFile), m_bRelease(bRelease),
      m_bOnReader(eWriter == EWriter::ReaderThread || (eWriter == EWriter::Auto && bRelease && on_threads::UsableCores() == 1))
{
}

CWriteAlong::~CWriteAlong()
{
    Stop();
    while (m_pRelease) {
        for (STaken* pTaken : m_pRelease->apTaken)
            delete pTaken;  // not written
        SChildBlock* pNext = m_pRelease->pNext;
        delete m_pRelease;
        m_pRelease = pNext;
    }
    while (m_pPartsRelease) {
        SPartBlock* pNext = m_pPartsRelease->pNext;
        delete m_pPartsRelease;
        m_pPartsRelease = pNext;
    }
    delete m_pSpareChildBlock;
    delete m_pSparePartBlock.load();
}

// A block goes to the next use rather than back to the system, which would hand it back to the
// process, page by page, each time the blocks come and go.
CWriteAlong::SChildBlock* CWriteAlong::NewChildBlock()
{
    SChildBlock* pBlock = m_pSpareChildBlock;
    m_pSpareChildBlock = nullptr;
    if (!pBlock)
        pBlock = new SChildBlock;
    std::fill(std::begin(pBlock->apTaken), std::end(pBlock->apTaken), nullptr);
    return pBlock;
}

void CWriteAlong::FreeChildBlock(SChildBlock* pBlock)
{
    pBlock->pNext = nullptr;
    delete m_pSpareChildBlock;
    m_pSpareChildBlock = pBlock;
}

CWriteAlong::SPartBlock* CWriteAlong::NewPartBlock()
{
    SPartBlock* pBlock = m_pSparePartBlock.exchange(nullptr);
    return pBlock ? pBlock : new SPartBlock;
}

void CWriteAlong::FreePartBlock(SPartBlock* pBlock)
{
    pBlock->pNext = nullptr;
    delete m_pSparePartBlock.exchange(pBlock);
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
    Add(pChild, nullptr);
}

namespace {

// The spare text buffers of every write-along; never ends.
struct SSpareTexts {
    std::mutex mutex;
    std::vector<std::pair<char*, size_t>> vecSpares;  // a buffer and its capacity
};
SSpareTexts& SpareTexts()
{
    static SSpareTexts* s_pSpares = new SSpareTexts;
    return *s_pSpares;
}

}  // namespace

CWriteAlong::SText CWriteAlong::TakeText()
{
    SSpareTexts& spares = SpareTexts();
    std::lock_guard<std::mutex> lock(spares.mutex);
    SText text;
    if (!spares.vecSpares.empty()) {
        text.p = spares.vecSpares.back().first;
        text.nCapacity = spares.vecSpares.back().second;
        spares.vecSpares.pop_back();
    }
    return text;
}

void CWriteAlong::GiveBackText(const SText& text)
{
    if (!text.p)
        return;
    SSpareTexts& spares = SpareTexts();
    try {
        std::lock_guard<std::mutex> lock(spares.mutex);
        spares.vecSpares.emplace_back(text.p, text.nCapacity);
    } catch (const std::bad_alloc&) {
        std::free(text.p);
    }
}

std::unique_ptr<IChildSink::ITaken> CWriteAlong::TakeChildren(CXML& xmlStandIn, uint64_t nBytes)
{
    const uint64_t nChildren = static_cast<uint64_t>(xmlStandIn.GetChildCount());
    if (nChildren == 0 || nBytes > g_nMostTakenRun || nBytes > nChildren * g_nMostBytesPerTaken)
        return nullptr;
    auto pTaken = std::make_unique<STaken>();
    pTaken->Begin();
    for (CXML* pChild = xmlStandIn.FirstChild(); pChild; pChild = pChild->NextSibling()) {
        pTaken->pWriter->WriteTree(pChild, -1);
        ++pTaken->nChildren;
    }
    pTaken->Settle();
    // When the tree is not kept, the children go here, while their memory is at hand, and serve
    // this thread's next run.
    if (m_bRelease)
        xmlStandIn.DeleteChildrenBackwards();
    return pTaken;
}

CWriteAlong::STaken::~STaken()
{
    Settle();
    GiveBackText(text);
}

void CWriteAlong::STaken::Begin()
{
    const SText spare = TakeText();
    try {
        pWriter = std::make_unique<CXML::CLineWriter>(spare.p, spare.nCapacity);
    } catch (...) {
        GiveBackText(spare);
        throw;
    }
}

void CWriteAlong::STaken::Settle()
{
    if (!pWriter)
        return;
    nElements = pWriter->GetElementCount();
    text.p = pWriter->Detach(&text.nSize, &text.nCapacity);
    pWriter.reset();
}

bool CWriteAlong::TakeChild(CXML& xmlStandIn, uint64_t nBytes, std::unique_ptr<ITaken>* ppTaken)
{
    // As for TakeChildren, by the input with this child in it, before it is written: a large child
    // is left to the writer, the first of a part included, and a part that went on far past its end
    // is not held in both forms.
    STaken* pMine = static_cast<STaken*>(ppTaken->get());
    const uint64_t nChildren = (pMine ? pMine->nChildren : 0) + 1;
    if (!m_bRelease || nBytes > g_nMostTakenRun || nBytes > nChildren * g_nMostBytesPerTaken)
        return false;
    if (!pMine) {
        auto pNew = std::make_unique<STaken>();
        pNew->Begin();
        pMine = pNew.get();
        *ppTaken = std::move(pNew);
    }
    // Its subtree goes as it is written, and its blocks serve the next child at once.
    pMine->pWriter->WriteTreeAndDelete(xmlStandIn.FirstChild());
    ++pMine->nChildren;
    xmlStandIn.DeleteLeafChildren();
    return true;
}

void CWriteAlong::ChildrenComplete(std::unique_ptr<ITaken> pTaken)
{
    // Only this sink's own come here.
    STaken* pMine = static_cast<STaken*>(pTaken.release());
    pMine->Settle();
    m_nTakenChildren += pMine->nChildren;
    m_nTakenBytes += pMine->text.nSize;
    Add(nullptr, pMine);
}

void CWriteAlong::MakeOpenChildWriter()
{
    const SText spare = TakeText();
    m_pOpenChild = std::make_unique<CXML::CLineWriter>(spare.p, spare.nCapacity);
}

void CWriteAlong::PutOpenChild(size_t nChildren)
{
    auto pTaken = std::make_unique<STaken>();
    pTaken->nChildren = nChildren;
    if (m_pOpenChild) {
        pTaken->nElements = m_pOpenChild->GetElementCount();
        pTaken->text.p = m_pOpenChild->Detach(&pTaken->text.nSize, &pTaken->text.nCapacity);
        m_pOpenChild.reset();
    }
    ChildrenComplete(std::move(pTaken));
}

void CWriteAlong::OpenChildStart(CXML* pElement)
{
    m_bOpenChildTaken = true;
    CXML::CLineWriter& writer = OpenChildWriter();
    writer.WriteOpening(pElement, -1, [] { return true; });
    if (writer.GetByteCount() >= g_nOpenChildPiece)
        PutOpenChild(0);
}

void CWriteAlong::OpenChildElement(CXML* pElement)
{
    CXML::CLineWriter& writer = OpenChildWriter();
    writer.WriteTree(pElement, -1);
    if (writer.GetByteCount() >= g_nOpenChildPiece)
        PutOpenChild(0);
}

void CWriteAlong::OpenChildEnd(std::string_view strName, bool bChild)
{
    CXML::CLineWriter& writer = OpenChildWriter();
    writer.WriteEndOf(strName);
    if (bChild || writer.GetByteCount() >= g_nOpenChildPiece)
        PutOpenChild(bChild ? 1 : 0);
}

void CWriteAlong::OpenChildWrong()
{
    m_bOpenChildWrong = true;
    m_pOpenChild.reset();
}

void CWriteAlong::WriteNowOnReader(CXML* pChild, const STaken* pTaken)
{
    if (m_pError)
        return;
    try {
        if (!m_pReaderWriter) {
            m_pReaderWriter = std::make_unique<CXML::CLineWriter>(m_pFile);
            WriteRootStart(*m_pReaderWriter);
        }
        if (pTaken)
            m_pReaderWriter->WriteWritten(pTaken->text.View(), pTaken->nElements);
        else
            m_pReaderWriter->WriteTree(pChild, -1);
    } catch (...) {
        m_pError = std::current_exception();
    }
}

void CWriteAlong::WriteOnReader(CXML* pChild, STaken* pTaken)
{
    std::unique_ptr<STaken> pOwned(pTaken);
    // The child complete before goes now, one child late: the last one waits for Finish, once the
    // read is over and its buffers are gone, as the whole document may be that one child. When
    // releasing, it is deleted at once, as it is not the last one linked, and its blocks serve the
    // next child while they are still at hand.
    if (CXML* pWaiting = m_pWaiting) {
        m_pWaiting = nullptr;
        WriteNowOnReader(pWaiting, nullptr);
        if (m_bRelease) {
            m_xmlRoot.RemoveChild(pWaiting);  // the root's first child by now
            delete pWaiting;
            ++m_nReleasedChildren;
        }
    }
    if (pTaken)
        WriteNowOnReader(nullptr, pTaken);
    else
        m_pWaiting = pChild;
}

void CWriteAlong::FinishOnReader()
{
    if (CXML* pWaiting = m_pWaiting) {
        m_pWaiting = nullptr;
        WriteNowOnReader(pWaiting, nullptr);
    }
    if (m_pError)
        std::rethrow_exception(m_pError);
    if (!m_pReaderWriter)
        return;  // no child: nothing was written
    m_pReaderWriter->WriteEnd(&m_xmlRoot, -1);
    m_pReaderWriter->Flush();
    m_nElements = m_pReaderWriter->GetElementCount();
    m_bWritten = true;
}

void CWriteAlong::Add(CXML* pChild, STaken* pTaken)
{
    if (m_bOnReader) {
        WriteOnReader(pChild, pTaken);
        return;
    }
    if (m_bNoThread) {
        delete pTaken;
        return;
    }
    if (pChild)
        ++m_nChildren;
    if (!m_thread.joinable()) {
        m_pFill = m_pTake = m_pRelease = NewChildBlock();
        m_pFill->apChildren[0] = pChild;
        m_pFill->apTaken[0] = pTaken;
        m_pFill->anChildrenEnd[0] = m_nChildren;
        if (m_bRelease)
            m_pPartsFill = m_pPartsRelease = NewPartBlock();
        if (pTaken)
            m_nTakenEnd.store(1);
        m_nComplete.store(1);
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            m_bNoThread = true;
        }
        return;
    }
    // pChild is not told of yet, so the writer has not written it: it stays, the last one linked.
    if (m_nWrittenChildren.load(std::memory_order_acquire) != m_nReleased)
        ReleaseWritten();
    // The child goes into its place before the count that tells of it goes out.
    const size_t nIndex = m_nComplete.load(std::memory_order_relaxed) % SChildBlock::s_nCount;
    if (nIndex == 0) {
        SChildBlock* pBlock = NewChildBlock();
        m_pFill->pNext = pBlock;
        m_pFill = pBlock;
    }
    m_pFill->apChildren[nIndex] = pChild;
    m_pFill->apTaken[nIndex] = pTaken;
    m_pFill->anChildrenEnd[nIndex] = m_nChildren;
    // The count goes out with each child; once a batch of them, or with taken ones (much to
    // write), it goes out sequentially consistent and the writer's wish is looked at: then one of
    // the two sides sees the other's store, so a writer that waits is woken (at the latest a batch
    // later, or at Finish).
    const size_t nComplete = m_nComplete.load(std::memory_order_relaxed) + 1;
    if (pTaken) {
        m_nTakenEnd.store(nComplete);
        m_nComplete.store(nComplete);
        if (m_nWanted.exchange(0) != 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cv.notify_one();
        }
        KeepUpWithText();
        return;
    }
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
    if (m_bRelease)
        KeepUp(nComplete);
}

void CWriteAlong::KeepUpWithText()
{
    // An open child's pieces stand for a tree that is not kept: they wait beside little else, and
    // the writer, which only copies them out, keeps up with far less.
    const uint64_t nMostBehind = m_bOpenChildTaken ? g_nMostOpenChildBehind : g_nMostBehind;
    if (m_bWriterGone || m_nTakenBytes - m_nWrittenTakenBytes.load(std::memory_order_acquire) <= nMostBehind)
        return;
    // Back to half the bound, so that the wait is seldom.
    const uint64_t nTarget = m_nTakenBytes - nMostBehind / 2;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_nReaderWantsTaken.store(nTarget);
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_nWrittenTakenBytes.load() >= nTarget || m_bOver; });
    m_nReaderWantsTaken.store(0);
    m_bWriterGone = m_bOver;
}

void CWriteAlong::KeepUp(size_t nComplete)
{
    // The children not yet written, at the size of those written so far.
    const size_t nWritten = m_nWrittenRaw.load(std::memory_order_acquire);
    if (nWritten == 0 || m_bWriterGone)
        return;
    const uint64_t nEach = m_nWrittenRawBytes.load(std::memory_order_relaxed) / nWritten + 1;
    if ((nComplete - nWritten) * nEach <= g_nMostBehind)
        return;
    // Back to half the bound, so that the wait is seldom.
    const size_t nTarget = nComplete - std::min<uint64_t>(nComplete, g_nMostBehind / 2 / nEach);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_nReaderWants.store(nTarget);
    m_cv.notify_all();  // a writer that waits for more children writes those it has
    m_cv.wait(lock, [&] { return m_nWrittenRaw.load() >= nTarget || m_bOver; });
    m_nReaderWants.store(0);
    m_bWriterGone = m_bOver;
}

void CWriteAlong::ListParts(CXML* pChild)
{
    // Breadth first: the children of each element follow one another, in their order.
    const size_t nFirst = m_nParts;
    AddPart(pChild);
    SPartBlock* pScan = m_pPartsFill;
    size_t nScanBase = nFirst - nFirst % SPartBlock::s_nCount;
    for (size_t nAt = nFirst; nAt < m_nParts; ++nAt) {
        if (nAt - nScanBase == SPartBlock::s_nCount) {
            pScan = pScan->pNext;
            nScanBase = nAt;
        }
        for (CXML* p = pScan->apParts[nAt - nScanBase]->FirstChild(); p; p = p->NextSibling())
            AddPart(p);
    }
}

void CWriteAlong::AddPart(CXML* pPart)
{
    const size_t nIndex = m_nParts % SPartBlock::s_nCount;
    if (nIndex == 0 && m_nParts != 0) {
        SPartBlock* pBlock = NewPartBlock();
        m_pPartsFill->pNext = pBlock;
        m_pPartsFill = pBlock;
    }
    m_pPartsFill->apParts[nIndex] = pPart;
    ++m_nParts;
}

void CWriteAlong::ReleaseWritten()
{
    const size_t nTold = m_nWrittenChildren.load(std::memory_order_acquire);
    size_t nPartsEnd = m_nPartsReleased;
    while (m_nReleased < nTold) {
        const size_t nIndex = m_nReleased % SChildBlock::s_nCount;
        if (nIndex == 0 && m_nReleased != 0) {
            // The writer has passed a child of the next block, so it has left this one.
            SChildBlock* pDone = m_pRelease;
            m_pRelease = pDone->pNext;
            FreeChildBlock(pDone);
        }
        const size_t nEnd = std::min(SChildBlock::s_nCount, nIndex + (nTold - m_nReleased));
        if (m_bRelease) {
            nPartsEnd = m_pRelease->anPartsEnd[nEnd - 1];
            m_nReleasedChildren = m_pRelease->anChildrenEnd[nEnd - 1];
        }
        m_nReleased += nEnd - nIndex;
    }
    if (m_nPartsReleased == nPartsEnd)
        return;
    if (m_nPartsReleased - m_nPartsBase == SPartBlock::s_nCount) {
        // The writer linked the next block before it listed parts in it.
        SPartBlock* pDone = m_pPartsRelease;
        m_pPartsRelease = pDone->pNext;
        FreePartBlock(pDone);
        m_nPartsBase = m_nPartsReleased;
    }
    // The parts from m_nPartsReleased to nPartsEnd, a block's run at a time.
    auto ForEachRun = [this, nPartsEnd](auto fnRun) {
        SPartBlock* pBlock = m_pPartsRelease;
        size_t nBase = m_nPartsBase;
        for (size_t nAt = m_nPartsReleased; nAt < nPartsEnd;) {
            if (nAt - nBase == SPartBlock::s_nCount) {
                pBlock = pBlock->pNext;
                nBase = nAt;
            }
            const size_t nLast = std::min(SPartBlock::s_nCount, nPartsEnd - nBase);
            fnRun(pBlock->apParts, nAt - nBase, nLast);
            nAt = nBase + nLast;
        }
    };
    // Each part comes off its parent, whose first child it is by now (the root's children
    // included), so that none is linked to another when they go. The memory went cold while the
    // writer went on: it is fetched ahead, the element, then its attributes.
    ForEachRun([](CXML* const* apParts, size_t nFirst, size_t nLast) {
        for (size_t n = nFirst; n < nLast; ++n) {
            if (n + 2 * g_nPrefetchAhead < nLast)
                __builtin_prefetch(apParts[n + 2 * g_nPrefetchAhead], 1);
            if (n + g_nPrefetchAhead < nLast)
                __builtin_prefetch(apParts[n + g_nPrefetchAhead]->FirstAttribute(), 1);
            CXML* pPart = apParts[n];
            pPart->GetParent()->RemoveChild(pPart);
        }
    });
    // From the last of each run: the pools, which hand out the block freed last first, then give the
    // next children their memory front to back.
    ForEachRun([](CXML* const* apParts, size_t nFirst, size_t nLast) {
        for (size_t n = nLast; n-- > nFirst;)
            delete apParts[n];
    });
    while (nPartsEnd - m_nPartsBase > SPartBlock::s_nCount) {
        SPartBlock* pDone = m_pPartsRelease;
        m_pPartsRelease = pDone->pNext;
        FreePartBlock(pDone);
        m_nPartsBase += SPartBlock::s_nCount;
    }
    m_nPartsReleased = nPartsEnd;
}

void CWriteAlong::TellWritten(size_t nWritten, uint64_t nBytes)
{
    m_nWrittenRawBytes.store(nBytes, std::memory_order_relaxed);
    m_nWrittenRaw.store(nWritten);
    const size_t nWants = m_nReaderWants.load();
    if (nWants != 0 && nWritten >= nWants) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cv.notify_all();
    }
}

std::unique_ptr<IAttributeRuns> CWriteAlong::TakeRootAttributes(std::string_view strName, size_t nBytes)
{
    (void)nBytes;  // the reader asks only for a great many
    if (!m_bRelease)
        return nullptr;  // the tree is kept, attributes and all
    m_pFile->Write(g_strDeclaration);
    m_pFile->Write("<", 1);
    m_pFile->Write(strName);
    m_bStartTaken = true;
    return wide_attributes::NewRuns(m_pFile);
}

void CWriteAlong::WriteRootStart(CXML::CLineWriter& writer)
{
    if (m_bStartTaken) {
        writer.WriteWritten(">\n", 1);
        return;
    }
    m_pFile->Write(g_strDeclaration);
    writer.WriteStartOfParent(&m_xmlRoot, -1);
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
    WriteRootStart(writer);
    size_t nWritten = 0;
    // The children the reader may have: when releasing, those that ended far enough behind.
    size_t nReleasable = 0;
    SChildBlock* pReleasable = m_pTake;  // the block of child nReleasable, which begins with child
    size_t nReleasableBase = 0;          // nReleasableBase
    size_t nTold = 0;
    uint64_t nToldAt = 0;
    uint64_t nTakenBytes = 0;  // of taken text written
    for (;;) {
        for (const size_t nComplete = m_nComplete.load(); nWritten < nComplete; ++nWritten) {
            if (m_bStop.load(std::memory_order_relaxed))
                return;
            const size_t nIndex = nWritten % SChildBlock::s_nCount;
            if (nIndex == 0 && nWritten != 0)
                m_pTake = m_pTake->pNext;  // the reader linked it before it told of its first child
            CXML* pChild = m_pTake->apChildren[nIndex];
            if (STaken* pTaken = m_pTake->apTaken[nIndex]) {
                writer.WriteWritten(pTaken->text.View(), pTaken->nElements);
                nTakenBytes += pTaken->text.nSize;
                m_pTake->apTaken[nIndex] = nullptr;
                delete pTaken;  // its text serves the next ones
                m_nWrittenTakenBytes.store(nTakenBytes);
                const uint64_t nWants = m_nReaderWantsTaken.load();
                if (nWants != 0 && nTakenBytes >= nWants) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_cv.notify_all();
                }
                pChild = nullptr;
            } else {
                writer.WriteTree(pChild, -1);
            }
            const uint64_t nBytes = writer.GetByteCount();
            m_pTake->anEnd[nIndex] = nBytes;
            if (m_bRelease && pChild && !m_bReadEnded.load(std::memory_order_relaxed)) {
                // Its memory is at hand now: the list of its elements is the reader's guide to it.
                // Once the read is over the reader deletes nothing more, and needs no list.
                ListParts(pChild);
            }
            m_pTake->anPartsEnd[nIndex] = m_nParts;
            while (nReleasable <= nWritten) {
                if (nReleasable - nReleasableBase == SChildBlock::s_nCount) {
                    pReleasable = pReleasable->pNext;
                    nReleasableBase = nReleasable;
                }
                const uint64_t nLag = m_bRelease ? std::max(g_nReleaseLag, nBytes / g_nReleaseShare) : 0;
                if (pReleasable->anEnd[nReleasable - nReleasableBase] + nLag > nBytes)
                    break;
                ++nReleasable;
            }
            if (nReleasable - nTold >= g_nLookBatch || nBytes - nToldAt >= g_nTellStep) {
                if (nReleasable != nTold)
                    m_nWrittenChildren.store(nReleasable, std::memory_order_release);
                nTold = nReleasable;
                nToldAt = nBytes;
                TellWritten(nWritten + 1, nBytes);
            }
            if (nWritten % g_nLookBatch == 0 || !pChild)
                m_nWrittenBytes.store(m_pFile->GetPosition(), std::memory_order_relaxed);
        }
        if (m_bRelease)
            TellWritten(nWritten, writer.GetByteCount());
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_bStop)
            return;
        if (m_bReadOver && m_nComplete.load() == nWritten)
            break;
        // Waits for a batch of children, or the end of the read, or a reader that waits.
        const size_t nWanted = nWritten + g_nWakeBatch;
        m_nWanted.store(nWanted);
        m_cv.wait(lock, [&] {
            return m_nComplete.load() >= nWanted || m_nTakenEnd.load() > nWritten || m_bReadOver || m_bStop ||
                   m_nReaderWants.load() > nWritten;
        });
        m_nWanted.store(0);
    }
    writer.WriteEnd(&m_xmlRoot, -1);
    writer.Flush();
    m_nElements = writer.GetElementCount();
    m_bWritten = true;
}

bool CWriteAlong::Finish(const std::function<void(uint64_t nWritten)>& fnProgress)
{
    if (m_bOnReader) {
        FinishOnReader();
        if (fnProgress)
            fnProgress(m_pFile->GetPosition());
    } else if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bReadOver = true;
        }
        m_bReadEnded.store(true, std::memory_order_relaxed);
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
    if (m_bStartTaken && !m_bWritten && m_xmlRoot.GetTextView().empty() && m_xmlRoot.GetChildCount() == 0) {
        // No child, no text: the root's start tag, out up to its end, closes itself.
        m_pFile->Write("/>\n", 3);
        m_nElements = 1;
        m_bWritten = true;
    }
    if (!m_bWritten) {
        if (m_bStartTaken)
            m_pFile->Seek(0);  // the document is written whole from its start
        return false;  // no child, or no thread: nothing was written
    }
    if (!m_xmlRoot.GetTextView().empty() || m_bOpenChildWrong) {
        // The start tag went out for a root without text, or an element's for one without text
        // after its first child. The document is written in full over what went out, and the
        // output ends where it ends.
        m_pFile->Seek(0);
        return false;
    }
    return true;
}
