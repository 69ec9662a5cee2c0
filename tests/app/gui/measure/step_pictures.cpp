// Not a test: pictures of the window during a long step, on a virtual drive
// whose clock is paced in real time, for the documentation. The picture is
// taken a few seconds into the low-level format, when the bar shows how
// long the step has taken so far.
//
//   mendal_step_pictures [SPEED_FACTOR] [SECONDS]   (defaults 2 and 3)
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/gui/dialogs.h"
#include "app/gui/mendal_dlg.h"
#include "app/gui/window_texts.h"
#include "frontend/texts.h"
#include "tests/app/gui/gui_support.h"
#include "tests/support/sim_fixture.h"

int main(int argc, char** argv) {
    using mendal::testing::WhenModal;
    QApplication& app = mendal::testing::App();
    mendal::InstallWindowTranslation(app);
    trennic::sim::HostSpec setup;
    setup.speedFactor = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 2;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    trennic::testing::TempHost host({trennic::testing::Drive('E')}, setup);

    CMendalDlg dlg;
    mendal::RecoveryOptions options;
    options.codeBankRoot = mendal::testing::SourceDir() + "/data";
    dlg.SetRecoveryOptions(options);
    dlg.show();
    QSignalSpy finished(&dlg, &CMendalDlg::RunFinished);
    bool taken = false;
    // A few seconds after the low-level format's line appears.
    QObject::connect(dlg.Messages()->model(), &QAbstractItemModel::rowsInserted, [&] {
        const QString last = dlg.Messages()->item(dlg.Messages()->count() - 1)->text();
        if (taken || last != QString::fromUtf8(mendal::texts::kLlf)) return;
        taken = true;
        QTimer::singleShot(seconds * 1000, [&] {
            const bool saved = mendal::testing::SaveScreenshot(&dlg, "long-step");
            std::printf("long step: %s, bar \"%s\"\n", saved ? "saved" : "not saved",
                        dlg.ProgressBar()->text().toUtf8().constData());
        });
    });
    WhenModal<CStartDialog>(
        [](CStartDialog* d) { QTest::mouseClick(d->OkButton(), Qt::LeftButton); });
    QObject::connect(&dlg, &CMendalDlg::EndDialogShown,
                     [](CEndDialog* end) { QTimer::singleShot(0, end, &QDialog::accept); });
    QTest::mouseClick(dlg.StartButton(), Qt::LeftButton);
    if (!finished.wait(600000)) return 1;
    return taken && dlg.LastOutcome().completed ? 0 : 1;
}
