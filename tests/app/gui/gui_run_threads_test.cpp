// The window during and after a run: the worker reports through the event
// loop, the window cannot be left, the completion notice ends the run.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/gui/dialogs.h"
#include "app/gui/mendal_dlg.h"
#include "tests/app/gui/gui_support.h"
#include "tests/support/sim_fixture.h"

MENDAL_LSAN_SUPPRESSIONS()

namespace {

using mendal::testing::App;
using mendal::testing::Lines;
using mendal::testing::SaveScreenshot;
using mendal::testing::WhenModal;
using trennic::testing::Drive;
using trennic::testing::TempHost;

const QStringList kClosingLines = {QStringLiteral("磁碟修復更新精靈執行完畢!!"),
                                   QStringLiteral("隨身碟目前為最佳狀態 , 感謝你的使用!!")};

struct Window {
    CMendalDlg dlg;
    QSignalSpy finished{&dlg, &CMendalDlg::RunFinished};
    std::vector<int> bar;  // every value the bar took

    Window() {
        mendal::RecoveryOptions options;
        options.codeBankRoot = mendal::testing::SourceDir() + "/data";
        dlg.SetRecoveryOptions(options);
        QObject::connect(dlg.ProgressBar(), &QProgressBar::valueChanged,
                         [this](int v) { bar.push_back(v); });
        dlg.show();
    }
    // Confirms the start and waits for the run to end.
    bool RunToEnd() {
        WhenModal<CStartDialog>(
            [](CStartDialog* d) { QTest::mouseClick(d->OkButton(), Qt::LeftButton); });
        QTest::mouseClick(dlg.StartButton(), Qt::LeftButton);
        return finished.count() > 0 || finished.wait(60000);
    }
};

// What the window looks like while the completion notice holds the run.
struct DuringNotice {
    bool seen = false;
    bool busy = false;
    bool startEnabled = true;
    bool exitEnabled = true;
    bool stillVisibleAfterExit = false;
    int progress = -1;
    QStringList lines;
};

// Answers the notice with `closeByEscape`; first tries to leave the window.
void AnswerNotice(Window& w, DuringNotice& seen, bool closeByEscape, bool screenshot = false) {
    WhenModal<CEndDialog>([&w, &seen, closeByEscape, screenshot](CEndDialog* end) {
        seen.seen = true;
        seen.busy = w.dlg.IsBusy();
        seen.startEnabled = w.dlg.StartButton()->isEnabled();
        seen.exitEnabled = w.dlg.ExitButton()->isEnabled();
        seen.progress = w.dlg.ProgressBar()->value();
        seen.lines = Lines(w.dlg);
        // Exit, Escape and the close box: the window stays.
        QTest::mouseClick(w.dlg.ExitButton(), Qt::LeftButton);
        w.dlg.OnBnClickedExit();
        QTest::keyClick(&w.dlg, Qt::Key_Escape);
        w.dlg.close();
        seen.stillVisibleAfterExit = w.dlg.isVisible();
        if (screenshot) {
            SaveScreenshot(&w.dlg, "mendal-main-at-notice");
            SaveScreenshot(end, "mendal-end-at-notice");
        }
        if (closeByEscape) {
            QTest::keyClick(end, Qt::Key_Escape);
        } else {
            QTest::mouseClick(end->OkButton(), Qt::LeftButton);
        }
    });
}

TEST(MendalRun, FullRunThroughTheCompletionNotice) {
    App();
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "notice closed by Escape" : "notice closed by OK");
        TempHost host({Drive('E')});
        Window w;
        DuringNotice seen;
        AnswerNotice(w, seen, byEscape, !byEscape);
        ASSERT_TRUE(w.RunToEnd());

        ASSERT_TRUE(seen.seen);
        EXPECT_TRUE(seen.busy);
        EXPECT_FALSE(seen.startEnabled);
        EXPECT_FALSE(seen.exitEnabled);
        EXPECT_TRUE(seen.stillVisibleAfterExit);
        EXPECT_EQ(seen.progress, 100);
        EXPECT_EQ(seen.lines, kClosingLines);

        EXPECT_TRUE(w.dlg.LastOutcome().completed);
        EXPECT_EQ(w.dlg.Done(), 1);
        EXPECT_FALSE(w.dlg.IsBusy());
        EXPECT_TRUE(w.dlg.StartButton()->isEnabled());
        EXPECT_TRUE(w.dlg.ExitButton()->isEnabled());
        EXPECT_TRUE(w.dlg.isVisible());
        EXPECT_EQ(Lines(w.dlg), kClosingLines);
        EXPECT_EQ(w.bar,
                  (std::vector<int>{4, 7, 11, 15, 20, 25, 28, 35, 45, 55, 65, 75, 80, 85, 100}));
        if (!byEscape) SaveScreenshot(&w.dlg, "mendal-main-after-run");
    }
}

TEST(MendalRun, RunWithoutADriveEndsAtFourWithButtonsBack) {
    App();
    TempHost host(std::vector<trennic::sim::DriveSpec>{});
    Window w;
    ASSERT_TRUE(w.RunToEnd());
    EXPECT_EQ(Lines(w.dlg), QStringList{QStringLiteral("磁碟修復精靈 無發現任何Velmora隨身碟!!")});
    EXPECT_EQ(w.dlg.ProgressBar()->value(), 4);
    EXPECT_TRUE(w.dlg.StartButton()->isEnabled());
    EXPECT_TRUE(w.dlg.ExitButton()->isEnabled());
    EXPECT_FALSE(w.dlg.IsBusy());
}

TEST(MendalRun, SecondRunStartsAgainFromZero) {
    App();
    TempHost host({Drive('E')});
    Window w;
    DuringNotice first, second;
    AnswerNotice(w, first, false);
    ASSERT_TRUE(w.RunToEnd());
    ASSERT_EQ(w.bar.back(), 100);
    w.bar.clear();
    host.Reinstall();
    AnswerNotice(w, second, false);
    w.finished.clear();
    ASSERT_TRUE(w.RunToEnd());
    ASSERT_FALSE(w.bar.empty());
    EXPECT_EQ(w.bar.front(), 4) << "the first position a second run shows";
    EXPECT_EQ(w.bar.back(), 100);
    EXPECT_TRUE(second.seen);
}

TEST(MendalRun, FailedRunShowsItsLineAndGivesTheButtonsBack) {
    App();
    auto drive = Drive('E');
    drive.recovery["faults"]["failLlfPass"] = 1;
    TempHost host({drive});
    Window w;
    ASSERT_TRUE(w.RunToEnd());
    ASSERT_GT(w.dlg.Messages()->count(), 0);
    EXPECT_EQ(Lines(w.dlg).back(), QStringLiteral("LLF UFD failed!!"));
    EXPECT_EQ(w.dlg.ProgressBar()->value(), 45);
    EXPECT_FALSE(w.dlg.LastOutcome().completed);
    EXPECT_TRUE(w.dlg.StartButton()->isEnabled());
    EXPECT_EQ(w.dlg.Done(), 1);
}

}  // namespace
