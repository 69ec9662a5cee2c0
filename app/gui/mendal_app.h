// The application object: sets up the program and runs the main window.
#pragma once

#include <QApplication>

class CMendalApp : public QApplication {
    Q_OBJECT
  public:
    CMendalApp(int& argc, char** argv);
    // Runs the main window until it closes; the program's exit status.
    int InitInstance();
};
