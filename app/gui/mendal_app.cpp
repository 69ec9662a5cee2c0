#include "app/gui/mendal_app.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStandardPaths>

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
    if (mendal::NeedsPrivilegedRun()) {
        // The tool installed beside the window, as the polkit policy names it.
        mendal::PrivilegedRunOptions helper;
        QString tool = applicationDirPath() + QStringLiteral("/trennic");
        if (!QFileInfo(tool).isExecutable()) tool = QStandardPaths::findExecutable("trennic");
        helper.tool = tool.isEmpty() ? "trennic" : QFileInfo(tool).absoluteFilePath().toStdString();
        dlg.SetPrivilegedRun(helper);
    }
    dlg.exec();
    return 0;
}
