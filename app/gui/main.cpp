/*
 * Creates the application object and returns InitInstance's result as exit status.
 */
#include "app/gui/mendal_app.h"

int main(int argc, char** argv) {
    CMendalApp app(argc, argv);
    return app.InitInstance();
}
