/*
 * Sets the program's identity, reads the command line and runs the main window. The window gets
 * its options before it is shown; when the process lacks the rights for a run, it also gets the
 * path of the helper tool that will do the work.
 */
#include "app/gui/mendal_app.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/gui/art/artwork.h"
#include "app/gui/mendal_dlg.h"

// QApplication keeps the reference to argc, so the variable must outlive this object.
CMendalApp::CMendalApp(int& argc, char** argv) : QApplication(argc, argv) {
    // The program's name, as --version and the man page give it. No display
    // name: the platform would append it to the window's own title.
    setApplicationName(QStringLiteral("mendal"));
    setApplicationVersion(QStringLiteral("1.0"));
    setWindowIcon(mendal::art::MakeAppIcon());
}

int CMendalApp::InitInstance() {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Recovers a Velmora USB flash drive: one press of the start button erases it,\n"
        "low-level formats it with firmware from the code bank, verifies it and puts a\n"
        "fresh FAT file system on it.\n\n"
        "Started by a user who is not root, the window asks for administrator rights\n"
        "(pkexec) and runs the recovery in 'trennic recover'. Without --codebank the code\n"
        "bank is the first folder holding CodeBank of: $TRENNIC_CODEBANK, the \"codebank\"\n"
        "entry of $XDG_CONFIG_HOME/trennic/settings.json, the current directory.\n"
        "Its \"verifyAfterRecovery\" entry checks the drive after the run: \"quick\" finds\n"
        "its real size, \"full\" also writes and reads back every sector (and formats\n"
        "the drive again); \"off\", the default, checks nothing.\n"
        "TRENNIC_SIM=HOSTDIR runs against a virtual host."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption codeBank(
        QStringLiteral("codebank"), QStringLiteral("Folder that holds CodeBank (taken as it is)."),
        QStringLiteral("DIR"));
    parser.addOption(codeBank);
    // Help, version and unknown options end the process here, before any window exists.
    parser.process(*this);

    CMendalDlg dlg;
    mendal::RecoveryOptions options;
    options.codeBankRoot = parser.value(codeBank).toStdString();
    dlg.SetRecoveryOptions(options);
    if (mendal::NeedsPrivilegedRun()) {
        // The tool installed beside the window, as the polkit policy names it.
        mendal::PrivilegedRunOptions helper;
        QString tool = applicationDirPath() + QStringLiteral("/trennic");
        // If the tool is not beside the window, the search path is tried; failing that, the bare
        // name is passed on.
        if (!QFileInfo(tool).isExecutable()) tool = QStandardPaths::findExecutable("trennic");
        helper.tool = tool.isEmpty() ? "trennic" : QFileInfo(tool).absoluteFilePath().toStdString();
        // Not called when the rights are already there, and the dialog then runs the recovery
        // itself.
        dlg.SetPrivilegedRun(helper);
    }
    // Returns once the window closes. Its result is dropped, so the exit status is 0 even after a
    // failed run.
    dlg.exec();
    return 0;
}
