#include "element_model.h"

#include "model/xml.h"
#include "text_codec.h"

CElementModel::CElementModel(QObject* pParent) : QAbstractItemModel(pParent) {}

void CElementModel::Clear()
{
    beginResetModel();
    m_pElements = nullptr;
    m_vecRows.clear();
    m_vecRows.shrink_to_fit();
    m_vecChildren.clear();
    m_vecChildren.shrink_to_fit();
    endResetModel();
}

size_t CElementModel::CountElements(CXML* pRoot)
{
    if (!pRoot)
        return 0;
    size_t nCount = 1;
    std::vector<CXML*> vecOpen{pRoot};
    CXML* pNext = pRoot->GetFirstChild();
    while (!vecOpen.empty()) {
        if (pNext) {
            ++nCount;
            vecOpen.push_back(pNext);
            pNext = pNext->GetFirstChild();
            continue;
        }
        vecOpen.pop_back();
        pNext = vecOpen.empty() ? nullptr : vecOpen.back()->GetNextChild();
    }
    return nCount;
}

void CElementModel::Fill(CXML* pRoot, std::vector<CXML*>& arrElements, const FProgress& fnProgress, size_t nElements)
{
    beginResetModel();
    m_vecRows.clear();
    m_vecChildren.clear();
    m_pElements = &arrElements;
    try {
        const size_t nTotal = nElements ? nElements : CountElements(pRoot);
        arrElements.reserve(arrElements.size() + nTotal);
        m_vecRows.reserve(nTotal);
        m_vecChildren.reserve(nTotal ? nTotal - 1 : 0);
        // Pre-order without recursion. Each element's children get their slots when it is visited,
        // in index order, so a child can take its place as soon as it is reached.
        struct SOpen {
            CXML* pElement;
            int32_t nIndex;
            int32_t nNextRow;
        };
        std::vector<SOpen> vecOpen;
        int32_t nSlots = 0;
        auto Visit = [&](CXML* pElement, int32_t nParent, int32_t nRow) {
            const int32_t nIndex = static_cast<int32_t>(arrElements.size());
            if (fnProgress && nIndex % 65536 == 0)
                fnProgress(static_cast<size_t>(nIndex), nTotal);
            arrElements.push_back(pElement);
            m_vecRows.push_back({nParent, nRow, nSlots});
            nSlots += pElement->GetChildCount();
            m_vecChildren.resize(static_cast<size_t>(nSlots));
            if (nParent >= 0)
                m_vecChildren[static_cast<size_t>(m_vecRows[static_cast<size_t>(nParent)].nFirstChild + nRow)] = nIndex;
            vecOpen.push_back({pElement, nIndex, 0});
            return pElement->GetFirstChild();
        };
        CXML* pNext = pRoot ? Visit(pRoot, -1, 0) : nullptr;
        while (!vecOpen.empty()) {
            if (pNext) {
                SOpen& parent = vecOpen.back();
                const int32_t nRow = parent.nNextRow++;
                pNext = Visit(pNext, parent.nIndex, nRow);
                continue;
            }
            vecOpen.pop_back();
            pNext = vecOpen.empty() ? nullptr : vecOpen.back().pElement->GetNextChild();
        }
    } catch (...) {
        arrElements.clear();
        arrElements.shrink_to_fit();
        m_vecRows = {};
        m_vecChildren = {};
        endResetModel();
        throw;
    }
    endResetModel();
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
    return ChildCount(static_cast<int32_t>(parent.internalId()));
}

int CElementModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant CElementModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || nRole != Qt::DisplayRole || !m_pElements)
        return {};
    return DocumentToQString((*m_pElements)[static_cast<size_t>(index.internalId())]->GetNameView());
}

QModelIndex CElementModel::IndexOf(size_t nElement) const
{
    if (nElement >= m_vecRows.size())
        return {};
    return createIndex(m_vecRows[nElement].nRow, 0, quintptr(nElement));
}

QString CElementModel::GetPath(size_t nElement) const
{
    if (nElement >= m_vecRows.size() || !m_pElements)
        return {};
    const std::vector<CXML*>& arrElements = *m_pElements;
    std::vector<QString> vecSteps;
    for (int32_t n = static_cast<int32_t>(nElement); n >= 0; n = m_vecRows[static_cast<size_t>(n)].nParent) {
        const SRow& row = m_vecRows[static_cast<size_t>(n)];
        const std::string_view strName = arrElements[static_cast<size_t>(n)]->GetNameView();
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
                if (arrElements[static_cast<size_t>(nSibling)]->GetNameView() != strName)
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
