#include "element_model.h"

#include "model/walk.h"
#include "model/xml.h"
#include "text_codec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

CElementModel::CElementModel(QObject* pParent) : QAbstractItemModel(pParent) {}

namespace {

// Makes vec empty with room for nSize entries. The room of the last tree serves the next when it is
// about as large, as a document read again is: fresh memory for millions of rows costs a fault per
// page. Room much larger than needed goes.
template <class T, class TAlloc>
void Prepare(std::vector<T, TAlloc>& vec, size_t nSize)
{
    vec.clear();
    if (vec.capacity() < nSize || vec.capacity() - nSize > nSize / 8)
        std::vector<T, TAlloc>().swap(vec);  // assigning {} would keep the room
    vec.reserve(nSize);
}

// A root with fewer children is filled on one thread: sharing it out would gain too little.
constexpr uint32_t g_nSharedFrom = 16384;
// The threads a shared fill takes at most. The rows' fresh memory costs the most at a first fill,
// and its pages are made faster by more threads: 15 took 60-67 ms of a 25 M-element fill where 8
// took 85-99.
constexpr unsigned g_nMostThreads = 16;
// The runs of the root's children for each thread, so that one that is slow to fill holds up none.
constexpr unsigned g_nPartsPerThread = 4;
// How often a thread that fills adds to the count of elements done, and looks whether to stop.
constexpr size_t g_nStep = 65536;
// How often this thread tells the progress of a shared fill.
constexpr std::chrono::milliseconds g_reportStep(20);

// The fill was stopped, as the progress report threw: a thread that fills gives up its part.
struct SStopped {};

// Runs fnPart(n) for each n below nParts on nThreads threads of its own, while this thread calls
// fnReport now and then; what fnReport or a part throws stops the parts not yet begun and those that
// look at bStop, and is thrown here once every thread has ended. False when no thread could be had
// and nothing was run.
template <class FPart>
bool RunParts(size_t nParts, unsigned nThreads, const FPart& fnPart, std::atomic<bool>& bStop,
              const std::function<void()>& fnReport)
{
    std::atomic<size_t> nNext{0};
    std::mutex mutex;
    std::condition_variable cv;
    unsigned nRunning = 0;  // under mutex
    std::exception_ptr pError;  // under mutex
    auto Work = [&] {
        try {
            for (size_t n; !bStop.load(std::memory_order_relaxed) && (n = nNext.fetch_add(1)) < nParts;)
                fnPart(n);
        } catch (const SStopped&) {
        } catch (...) {
            bStop = true;
            std::lock_guard<std::mutex> lock(mutex);
            if (!pError)
                pError = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --nRunning;
        cv.notify_all();
    };
    std::vector<std::thread> vecThreads;
    vecThreads.reserve(nThreads);
    for (unsigned n = 0; n < nThreads; ++n) {
        try {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++nRunning;
            }
            vecThreads.emplace_back(Work);
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(mutex);
            --nRunning;
            break;  // the threads there are take every part
        }
    }
    if (vecThreads.empty())
        return false;
    auto JoinAll = [&] {
        for (std::thread& thread : vecThreads)
            thread.join();
    };
    try {
        std::unique_lock<std::mutex> lock(mutex);
        while (!cv.wait_for(lock, g_reportStep, [&] { return nRunning == 0; })) {
            lock.unlock();
            if (fnReport)
                fnReport();
            lock.lock();
        }
    } catch (...) {
        bStop = true;
        JoinAll();
        throw;
    }
    JoinAll();
    if (pError)
        std::rethrow_exception(pError);
    return true;
}

}  // namespace

void CElementModel::Clear(const std::function<void(const CElementList&)>& fnBefore)
{
    beginResetModel();
    if (fnBefore)
        fnBefore(m_vecElements);
    m_vecElements.clear();
    m_vecRows.clear();
    m_vecChildren.clear();
    m_mapShownRows = {};
    endResetModel();
}

