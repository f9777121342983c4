#pragma once

#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;

// What the viewer asks of the person: a file to read, and attention for a warning or an error. The
// program uses the real dialogs; tests answer through their own implementation.
class IViewerPrompts {
public:
    virtual ~IViewerPrompts() = default;
    // The chosen file's full path, or an empty string when the person cancelled.
    virtual QString ChooseFile(QWidget* pParent) = 0;
    // Shows a warning and returns once the person closed it: false when they asked to see no more
    // warnings of this Read.
    virtual bool ShowWarning(QWidget* pParent, const QString& strText) = 0;
    // Shows strText and returns once the person closed it.
    virtual void ShowError(QWidget* pParent, const QString& strText) = 0;
    // How far a Read has come: the step it is at and nPerMille of that step. Called often; nothing
    // shows for a Read that is over within about half a second. False when the person asked to stop.
    virtual bool ShowProgress(QWidget* pParent, const QString& strStep, int nPerMille) = 0;
    // The Read is over; its progress, if shown, goes.
    virtual void EndProgress() = 0;
};

// The file-open dialog and message boxes.
class CDialogPrompts : public IViewerPrompts {
public:
    CDialogPrompts();
    ~CDialogPrompts() override;

    QString ChooseFile(QWidget* pParent) override;
    bool ShowWarning(QWidget* pParent, const QString& strText) override;
    void ShowError(QWidget* pParent, const QString& strText) override;
    bool ShowProgress(QWidget* pParent, const QString& strStep, int nPerMille) override;
    void EndProgress() override;

private:
    std::unique_ptr<QProgressDialog> m_pProgress;
};
