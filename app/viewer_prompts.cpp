#include "viewer_prompts.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Tr(const char* pszText)
{
    return QCoreApplication::translate("CViewerDlg", pszText);
}

// A task shorter than this shows no progress.
constexpr qint64 g_nShowAfterMs = 500;
// How often a shown progress window handles the events that reach it (its Cancel button's).
constexpr qint64 g_nEventsEveryMs = 40;

}  // namespace

// The progress of a long task with a Cancel button. It shows only when told, never by a timer of its
// own, so it cannot come up over a box the task is waiting on.
class CProgressBox : public QDialog {
public:
    explicit CProgressBox(QWidget* pParent) : QDialog(pParent)
    {
        setObjectName(QStringLiteral("Progress"));
        setWindowTitle(Tr("Progress - Quillmark"));
        setWindowModality(Qt::WindowModal);
        auto* pLayout = new QVBoxLayout(this);
        m_pLabel = new QLabel(this);
        m_pLabel->setTextFormat(Qt::PlainText);
        m_pLabel->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
        pLayout->addWidget(m_pLabel);
        m_pBar = new QProgressBar(this);
        m_pBar->setRange(0, 1000);
        pLayout->addWidget(m_pBar);
        auto* pCancel = new QPushButton(Tr("Cancel"), this);
        pCancel->setObjectName(QStringLiteral("Cancel"));
        pLayout->addWidget(pCancel, 0, Qt::AlignRight);
        connect(pCancel, &QPushButton::clicked, this, [this] { m_bCancelled = true; });
    }

    void Set(const QString& strStep, int nPerMille)
    {
        if (m_pLabel->text() != strStep)
            m_pLabel->setText(strStep);
        m_pBar->setValue(nPerMille);
    }
    bool IsCancelled() const { return m_bCancelled; }

protected:
    // Esc and the window's close stop the task, as Cancel does; the window goes when the task ends.
    void reject() override { m_bCancelled = true; }

private:
    QLabel* m_pLabel = nullptr;
    QProgressBar* m_pBar = nullptr;
    bool m_bCancelled = false;
};

CDialogPrompts::CDialogPrompts() = default;
CDialogPrompts::~CDialogPrompts()
{
    EndProgress();
}

QString CDialogPrompts::ChooseFile(QWidget* pParent)
{
    QFileDialog dialog(pParent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({Tr("XML Files (*.xml)"), Tr("All Files (*)")});
    dialog.selectFile(QStringLiteral(".xml"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QWidget* CDialogPrompts::BoxParent(QWidget* pParent) const
{
    return m_pProgress && m_pProgress->isVisible() ? m_pProgress.data() : pParent;
}

bool CDialogPrompts::ShowWarning(QWidget* pParent, const QString& strText)
{
    // A broken file can hold thousands of warnings, one box each; the person may wave the rest through.
    QMessageBox box(QMessageBox::Warning, Tr("Quillmark"), strText, QMessageBox::Ok, BoxParent(pParent));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* pSkip = box.addButton(Tr("&Skip Further Warnings"), QMessageBox::AcceptRole);
    pSkip->setObjectName(QStringLiteral("SkipWarnings"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() != pSkip;
}

void CDialogPrompts::ShowError(QWidget* pParent, const QString& strText)
{
    // An error ends its task, so its progress goes first.
    EndProgress();
    QMessageBox box(QMessageBox::Critical, Tr("Quillmark"), strText, QMessageBox::Ok, pParent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

bool CDialogPrompts::ShowProgress(QWidget* pParent, const QString& strStep, int nPerMille)
{
    if (!m_pProgress) {
        m_pProgress = new CProgressBox(pParent);
        m_timerStarted.start();
    }
    m_pProgress->Set(strStep, nPerMille);
    if (!m_pProgress->isVisible()) {
        if (m_timerStarted.elapsed() < g_nShowAfterMs)
            return true;
        m_pProgress->show();
        m_pProgress->raise();
        m_timerEvents.invalidate();
    }
    if (!m_timerEvents.isValid() || m_timerEvents.elapsed() >= g_nEventsEveryMs) {
        // The window is modal to its parent, so of the program only it and the boxes take input here.
        QCoreApplication::processEvents();
        m_timerEvents.start();
    }
    return !m_pProgress->IsCancelled();
}

void CDialogPrompts::EndProgress()
{
    delete m_pProgress.data();
}