size_t CElementModel::CountElements(const CXML* pRoot)
{
    size_t nCount = 0;
    if (pRoot)
        WalkTree(pRoot, [&nCount](const CXML*, int32_t) { return ++nCount, true; }, [](const CXML*, int32_t) {});
    return nCount;
}

void CElementModel::Fill(CXML* pRoot, const FProgress& fnProgress, size_t nElements,
                         const std::vector<SChildMark>* pMarks)
{
    beginResetModel();
    m_mapShownRows = {};
    try {
        if (!pRoot || !FillShared(pRoot, fnProgress, pMarks))
            FillHere(pRoot, fnProgress, nElements);
    } catch (...) {
        m_vecElements.clear();
        m_vecRows.clear();
        m_vecChildren.clear();
        endResetModel();
        throw;
    }
    endResetModel();
}

void CElementModel::FillHere(CXML* pRoot, const FProgress& fnProgress, size_t nElements)
{
    const size_t nTotal = nElements ? nElements : CountElements(pRoot);
    Prepare(m_vecElements, nTotal);
    Prepare(m_vecRows, nTotal);
    Prepare(m_vecChildren, nTotal ? nTotal - 1 : 0);
    // Every element but the root takes one slot: they are made at once, not element by element.
    m_vecChildren.resize(m_vecChildren.capacity());
    // Each element's children get their slots when it is reached, in index order, so that a
    // child can take its place as soon as it is reached. The open elements are the chain of
    // parents from the innermost; beside each, the row its next child takes.
    int32_t nOpen = -1;
    std::vector<int32_t> vecNextRow;
    int32_t nSlots = 0;
    auto Enter = [&](CXML* pElement, int32_t) {
        const int32_t nIndex = static_cast<int32_t>(m_vecElements.size());
        if (fnProgress && nIndex % g_nStep == 0)
            fnProgress(static_cast<size_t>(nIndex), nTotal);
        const int32_t nRow = nOpen < 0 ? 0 : vecNextRow.back()++;
        m_vecElements.push_back(pElement);
        m_vecRows.push_back({nOpen, nRow, nSlots});
        nSlots += pElement->GetChildCount();
        if (static_cast<size_t>(nSlots) > m_vecChildren.size())
            m_vecChildren.resize(static_cast<size_t>(nSlots));  // more elements than counted
        if (nOpen >= 0)
            m_vecChildren[static_cast<size_t>(m_vecRows[static_cast<size_t>(nOpen)].nFirstChild + nRow)] = nIndex;
        if (pElement->GetChildCount() == 0)
            return false;  // nothing to open: the walk goes on to what follows, and leaves it alone
        nOpen = nIndex;
        vecNextRow.push_back(0);
        return true;
    };
    auto Leave = [&](CXML*, int32_t) {
        nOpen = m_vecRows[static_cast<size_t>(nOpen)].nParent;
        vecNextRow.pop_back();
    };
    if (pRoot)
        WalkTree(pRoot, Enter, Leave);
    m_vecChildren.resize(static_cast<size_t>(nSlots));
}

