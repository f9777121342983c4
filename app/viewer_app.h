#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

// What the command line asks for: quillmark [--tag TAG] [FILE], or --help, or --version.
struct SCommandLine {
    QString strTag;
    QString strFile;        // empty: start with no Read
    bool bHelp = false;
    bool bVersion = false;
    QString strError;       // not empty for a command line that means nothing
};

// Reads the arguments after the program's name.
SCommandLine ParseCommandLine(const QStringList& listArguments);
// The usage text --help prints.
QString CommandLineHelp();

// The application: its start-up runs the main dialog and the program ends when the dialog closes.
class CViewerApp : public QApplication {
    Q_OBJECT

public:
    CViewerApp(int& argc, char** argv);
    // Runs the main dialog modally, starting with a Read of the command line's file when it names one;
    // always false, since nothing runs after it.
    bool InitInstance(const SCommandLine& commandLine = {});
};
