#pragma once

#include <QTableWidget>

// The attribute table: a grid whose first rows can be fixed heading rows. Row 0 is the table's
// heading, which never scrolls away; rows 1 and on are the table's body. The first column keeps its
// share of the width as the grid resizes (a third, until the person drags it), the last fills the rest.
class CAttributeGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit CAttributeGrid(QWidget* pParent = nullptr);

    void SetColumnCount(int nColumns);
    // Rows beyond the count go from the end with their cells; new rows come empty.
    void SetRowCount(int nRows);
    void SetFixedRowCount(int nFixed);
    int GetRowCount() const;
    // Stores a copy of strText in the cell; nothing happens for a cell that does not exist.
    void SetItemText(int nRow, int nColumn, const QString& strText);
    QString GetItemText(int nRow, int nColumn) const;
    // Nothing happens for a missing column or a negative width.
    void SetColumnWidth(int nColumn, int nWidth);

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void FitColumns();

    double m_dFirstShare = 1.0 / 3;
    bool m_bFitting = false;
};
