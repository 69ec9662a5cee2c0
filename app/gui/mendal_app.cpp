#include "app/gui/mendal_app.h"

#include <QCommandLineParser>

#include "app/gui/art/artwork.h"
#include "app/gui/mendal_dlg.h"

CMendalApp::CMendalApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Mendal"));
    setApplicationVersion(QStringLiteral("1.0"));
    setWindowIcon(mendal::art::MakeAppIcon());
}

int CMendalApp::InitInstance() {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Recovers a Velmora USB flash drive."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption codeBank(QStringLiteral("codebank"),
                                      QStringLiteral("Folder that holds CodeBank."),
                                      QStringLiteral("DIR"));
    parser.addOption(codeBank);
    parser.process(*this);

    CMendalDlg dlg;
    mendal::RecoveryOptions options;
    options.codeBankRoot = parser.value(codeBank).toStdString();
    dlg.SetRecoveryOptions(options);
    dlg.exec();
    return 0;
}