bool CElementModel::FillShared(CXML* pRoot, const FProgress& fnProgress, const std::vector<SChildMark>* pMarks)
{
    const uint32_t nChildren = pRoot->GetChildCount();
    const unsigned nThreads = std::min(g_nMostThreads, std::thread::hardware_concurrency());
    if (nChildren < g_nSharedFrom || nThreads < 2)
        return false;
    // The root's children in runs of about as many each: the first of each run, its place and the
    // number of its children.
    const size_t nWanted = std::min<size_t>(nChildren, size_t(nThreads) * g_nPartsPerThread);
    struct SPart {
        CXML* pFirst = nullptr;
        uint32_t nFirstRow = 0;
        uint32_t nChildren = 0;
        size_t nElements = 0;    // under the run's children, themselves included
        size_t nIndex = 0;       // the index of its first child
        size_t nSlot = 0;        // the first slot of the children of its elements
    };
    std::vector<SPart> vecParts;
    if (pMarks && !pMarks->empty() && pMarks->back().nIndex < nChildren) {
        // Each run starts at the last mark before its share.
        vecParts.push_back({pRoot->FirstChild(), 0});
        for (size_t n = 1; n < nWanted; ++n) {
            const uint32_t nShare = static_cast<uint32_t>(nChildren * n / nWanted);
            auto it = std::upper_bound(pMarks->begin(), pMarks->end(), nShare,
                                       [](uint32_t nAt, const SChildMark& mark) { return nAt < mark.nIndex; });
            if (it != pMarks->begin() && (--it)->nIndex > vecParts.back().nFirstRow)
                vecParts.push_back({it->pChild, it->nIndex});
        }
    } else {
        // Without marks, a walk of the root's children finds where the runs start.
        CXML* pChild = pRoot->FirstChild();
        for (size_t n = 0; n < nWanted; ++n) {
            const uint32_t nShare = static_cast<uint32_t>(nChildren * n / nWanted);
            vecParts.push_back({pChild, nShare});
            for (uint32_t i = nShare; i < static_cast<uint32_t>(nChildren * (n + 1) / nWanted); ++i)
                pChild = pChild->NextSibling();
        }
    }
    const size_t nParts = vecParts.size();
    for (size_t n = 0; n < nParts; ++n)
        vecParts[n].nChildren = (n + 1 < nParts ? vecParts[n + 1].nFirstRow : nChildren) - vecParts[n].nFirstRow;
    // As a fill on one thread does, from the start: the person may stop it before it begins.
    if (fnProgress)
        fnProgress(0, 1);
    std::atomic<bool> bStop{false};
    std::atomic<size_t> nDone{0};
    // First each run's elements are counted, which places each run's rows among all.
    auto CountPart = [&](size_t n) {
        SPart& part = vecParts[n];
        size_t nCount = 0;
        CXML* pChild = part.pFirst;
        for (uint32_t i = 0; i < part.nChildren; ++i, pChild = pChild->NextSibling()) {
            WalkTree(pChild, [&](const CXML*, int32_t) {
                if (++nCount % g_nStep == 0 && bStop.load(std::memory_order_relaxed))
                    throw SStopped();
                return true;
            }, [](const CXML*, int32_t) {});
        }
        part.nElements = nCount;
    };
    // The count is not shown: it is over before a person would see it move.
    const std::function<void()> fnReportCount = [&] {
        if (fnProgress)
            fnProgress(0, 1);
    };
    if (!RunParts(nParts, nThreads, CountPart, bStop, fnReportCount))
        return false;
    // The root's children take the first slots; the elements of each run are the slots of the
    // children of the elements before them in order, the root's children apart.
    size_t nTotal = 1;
    size_t nSlot = nChildren;
    for (SPart& part : vecParts) {
        part.nIndex = nTotal;
        part.nSlot = nSlot;
        nTotal += part.nElements;
        nSlot += part.nElements - part.nChildren;
    }
    Prepare(m_vecElements, nTotal);
    Prepare(m_vecRows, nTotal);
    Prepare(m_vecChildren, nTotal - 1);
    // The entries are written where they are filled, by the threads, whose pages they are.
    m_vecElements.resize(nTotal);
    m_vecRows.resize(nTotal);
    m_vecChildren.resize(nTotal - 1);
    m_vecElements[0] = pRoot;
    m_vecRows[0] = {-1, 0, 0};
    // Then each run is filled as one thread would, from its place.
    auto FillPart = [&](size_t n) {
        const SPart& part = vecParts[n];
        size_t nIndex = part.nIndex;
        int32_t nSlots = static_cast<int32_t>(part.nSlot);
        int32_t nOpen = 0;
        std::vector<int32_t> vecNextRow{static_cast<int32_t>(part.nFirstRow)};  // the root's
        auto Enter = [&](CXML* pElement, int32_t) {
            if ((nIndex - part.nIndex + 1) % g_nStep == 0) {
                nDone.fetch_add(g_nStep, std::memory_order_relaxed);
                if (bStop.load(std::memory_order_relaxed))
                    throw SStopped();
            }
            const int32_t nElement = static_cast<int32_t>(nIndex++);
            const int32_t nRow = vecNextRow.back()++;
            m_vecElements[static_cast<size_t>(nElement)] = pElement;
            m_vecRows[static_cast<size_t>(nElement)] = {nOpen, nRow, nSlots};
            nSlots += pElement->GetChildCount();
            m_vecChildren[static_cast<size_t>(m_vecRows[static_cast<size_t>(nOpen)].nFirstChild + nRow)] = nElement;
            if (pElement->GetChildCount() == 0)
                return false;
            nOpen = nElement;
            vecNextRow.push_back(0);
            return true;
        };
        auto Leave = [&](CXML*, int32_t) {
            nOpen = m_vecRows[static_cast<size_t>(nOpen)].nParent;
            vecNextRow.pop_back();
        };
        CXML* pChild = part.pFirst;
        for (uint32_t i = 0; i < part.nChildren; ++i, pChild = pChild->NextSibling())
            WalkTree(pChild, Enter, Leave);
    };
    const std::function<void()> fnReportFill = [&] {
        if (fnProgress)
            fnProgress(std::min(nTotal, nDone.load(std::memory_order_relaxed)), nTotal);
    };
    if (!RunParts(nParts, nThreads, FillPart, bStop, fnReportFill)) {
        FillHere(pRoot, fnProgress, nTotal);  // the threads were there a moment ago
        return true;
    }
    return true;
}

