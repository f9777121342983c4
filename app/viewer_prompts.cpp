#include "viewer_prompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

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

void CDialogPrompts::ShowWarning(QWidget* pParent, const QString& strText)
{
    QMessageBox::warning(pParent, QCoreApplication::translate("CViewerDlg", "Quillmark"), strText, QMessageBox::Ok);
}

void CDialogPrompts::ShowError(QWidget* pParent, const QString& strText)
{
    QMessageBox::critical(pParent, QCoreApplication::translate("CViewerDlg", "Quillmark"), strText, QMessageBox::Ok);
}
