/*
 * Counts the heading as a row over a QTableWidget: while the horizontal header is shown, row 0 is
 * the header and row n is body row n - 1. Whether the header is hidden is the only record of this,
 * so the row methods ask it. The first column's width is kept as a share of the viewport, which
 * FitColumns applies again after a resize or a new column count.
 */
#include "attribute_grid.h"

#include <QHeaderView>

#include <algorithm>

CAttributeGrid::CAttributeGrid(QWidget* pParent) : QTableWidget(pParent)
{
    verticalHeader()->hide();
    horizontalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    setWordWrap(false);
    setTabKeyNavigation(false);  // Tab moves on through the dialog
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setStretchLastSection(true);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int nColumn, int, int nWidth) {
        // Widths set by FitColumns are skipped, or rounding would wear the share down: a third of
        // 100 pixels is 33, which would come back as 0.33. A drag to 150 of 600 pixels stores
        // 0.25.
        if (!m_bFitting && nColumn == 0 && viewport()->width() > 0)
            m_dFirstShare = std::clamp(static_cast<double>(nWidth) / viewport()->width(), 0.05, 0.95);
    });
}

void CAttributeGrid::resizeEvent(QResizeEvent* pEvent)
{
    QTableWidget::resizeEvent(pEvent);
    FitColumns();
}

void CAttributeGrid::FitColumns()
{
    if (columnCount() < 2)
        return;
    m_bFitting = true;
    setColumnWidth(0, static_cast<int>(viewport()->width() * m_dFirstShare));
    m_bFitting = false;
}

void CAttributeGrid::SetColumnCount(int nColumns)
{
    setColumnCount(nColumns);
    FitColumns();
}

void CAttributeGrid::SetFixedRowCount(int nFixed)
{
    // One heading row is what this grid is used with; it is the table's horizontal header.
    const bool bHeading = nFixed > 0;
    if (bHeading == !horizontalHeader()->isHidden())
        return;
    // Taken before the switch, since the count depends on the header: 5 rows without a heading
    // become the heading and 4 body rows.
    const int nRows = GetRowCount();
    horizontalHeader()->setVisible(bHeading);
    SetRowCount(nRows);
}

int CAttributeGrid::GetRowCount() const
{
    return rowCount() + (horizontalHeader()->isHidden() ? 0 : 1);
}

void CAttributeGrid::SetRowCount(int nRows)
{
    const int nFixed = horizontalHeader()->isHidden() ? 0 : 1;
    // With a heading, 0 rows would ask for -1 here; the heading stays, and GetRowCount then gives
    // 1.
    setRowCount(std::max(0, nRows - nFixed));
}

void CAttributeGrid::SetItemText(int nRow, int nColumn, const QString& strText)
{
    if (nColumn < 0 || nColumn >= columnCount() || nRow < 0 || nRow >= GetRowCount())
        return;
    if (!horizontalHeader()->isHidden()) {
        if (nRow == 0) {
            setHorizontalHeaderItem(nColumn, new QTableWidgetItem(strText));
            return;
        }
        --nRow;
    }
    if (QTableWidgetItem* pItem = item(nRow, nColumn))
        pItem->setText(strText);
    else
        setItem(nRow, nColumn, new QTableWidgetItem(strText));
}

QString CAttributeGrid::GetItemText(int nRow, int nColumn) const
{
    if (!horizontalHeader()->isHidden()) {
        if (nRow == 0) {
            const QTableWidgetItem* pItem = horizontalHeaderItem(nColumn);
            return pItem ? pItem->text() : QString();
        }
        --nRow;
    }
    // A place outside the table has no item, so it reads as empty text.
    const QTableWidgetItem* pItem = item(nRow, nColumn);
    return pItem ? pItem->text() : QString();
}

void CAttributeGrid::SetColumnWidth(int nColumn, int nWidth)
{
    if (nColumn < 0 || nColumn >= columnCount() || nWidth < 0)
        return;
    setColumnWidth(nColumn, nWidth);
}
