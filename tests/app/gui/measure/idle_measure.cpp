// How much processor the window's thread takes while a run waits on the
// controller: a whole run on a virtual drive whose clock is paced in real
// time, with the window's thread's CPU time read before and after.
//
//   mendal_idle_measure [SPEED_FACTOR]   (default 10: a run of about 9 s)
#include <sys/resource.h>

#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/gui/dialogs.h"
#include "app/gui/mendal_dlg.h"
#include "tests/app/gui/gui_support.h"
#include "tests/support/sim_fixture.h"

namespace {

// Carries out one confirmed run on a paced simulated drive and prints its wall time beside the CPU
// time of the window's thread and of the whole process. The first readings are taken just before
// OK is clicked and the second when the completion notice is reported, so building the window is
// left out. Both are taken in callbacks on the window's thread, which matters because
// RUSAGE_THREAD counts the calling thread. User and system time are added together.
double ThreadCpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Measure(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    using mendal::testing::WhenModal;
    mendal::testing::App();
    trennic::sim::HostSpec setup;
    setup.speedFactor = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10;
    trennic::testing::TempHost host({trennic::testing::Drive('E')}, setup);

    CMendalDlg dlg;
    mendal::RecoveryOptions options;
    options.codeBankRoot = mendal::testing::SourceDir() + "/data";
    dlg.SetRecoveryOptions(options);
    dlg.show();
    QSignalSpy finished(&dlg, &CMendalDlg::RunFinished);

    Clock::time_point start, notice;
    double cpuStart = 0, cpuNotice = 0, procStart = 0, procNotice = 0;
    WhenModal<CStartDialog>([&](CStartDialog* d) {
        start = Clock::now();
        cpuStart = ThreadCpuSeconds(RUSAGE_THREAD);
        procStart = ThreadCpuSeconds(RUSAGE_SELF);
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    // The readings come first, so that closing the notice is not counted.
    QObject::connect(&dlg, &CMendalDlg::EndDialogShown, [&](CEndDialog* end) {
        notice = Clock::now();
        cpuNotice = ThreadCpuSeconds(RUSAGE_THREAD);
        procNotice = ThreadCpuSeconds(RUSAGE_SELF);
        // Queued so that the notice closes from the event loop, after this handler has returned.
        // With end as the context, the call is dropped if the dialog is already gone.
        QTimer::singleShot(0, end, &QDialog::accept);
    });
    QTest::mouseClick(dlg.StartButton(), Qt::LeftButton);
    if (!finished.wait(600000)) {
        std::fprintf(stderr, "the run did not end\n");
        return 1;
    }
    // As an example, 0.09 s of CPU over 9 s of wall time prints as 1.00 %. The process figure can
    // pass 100 % when several threads are busy.
    const double wall = std::chrono::duration<double>(notice - start).count();
    const double window = cpuNotice - cpuStart;
    const double process = procNotice - procStart;
    std::printf("speed factor %u, completed %s, progress %d\n", setup.speedFactor,
                dlg.LastOutcome().completed ? "yes" : "no", dlg.ProgressBar()->value());
    std::printf("run wall time            %8.3f s\n", wall);
    std::printf("window thread CPU time   %8.3f s  (%.2f %% of the wall time)\n", window,
                wall > 0 ? 100 * window / wall : 0.0);
    std::printf("whole process CPU time   %8.3f s  (%.2f %%)\n", process,
                wall > 0 ? 100 * process / wall : 0.0);
    return dlg.LastOutcome().completed ? 0 : 1;
}

}  // namespace

// An exception ends with exit code 1, the same as a run that did not complete.
int main(int argc, char** argv) {
    try {
        return Measure(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mendal_idle_measure: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "mendal_idle_measure: failed\n");
    }
    return 1;
}
