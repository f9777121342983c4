#pragma once

#include <QApplication>

// The application: its start-up runs the main dialog and the program ends when the dialog closes.
class CViewerApp : public QApplication {
    Q_OBJECT

public:
    CViewerApp(int& argc, char** argv);
    // Runs the main dialog modally; always false, since nothing runs after it.
    bool InitInstance();
};
