/*
 * Measures the font once, then scales template coordinates with integer arithmetic.
 */
#include "dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>

QFont DialogFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int nAlphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average over 52 letters, rounded to the nearest pixel: 320 pixels give 320 / 26 = 12,
    // then 13 / 2 = 6.
    m_nBaseX = (nAlphabet / 26 + 1) / 2;
    m_nBaseY = metrics.height();
}

QRect CDialogUnits::ToPixels(int nX, int nY, int nWidth, int nHeight) const
{
    return QRect(nX * m_nBaseX / 4, nY * m_nBaseY / 8, nWidth * m_nBaseX / 4, nHeight * m_nBaseY / 8);
}
