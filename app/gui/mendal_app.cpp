/*
 * Starts the program along one of two paths. Help and version requests are recognised from the raw
 * arguments and answered with a QCoreApplication; otherwise the full application is built, the
 * command line parsed and the main dialog run. Both paths share the same naming and parser setup,
 * so their options and texts agree.
 */
#include "app/gui/mendal_app.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <string_view>

#include "app/gui/art/artwork.h"
#include "app/gui/mendal_dlg.h"
#include "app/gui/window_texts.h"

namespace {

// The program's name and version, as --version and the man page give them.
// No display name: the platform would append it to the window's own title.
void NameTheProgram() {
    QCoreApplication::setApplicationName(QStringLiteral("mendal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MENDAL_VERSION));
}

// The command line's options; `codeBank` is the one a run takes.
void SetUpParser(QCommandLineParser& parser, const QCommandLineOption& codeBank) {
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
    parser.addOption(codeBank);
}

// Naming a value, DIR, is what makes the option take an argument.
QCommandLineOption CodeBankOption() {
    return {QStringLiteral("codebank"),
            QStringLiteral("Folder that holds CodeBank (taken as it is)."), QStringLiteral("DIR")};
}

// The installed recovery helper beside this program, or empty.
std::string InstalledHelper() {
    // The path is relative to the program's folder, so an application object must already exist. A
    // missing or non-executable file gives an empty string; otherwise symbolic links are resolved.
    const QFileInfo helper(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral(MENDAL_HELPER_FROM_BIN)));
    return helper.isExecutable() ? helper.canonicalFilePath().toStdString() : std::string();
}

}  // namespace

CMendalApp::CMendalApp(int& argc, char** argv) : QApplication(argc, argv) {
    NameTheProgram();
    setWindowIcon(mendal::art::MakeAppIcon());
    mendal::InstallWindowTranslation(*this);
}

// Reads argv directly, since it runs before any application object exists.
bool CMendalApp::AsksForInformation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // What follows "--" is not an option, so "mendal -- --help" opens the window.
        if (a == "--") return false;
        if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all" || a == "-v" ||
            a == "--version") {
            return true;
        }
    }
    return false;
}

int CMendalApp::AnswerInformation(int argc, char** argv) {
    // A QCoreApplication loads no platform plugin, so this works without a display.
    const QCoreApplication app(argc, argv);
    NameTheProgram();
    QCommandLineParser parser;
    const QCommandLineOption codeBank = CodeBankOption();
    SetUpParser(parser, codeBank);
    parser.process(app);  // prints the answer and ends the program
    return 0;
}

int CMendalApp::InitInstance() {
    QCommandLineParser parser;
    const QCommandLineOption codeBank = CodeBankOption();
    SetUpParser(parser, codeBank);
    // Parsed before the dialog exists, because the dialog's constructor already looks for a drive;
    // an unknown option ends the program here.
    parser.process(*this);

    CMendalDlg dlg;
    mendal::RecoveryOptions options;
    // Empty when the option is absent; the dialog then looks the folder up when a run starts.
    options.codeBankRoot = parser.value(codeBank).toStdString();
    dlg.SetRecoveryOptions(options);
    if (mendal::NeedsPrivilegedRun()) {
        // The tool installed beside the window, as the polkit policy names it.
        mendal::PrivilegedRunOptions helper;
        QString tool = applicationDirPath() + QStringLiteral("/trennic");
        // The tool beside this program wins, then one found on PATH; if neither exists, the bare
        // name is passed on.
        if (!QFileInfo(tool).isExecutable()) tool = QStandardPaths::findExecutable("trennic");
        helper.tool = tool.isEmpty() ? "trennic" : QFileInfo(tool).absoluteFilePath().toStdString();
        helper.helper = InstalledHelper();
        // Comes after the constructor's drive search, since the dialog adds its line about rights
        // only if that search found nothing.
        dlg.SetPrivilegedRun(helper);
    }
    // Blocks until the window closes; the dialog's result does not affect the exit status.
    dlg.exec();
    return 0;
}
