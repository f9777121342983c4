#include "viewer_prompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

CDialogPrompts::CDialogPrompts() = default;
CDialogPrompts::~CDialogPrompts() = default;

QString CDialogPrompts::ChooseFile(QWidget* pParent)
{
    QFileDialog dialog(pParent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QCoreApplication::translate("CViewerDlg", "XML Files (*.xml)"),
                           QCoreApplication::translate("CViewerDlg", "All Files (*.*)")});
    dialog.selectFile(QStringLiteral(".xml"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool CDialogPrompts::ShowWarning(QWidget* pParent, const QString& strText)
{
    // A broken file can hold thousands of warnings, one box each; the person may wave the rest through.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("CViewerDlg", "Quillmark"), strText,
                    QMessageBox::Ok, pParent);
    QPushButton* pSkip =
        box.addButton(QCoreApplication::translate("CViewerDlg", "&Skip Further Warnings"), QMessageBox::AcceptRole);
    pSkip->setObjectName(QStringLiteral("SkipWarnings"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() != pSkip;
}

void CDialogPrompts::ShowError(QWidget* pParent, const QString& strText)
{
    QMessageBox::critical(pParent, QCoreApplication::translate("CViewerDlg", "Quillmark"), strText, QMessageBox::Ok);
}

bool CDialogPrompts::ShowProgress(QWidget* pParent, const QString& strStep, int nPerMille)
{
    if (!m_pProgress) {
        m_pProgress = std::make_unique<QProgressDialog>(strStep, QCoreApplication::translate("CViewerDlg", "Cancel"), 0,
                                                        1000, pParent);
        m_pProgress->setWindowTitle(QCoreApplication::translate("CViewerDlg", "Quillmark"));
        m_pProgress->setWindowModality(Qt::WindowModal);
        m_pProgress->setMinimumDuration(500);
        m_pProgress->setAutoReset(false);
        m_pProgress->setAutoClose(false);
    }
    if (m_pProgress->labelText() != strStep)
        m_pProgress->setLabelText(strStep);
    // A modal progress dialog handles the pending events here, the Cancel button's among them.
    m_pProgress->setValue(nPerMille);
    return !m_pProgress->wasCanceled();
}

void CDialogPrompts::EndProgress()
{
    m_pProgress.reset();
}
