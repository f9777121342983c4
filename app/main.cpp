#include "viewer_app.h"

int main(int argc, char** argv)
{
    CViewerApp app(argc, argv);
    app.InitInstance();
    return 0;
}
