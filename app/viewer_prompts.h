#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

class CProgressBox;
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
    // How far a long task (a Read, a search, an expansion) has come: the step it is at and nPerMille
    // of the whole. Called often; nothing shows for a task that is over within about half a second.
    // False when the person asked to stop.
    virtual bool ShowProgress(QWidget* pParent, const QString& strStep, int nPerMille) = 0;
    // The task is over; its progress, if shown, goes.
    virtual void EndProgress() = 0;
};

// The file-open dialog, message boxes and a progress window. A box always comes above the progress
// window and takes the input while it is open; the task waits meanwhile.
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
    // The window a box goes on: the progress window when it shows, so the box stays above it.
    QWidget* BoxParent(QWidget* pParent) const;

    QPointer<CProgressBox> m_pProgress;  // owned, and gone with its parent should that go first
    QElapsedTimer m_timerStarted;   // since the task's first report
    QElapsedTimer m_timerEvents;    // since the progress window last handled its events
};
