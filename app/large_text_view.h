#pragma once

#include <QAbstractScrollArea>

#include <string_view>
#include <vector>

// A read-only view of a long text held elsewhere as bytes: only the lines in sight are converted
// and drawn, so a text of hundreds of megabytes shows at once and costs one offset per line.
class CLargeTextView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit CLargeTextView(QWidget* pParent = nullptr);

    // Shows strText, which must stay valid and unchanged until the next SetText.
    void SetText(std::string_view strText);
    std::string_view GetText() const { return m_strText; }
    int GetLineCount() const { return static_cast<int>(m_vecLineStarts.size()); }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    void UpdateScrollBars();
    // Line n without its line end.
    std::string_view Line(size_t n) const;

    std::string_view m_strText;
    std::vector<size_t> m_vecLineStarts;
    size_t m_nLongestLine = 0;  // in bytes
};
