#pragma once

#include "child_marks.h"
#include "element_list.h"

#include <QAbstractItemModel>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

// The element tree as the tree view sees it: one row per element, each row's internal id the
// element's pre-order index, which the model keeps. Nothing here is made per visible item.
//
// The view lays out every row of an expanded element at once, which for millions of children takes
// longer than a person waits for an expansion: of an element with more than s_nRowStep children, the
// model shows the first s_nRowStep, and more on request (ShowMoreRows), so that what the view lays
// out grows only as far as it is looked at.
class CElementModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit CElementModel(QObject* pParent = nullptr);

    // The rows an element shows at first, and the least a request for more adds.
    static constexpr int32_t s_nRowStep = 65536;

    // Hears how many of how many elements are in, now and then; may throw to stop the fill.
    using FProgress = std::function<void(size_t nDone, size_t nTotal)>;

    // The number of elements in the tree under pRoot, pRoot included.
    static size_t CountElements(const CXML* pRoot);
    // Rebuilds the rows and the element index for the tree under pRoot, in pre-order. Memory is
    // taken once, to the element: 24 bytes per element. nElements is the number of elements under
    // pRoot (pRoot included) where it is known already, 0 to count them here. When fnProgress
    // throws, the model is left empty. The memory of the last Fill is used again when it is about
    // the size needed. A root with many children has them shared out between threads, which count
    // and then fill the rows of a run of them each, while this thread tells the progress; the runs
    // start at marks of pRoot's children where they are given (see CChildMarks).
    void Fill(CXML* pRoot, const FProgress& fnProgress = {}, size_t nElements = 0,
              const std::vector<SChildMark>* pMarks = nullptr);
    // Drops every row; the elements are not touched, but by fnBefore, which sees them all (as
    // GetElements lists them) while no view looks at the rows. The memory stays for the next Fill.
    void Clear(const std::function<void(const CElementList&)>& fnBefore = {});

    // The element at pre-order index nElement, which must be below GetElementCount.
    CXML* ElementAt(size_t nElement) const { return m_vecElements[nElement]; }
    size_t GetElementCount() const { return m_vecElements.size(); }
    // Every element, in pre-order; valid until the next Fill or Clear.
    const CElementList& GetElements() const { return m_vecElements; }
    // The bytes the model holds for its rows and element index, by its containers' capacities.
    size_t GetMemoryBytes() const;
    // The number of children of the element at nElement that are rows of the model so far.
    int32_t GetShownRows(size_t nElement) const { return ShownRows(static_cast<int32_t>(nElement)); }
    // Shows more of the children of the element at nElement, as many again as are shown (up to all of
    // them); false when all were shown already.
    bool ShowMoreRows(size_t nElement);
    // Shows every element down to the one at nElement, so that IndexOf(nElement) is a row the view has.
    void ShowRowsTo(size_t nElement);
    // Shows every child of every element.
    void ShowAllRows();
    // The row of the element at nElement.
    QModelIndex IndexOf(size_t nElement) const;
    // Where the element at nElement sits, from the root down, as "/catalog/book[2]/title": a name
    // carries its place among the children of the same name (from 1) when there are several.
    QString GetPath(size_t nElement) const;
    // The number of children of the element at nElement.
    int32_t GetChildCount(size_t nElement) const { return ChildCount(static_cast<int32_t>(nElement)); }

    QModelIndex index(int nRow, int nColumn, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Answered from the rows themselves: the view asks for each row it lays out.
    bool hasChildren(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;

private:
    // Per element, at its pre-order index. Its children are m_vecChildren[nFirstChild] up to the next
    // element's nFirstChild.
    struct SRow {
        int32_t nParent;
        int32_t nRow;
        int32_t nFirstChild;
    };

    // Fills the rows of the tree under pRoot on threads of its own; false when it is too small to
    // share out or no thread could be had, and nothing was done.
    bool FillShared(CXML* pRoot, const FProgress& fnProgress, const std::vector<SChildMark>* pMarks);
    // Fills the rows of the tree under pRoot here, one element after another.
    void FillHere(CXML* pRoot, const FProgress& fnProgress, size_t nElements);

    int32_t ChildCount(int32_t nElement) const;
    int32_t ShownRows(int32_t nElement) const;
    // Makes the first nRows children of the element at nElement rows of the model.
    void ShowRows(int32_t nElement, int32_t nRows);

    CElementList m_vecElements;
    std::vector<SRow, CNoInitAllocator<SRow>> m_vecRows;
    std::vector<int32_t, CNoInitAllocator<int32_t>> m_vecChildren;
    // Of the elements with more than s_nRowStep children, those shown beyond the first s_nRowStep:
    // the number shown.
    std::unordered_map<int32_t, int32_t> m_mapShownRows;
};