size_t CElementModel::GetMemoryBytes() const
{
    return m_vecElements.capacity() * sizeof(CXML*) + m_vecRows.capacity() * sizeof(SRow) +
           m_vecChildren.capacity() * sizeof(int32_t);
}

int32_t CElementModel::ShownRows(int32_t nElement) const
{
    const int32_t nCount = ChildCount(nElement);
    if (nCount <= s_nRowStep)
        return nCount;
    const auto it = m_mapShownRows.find(nElement);
    return it == m_mapShownRows.end() ? s_nRowStep : it->second;
}

void CElementModel::ShowRows(int32_t nElement, int32_t nRows)
{
    const int32_t nShown = ShownRows(nElement);
    nRows = std::min(nRows, ChildCount(nElement));
    if (nRows <= nShown)
        return;
    beginInsertRows(IndexOf(static_cast<size_t>(nElement)), nShown, nRows - 1);
    m_mapShownRows[nElement] = nRows;
    endInsertRows();
}

bool CElementModel::ShowMoreRows(size_t nElement)
{
    if (nElement >= m_vecRows.size())
        return false;
    const int32_t n = static_cast<int32_t>(nElement);
    const int32_t nShown = ShownRows(n);
    if (nShown == ChildCount(n))
        return false;
    ShowRows(n, nShown > INT32_MAX / 2 ? INT32_MAX : nShown * 2);
    return true;
}

void CElementModel::ShowRowsTo(size_t nElement)
{
    if (nElement >= m_vecRows.size())
        return;
    // From the root down, so that each parent is a row before its children are added.
    std::vector<int32_t> vecWay;
    for (int32_t n = static_cast<int32_t>(nElement); n >= 0; n = m_vecRows[static_cast<size_t>(n)].nParent)
        vecWay.push_back(n);
    for (auto it = vecWay.rbegin(); it + 1 < vecWay.rend(); ++it) {
        const int32_t nRow = m_vecRows[static_cast<size_t>(*(it + 1))].nRow;
        if (nRow >= ShownRows(*it))
            ShowRows(*it, std::max(nRow + 1, ShownRows(*it) * 2));
    }
}

void CElementModel::ShowAllRows()
{
    // Parents before their children, as in ShowRowsTo.
    const int32_t nCount = static_cast<int32_t>(m_vecRows.size());
    for (int32_t n = 0; n < nCount; ++n)
        if (ChildCount(n) > s_nRowStep)
            ShowRows(n, ChildCount(n));
}

