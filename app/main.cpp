#include "fileio/replace_file.h"
#include "viewer_app.h"

#include <QFile>

#include <cstdio>

namespace {

QStringList Arguments(int argc, char** argv)
{
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list << QFile::decodeName(argv[i]);
    return list;
}

}  // namespace

int main(int argc, char** argv)
{
    // An interrupt or a hangup while Test1.xml is being written leaves no temporary file behind.
    CReplacementFile::RemoveTemporaryFilesOnSignals();
    // Help and the version need no display, so they come before the application starts.
    const SCommandLine early = ParseCommandLine(Arguments(argc, argv));
    if (early.bHelp || early.bVersion) {
        std::fputs(early.bHelp ? qPrintable(CommandLineHelp()) : "quillmark 1.0.0.1\n", stdout);
        return 0;
    }
    CViewerApp app(argc, argv);
    // The application has taken its own options (-platform and the like) out of argv by now.
    const SCommandLine commandLine = ParseCommandLine(Arguments(argc, argv));
    if (!commandLine.strError.isEmpty()) {
        std::fprintf(stderr, "quillmark: %s\n%s", qPrintable(commandLine.strError), qPrintable(CommandLineHelp()));
        return 2;
    }
    app.InitInstance(commandLine);
    return 0;
}
