#include "element_model.h"

#include "model/walk.h"
#include "model/xml.h"
#include "text_codec.h"

#include <algorithm>

CElementModel::CElementModel(QObject* pParent) : QAbstractItemModel(pParent) {}

namespace {

// Makes vec empty with room for nSize entries. The room of the last tree serves the next when it is
// about as large, as a document read again is: fresh memory for millions of rows costs a fault per
// page. Room much larger than needed goes.
template <class T>
void Prepare(std::vector<T>& vec, size_t nSize)
{
    vec.clear();
    if (vec.capacity() < nSize || vec.capacity() - nSize > nSize / 8)
        std::vector<T>().swap(vec);  // assigning {} would keep the room
    vec.reserve(nSize);
}

}  // namespace

void CElementModel::Clear()
{
    beginResetModel();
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

void CElementModel::Fill(CXML* pRoot, const FProgress& fnProgress, size_t nElements)
{
    beginResetModel();
    m_mapShownRows = {};
    try {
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
            if (fnProgress && nIndex % 65536 == 0)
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
    } catch (...) {
        m_vecElements.clear();
        m_vecRows.clear();
        m_vecChildren.clear();
        endResetModel();
        throw;
    }
    endResetModel();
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
    const std::vector<CXML*>& vecElements = m_vecElements;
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
