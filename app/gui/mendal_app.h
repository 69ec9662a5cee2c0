// The application object: sets up the program and runs the main window.
#pragma once

#include <QApplication>

class CMendalApp : public QApplication {
    Q_OBJECT
  public:
    CMendalApp(int& argc, char** argv);
    // Runs the main window until it closes; the program's exit status.
    int InitInstance();

    // Whether the command line asks only for the help or the version, which
    // need no display.
    static bool AsksForInformation(int argc, char** argv);
    // Answers such a command line without a window system; the exit status.
    static int AnswerInformation(int argc, char** argv);
};