int32_t CElementModel::ChildCount(int32_t nElement) const
{
    const size_t n = static_cast<size_t>(nElement);
    const int32_t nEnd = n + 1 < m_vecRows.size() ? m_vecRows[n + 1].nFirstChild : static_cast<int32_t>(m_vecChildren.size());
    return nEnd - m_vecRows[n].nFirstChild;
}

QModelIndex CElementModel::index(int nRow, int nColumn, const QModelIndex& parent) const
{
    if (nColumn != 0 || nRow < 0 || nRow >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(nRow, 0, quintptr(0));
    const int32_t nParent = static_cast<int32_t>(parent.internalId());
    const int32_t nChild = m_vecChildren[static_cast<size_t>(m_vecRows[static_cast<size_t>(nParent)].nFirstChild + nRow)];
    return createIndex(nRow, 0, quintptr(nChild));
}

QModelIndex CElementModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    const int32_t nParent = m_vecRows[static_cast<size_t>(index.internalId())].nParent;
    if (nParent < 0)
        return {};
    return createIndex(m_vecRows[static_cast<size_t>(nParent)].nRow, 0, quintptr(nParent));
}

int CElementModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_vecRows.empty() ? 0 : 1;
    if (parent.column() != 0)
        return 0;
    return ShownRows(static_cast<int32_t>(parent.internalId()));
}

int CElementModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool CElementModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return !m_vecRows.empty();
    return parent.column() == 0 && ChildCount(static_cast<int32_t>(parent.internalId())) > 0;
}

Qt::ItemFlags CElementModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The tree stays as it is until the next Fill, so an element without children never gets one.
    const Qt::ItemFlags flagsItem = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return ChildCount(static_cast<int32_t>(index.internalId())) > 0 ? flagsItem
                                                                     : flagsItem | Qt::ItemNeverHasChildren;
}

QVariant CElementModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || nRole != Qt::DisplayRole)
        return {};
    return DocumentToQString(m_vecElements[static_cast<size_t>(index.internalId())]->GetNameView());
}

QModelIndex CElementModel::IndexOf(size_t nElement) const
{
    if (nElement >= m_vecRows.size())
        return {};
    return createIndex(m_vecRows[nElement].nRow, 0, quintptr(nElement));
}

QString CElementModel::GetPath(size_t nElement) const
{
    if (nElement >= m_vecRows.size())
        return {};
    const CElementList& vecElements = m_vecElements;
    std::vector<QString> vecSteps;
    for (int32_t n = static_cast<int32_t>(nElement); n >= 0; n = m_vecRows[static_cast<size_t>(n)].nParent) {
        const SRow& row = m_vecRows[static_cast<size_t>(n)];
        const std::string_view strName = vecElements[static_cast<size_t>(n)]->GetNameView();
        QString strStep = DocumentToQString(strName);
        if (row.nParent >= 0) {
            // Names are shared between elements, so most siblings of the same name have the same bytes.
            const int32_t nFirst = m_vecRows[static_cast<size_t>(row.nParent)].nFirstChild;
            const int32_t nCount = ChildCount(row.nParent);
            // The place counts the same names before the element; after it, one more is enough to know.
            int32_t nPlace = 0;
            int32_t nSame = 0;
            for (int32_t i = 0; i < nCount && (nPlace == 0 || nSame < 2); ++i) {
                const int32_t nSibling = m_vecChildren[static_cast<size_t>(nFirst + i)];
                if (vecElements[static_cast<size_t>(nSibling)]->GetNameView() != strName)
                    continue;
                ++nSame;
                if (nSibling == n)
                    nPlace = nSame;
            }
            if (nSame > 1)
                strStep += QStringLiteral("[%1]").arg(nPlace);
        }
        vecSteps.push_back(strStep);
    }
    QString strPath;
    for (auto it = vecSteps.rbegin(); it != vecSteps.rend(); ++it)
        strPath += QLatin1Char('/') + *it;
    return strPath;
}
