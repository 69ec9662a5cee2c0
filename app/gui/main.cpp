/*
 * Answers help and version requests before any window system is needed.
 */
#include "app/gui/mendal_app.h"

int main(int argc, char** argv) {
    if (CMendalApp::AsksForInformation(argc, argv))
        return CMendalApp::AnswerInformation(argc, argv);
    CMendalApp app(argc, argv);
    return app.InitInstance();
}
