/*
 * Draws the visible part of a byte text by way of a table of line starts. SetText scans the text
 * once to fill the table and find the longest line, and UpdateScrollBars turns both into scroll
 * ranges. The vertical bar's value is then the first line to draw and the horizontal one's a byte
 * offset into each line. paintEvent reads both, cuts the lines out with Line and converts just
 * those pieces.
 */
#include "large_text_view.h"

#include "text_codec.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <cstring>

namespace {

// Bytes drawn of a line at most, from the horizontal position on: more than any window shows.
constexpr size_t g_nDrawnBytes = 4096;

}  // namespace

CLargeTextView::CLargeTextView(QWidget* pParent) : QAbstractScrollArea(pParent)
{
    // Lets the view take the keyboard focus by click or tab, which keyPressEvent needs.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent draws text alone, so Qt has to fill the background first or old lines would show
    // through.
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CLargeTextView::SetText(std::string_view strText)
{
    m_strText = strText;
    m_vecLineStarts.clear();
    m_nLongestLine = 0;
    // An empty text has no lines at all, while a text that ends in a line break has an empty last
    // one: "a\nb\n" gives the starts 0, 2 and 4.
    if (!strText.empty()) {
        const char* pBegin = strText.data();
        const char* pEnd = pBegin + strText.size();
        const char* p = pBegin;
        for (;;) {
            m_vecLineStarts.push_back(static_cast<size_t>(p - pBegin));
            const char* pBreak = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(pEnd - p)));
            m_nLongestLine = std::max(m_nLongestLine, static_cast<size_t>((pBreak ? pBreak : pEnd) - p));
            if (!pBreak)
                break;
            p = pBreak + 1;
        }
    }
    m_vecLineStarts.shrink_to_fit();
    // A new text opens at its top left; changing the range would merely clamp the old position.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

std::string_view CLargeTextView::Line(size_t n) const
{
    const size_t nStart = m_vecLineStarts[n];
    const size_t nEnd = n + 1 < m_vecLineStarts.size() ? m_vecLineStarts[n + 1] - 1 : m_strText.size();
    std::string_view strLine = m_strText.substr(nStart, nEnd - nStart);
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.remove_suffix(1);
    return strLine;
}

void CLargeTextView::UpdateScrollBars()
{
    const int nLineHeight = std::max(1, fontMetrics().lineSpacing());
    const int nPage = std::max(1, viewport()->height() / nLineHeight);
    verticalScrollBar()->setPageStep(nPage);
    // The bar stops where the last page is full: 1000 lines with 30 to a page scroll to 970 at
    // most.
    verticalScrollBar()->setRange(0, std::max(0, GetLineCount() - nPage));
    // Horizontally the bar counts bytes of the longest line, a few at a step.
    const int nVisibleBytes = std::max(1, viewport()->width() / std::max(1, fontMetrics().averageCharWidth()));
    horizontalScrollBar()->setPageStep(nVisibleBytes);
    horizontalScrollBar()->setSingleStep(4);
    // Comparing before subtracting keeps the unsigned difference from wrapping; 500 bytes with 80
    // visible give a maximum of 420. The cap is there because the bar's values are int.
    horizontalScrollBar()->setRange(
        0, static_cast<int>(std::min<size_t>(INT32_MAX, m_nLongestLine > size_t(nVisibleBytes) ? m_nLongestLine - nVisibleBytes : 0)));
}

void CLargeTextView::resizeEvent(QResizeEvent* pEvent)
{
    QAbstractScrollArea::resizeEvent(pEvent);
    // Both page steps and both maximums come from the viewport's size.
    UpdateScrollBars();
}

void CLargeTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics metrics = fontMetrics();
    const int nLineHeight = std::max(1, metrics.lineSpacing());
    const size_t nFirst = static_cast<size_t>(verticalScrollBar()->value());
    const size_t nColumn = static_cast<size_t>(horizontalScrollBar()->value());
    // drawText takes the baseline, so the top of a line is nY less the ascent. The loop tests that
    // top, which lets a line cut off by the lower edge still be drawn.
    int nY = metrics.ascent() + 1;
    for (size_t n = nFirst; n < m_vecLineStarts.size() && nY - metrics.ascent() < viewport()->height(); ++n) {
        const std::string_view strLine = Line(n);
        // A line that ends before the column draws nothing but still takes up its height.
        if (nColumn < strLine.size())
            painter.drawText(2, nY, DocumentToQString(strLine.substr(nColumn, g_nDrawnBytes)));
        nY += nLineHeight;
    }
}

void CLargeTextView::keyPressEvent(QKeyEvent* pEvent)
{
    QScrollBar* pBar = verticalScrollBar();
    switch (pEvent->key()) {
    case Qt::Key_Up:
        pBar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        pBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        pBar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        pBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        pBar->setValue(pBar->minimum());
        break;
    case Qt::Key_End:
        pBar->setValue(pBar->maximum());
        break;
    default:
        // Keys not handled above, such as left and right, go to the base class.
        QAbstractScrollArea::keyPressEvent(pEvent);
        return;
    }
}
