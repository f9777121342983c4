#include "viewer_app.h"

#include "platform/codepage.h"
#include "viewer_dlg.h"

CViewerApp::CViewerApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quillmark"));
    setApplicationDisplayName(QStringLiteral("Quillmark"));
    setApplicationVersion(QStringLiteral("1.0.0.1"));
    setOrganizationName(QStringLiteral("Quillmark"));
    setDesktopFileName(QStringLiteral("org.quillmark.Quillmark"));
    codepage::SetFromLocale();
}

bool CViewerApp::InitInstance()
{
    CViewerDlg dlg;
    dlg.exec();
    return false;
}
