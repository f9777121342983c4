#include "fileio/replace_file.h"
#include "viewer_app.h"

int main(int argc, char** argv)
{
    // An interrupt or a hangup while Test1.xml is being written leaves no temporary file behind.
    CReplacementFile::RemoveTemporaryFilesOnSignals();
    CViewerApp app(argc, argv);
    app.InitInstance();
    return 0;
}
