/*
 * Reads the command line and runs the viewer's window. ParseCommandLine works on a plain list of
 * strings, so main can call it before the application object exists and again after it.
 * InitInstance then passes the resulting tag and file to the dialog and returns once the dialog is
 * closed.
 */
#include "viewer_app.h"

#include "platform/codepage.h"
#include "viewer_dlg.h"

#include <QTimer>

// Stops at the first error and returns what it has read so far: "-h -x" sets both bHelp and
// strError, while "-x -h" sets strError alone. A repeated tag option replaces the earlier tag.
SCommandLine ParseCommandLine(const QStringList& listArguments)
{
    SCommandLine result;
    bool bOptions = true;
    for (qsizetype i = 0; i < listArguments.size(); ++i) {
        const QString& strArgument = listArguments[i];
        // After the first "--" each argument is a file name, so "-- -a.xml" opens "-a.xml".
        if (bOptions && strArgument == QLatin1String("--")) {
            bOptions = false;
        } else if (bOptions && (strArgument == QLatin1String("--help") || strArgument == QLatin1String("-h"))) {
            result.bHelp = true;
        } else if (bOptions && (strArgument == QLatin1String("--version") || strArgument == QLatin1String("-v"))) {
            result.bVersion = true;
        } else if (bOptions && (strArgument == QLatin1String("--tag") || strArgument == QLatin1String("-t"))) {
            // The next argument is the tag whatever it looks like: "-t --help" asks for the tag
            // "--help".
            if (++i == listArguments.size()) {
                result.strError = QStringLiteral("%1 needs a tag").arg(strArgument);
                return result;
            }
            result.strTag = listArguments[i];
        } else if (bOptions && strArgument.startsWith(QLatin1String("--tag="))) {
            // "--tag=" is 6 characters long, so "--tag=book" gives "book".
            result.strTag = strArgument.mid(6);
        } else if (bOptions && strArgument.startsWith(QLatin1Char('-')) && strArgument.size() > 1) {
            // A lone "-" is no option here and falls through to be the file name.
            result.strError = QStringLiteral("unknown option %1").arg(strArgument);
            return result;
        } else if (!result.strFile.isEmpty()) {
            result.strError = QStringLiteral("one file at a time");
            return result;
        } else {
            result.strFile = strArgument;
        }
    }
    return result;
}

QString CommandLineHelp()
{
    return QStringLiteral("Usage: quillmark [--tag TAG] [FILE]\n"
                          "Shows an XML file as a tree, from its first element named TAG (the first element\n"
                          "when there is no tag), and writes that element to Test1.xml in the current folder.\n"
                          "\n"
                          "  -t, --tag TAG   the element to read from (also in the window's tag box)\n"
                          "  -h, --help      print this text and exit\n"
                          "  -v, --version   print the version and exit\n");
}

// argc is taken by reference because QApplication keeps that reference and lowers the count as it
// removes its own options; main parses the shortened list afterwards.
CViewerApp::CViewerApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quillmark"));
    setApplicationDisplayName(QStringLiteral("Quillmark"));
    setApplicationVersion(QStringLiteral("1.0.0.1"));
    setOrganizationName(QStringLiteral("Quillmark"));
    setDesktopFileName(QStringLiteral("org.quillmark.Quillmark"));
    codepage::SetFromLocale();
}

bool CViewerApp::InitInstance(const SCommandLine& commandLine)
{
    CViewerDlg dlg;
    dlg.SetTag(commandLine.strTag);
    if (!commandLine.strFile.isEmpty()) {
        // Once the window shows, so that the Read's progress and boxes come over it.
        QTimer::singleShot(0, &dlg, [&dlg, &commandLine] { dlg.ReadFile(commandLine.strFile); });
    }
    // exec runs the event loop in which the timer above fires. The timer's references stay valid
    // because dlg and commandLine both outlive this call.
    dlg.exec();
    return false;
}
