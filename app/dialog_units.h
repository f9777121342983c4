#pragma once

#include <QFont>
#include <QRect>

// Converts dialog-template units to pixels from the metrics of the dialog's font: a horizontal unit
// is a quarter of the font's average character width, a vertical unit an eighth of its height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    QRect ToPixels(int nX, int nY, int nWidth, int nHeight) const;

private:
    int m_nBaseX;
    int m_nBaseY;
};

// The font the dialogs are laid out in: the platform's sans-serif font at 8 points.
QFont DialogFont();
