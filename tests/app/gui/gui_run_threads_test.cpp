// The window during and after a run: the worker reports through the event
// loop, the window cannot be left, the completion notice ends the run.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/gui/dialogs.h"
#include "app/gui/mendal_dlg.h"
#include "frontend/texts.h"
#include "tests/app/gui/gui_support.h"
#include "tests/frontend/stand_in_launcher.h"
#include "tests/support/sim_fixture.h"

// Clicks through whole recovery runs against simulated drives and checks the window twice: while
// the modal completion notice is up, and once RunFinished has been emitted. Answers to dialogs are
// queued first, with WhenModal or AnswerNotice, since they are timers that need a running event
// loop; RunToEnd then clicks Start and waits. Window records the bar's values and the finished
// signal, and DuringNotice carries what was seen behind the notice back to the test body. The
// simulated host is set up before the window, whose constructor already looks for a drive.
MENDAL_LSAN_SUPPRESSIONS()

namespace {

using mendal::testing::App;
using mendal::testing::Lines;
using mendal::testing::SaveScreenshot;
using mendal::testing::WhenModal;
using trennic::testing::Drive;
using trennic::testing::TempHost;

// Earlier messages are gone by the time these two stand in the list: the tests compare the whole
// list with them, not just its tail.
const QStringList kClosingLines = {QStringLiteral("磁碟修復更新精靈執行完畢!!"),
                                   QStringLiteral("隨身碟目前為最佳狀態 , 感謝你的使用!!")};

// Declaration order matters: the spy is built on the address of dlg, so dlg has to be constructed
// before it.
struct Window {
    CMendalDlg dlg;
    QSignalSpy finished{&dlg, &CMendalDlg::RunFinished};
    // Filled from valueChanged, which Qt emits only when the value differs from the last one, so
    // setting the same position twice leaves one entry.
    std::vector<int> bar;  // every value the bar took

    // Names the code bank outright, so the run does not depend on a search for it. SourceDir falls
    // back to the current directory when TRENNIC_SOURCE_DIR is unset; the tests must then be
    // started from the source root.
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
        // Queued before the click because mouseClick does not return until the confirmation it
        // opens has been answered.
        WhenModal<CStartDialog>(
            [](CStartDialog* d) { QTest::mouseClick(d->OkButton(), Qt::LeftButton); });
        QTest::mouseClick(dlg.StartButton(), Qt::LeftButton);
        // The count is looked at first: if the signal came while the click was still being
        // handled, wait() would sit there for a second one until its 60 seconds were over. A
        // timeout gives false, which the callers assert on.
        return finished.count() > 0 || finished.wait(60000);
    }
};

// What the window looks like while the completion notice holds the run.
struct DuringNotice {
    // The defaults are the opposite of what a good run shows (buttons enabled, progress -1, arrow
    // cursor), so a notice that never came cannot pass for one that did.
    bool seen = false;
    bool busy = false;
    bool startEnabled = true;
    bool exitEnabled = true;
    bool stillVisibleAfterExit = false;
    int progress = -1;
    QStringList lines;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    int currentRow = -1;
    bool barText = false;
    QString barShows;
};

// Answers the notice with `closeByEscape`; first tries to leave the window.
void AnswerNotice(Window& w, DuringNotice& seen, bool closeByEscape, bool screenshot = false) {
    // The callback runs later, from a timer, and writes through both references, so w and seen
    // have to live until the run has ended. The state is read before the attempts to leave, so
    // that these cannot colour it.
    WhenModal<CEndDialog>([&w, &seen, closeByEscape, screenshot](CEndDialog* end) {
        seen.seen = true;
        seen.busy = w.dlg.IsBusy();
        seen.startEnabled = w.dlg.StartButton()->isEnabled();
        seen.exitEnabled = w.dlg.ExitButton()->isEnabled();
        seen.progress = w.dlg.ProgressBar()->value();
        seen.lines = Lines(w.dlg);
        seen.cursor = w.dlg.cursor().shape();
        seen.currentRow = w.dlg.Messages()->currentRow();
        seen.barText = w.dlg.ProgressBar()->isTextVisible();
        seen.barShows = w.dlg.ProgressBar()->text();
        // Exit, Escape and the close box: the window stays.
        QTest::mouseClick(w.dlg.ExitButton(), Qt::LeftButton);
        // A disabled button swallows the click above, so the handler is called directly as well:
        // it has to refuse by itself while a run is going.
        w.dlg.OnBnClickedExit();
        // A plain QDialog turns both Escape and a close request into reject(), which would hide
        // the window in the middle of the run.
        QTest::keyClick(&w.dlg, Qt::Key_Escape);
        w.dlg.close();
        // One flag is enough for all four attempts, since nothing in between shows the window
        // again: had one of them hidden it, it would still be hidden here.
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
    // Both ways of closing the notice have to lead to the same completed run. Host, window and
    // record are built anew in each round, so the second starts from nothing the first left
    // behind.
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "notice closed by Escape" : "notice closed by OK");
        TempHost host({Drive('E')});
        Window w;
        DuringNotice seen;
        // The last argument is true in the OK round only, so each picture is written once.
        AnswerNotice(w, seen, byEscape, !byEscape);
        ASSERT_TRUE(w.RunToEnd());

        // An assertion, not an expectation: without a notice the fields below hold only their
        // defaults and would add a dozen misleading failures.
        ASSERT_TRUE(seen.seen);
        EXPECT_TRUE(seen.busy);
        EXPECT_FALSE(seen.startEnabled);
        EXPECT_FALSE(seen.exitEnabled);
        EXPECT_TRUE(seen.stillVisibleAfterExit);
        EXPECT_EQ(seen.progress, 100);
        EXPECT_EQ(seen.lines, kClosingLines);
        EXPECT_EQ(seen.cursor, Qt::BusyCursor);
        EXPECT_EQ(seen.currentRow, 1) << "the newest line is the current one";
        // A sign of life while the run waits: how long its step has taken.
        EXPECT_TRUE(seen.barText);
        // Only the shape of the time is checked, as the time itself varies: "100 %  0:03 in this
        // step" matches, with two spaces after the percent sign.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^100 %  \\d+:\\d\\d in this step$"))
                        .match(seen.barShows)
                        .hasMatch())
            << seen.barShows.toStdString();

        EXPECT_TRUE(w.dlg.LastOutcome().completed);
        EXPECT_EQ(w.dlg.cursor().shape(), Qt::ArrowCursor);
        // Done() is 1 after a failed run too (see FailedRunShowsItsLineAndGivesTheButtonsBack), so
        // it tells that a run ended; LastOutcome().completed tells how.
        EXPECT_EQ(w.dlg.Done(), 1);
        EXPECT_FALSE(w.dlg.IsBusy());
        EXPECT_TRUE(w.dlg.StartButton()->isEnabled());
        EXPECT_TRUE(w.dlg.ExitButton()->isEnabled());
        EXPECT_TRUE(w.dlg.isVisible());
        EXPECT_EQ(Lines(w.dlg), kClosingLines) << "no next step after a whole run";
        // The exact list, so a skipped, extra or backward position fails. Runs that stop early
        // leave the bar at one of these values.
        EXPECT_EQ(w.bar,
                  (std::vector<int>{4, 7, 11, 15, 20, 25, 28, 35, 45, 55, 65, 75, 80, 85, 100}));
        EXPECT_FALSE(w.dlg.ProgressBar()->isTextVisible()) << "the idle bar shows no time";
        if (!byEscape) SaveScreenshot(&w.dlg, "mendal-main-after-run");
    }
}

// The window's runs go through the built tool, started by `launcher`.
void RunInTheTool(Window& w, const mendal::testing::Launcher& launcher, const TempHost& host) {
    // Has to be called before Start is clicked, as the options decide how that run is carried out.
    mendal::PrivilegedRunOptions helper;
    helper.launcher = launcher.Path();
    helper.tool = TRENNIC_CLI_PATH;
    // The tool is a process of its own, so it has to be told where the simulated host lives. That
    // host must outlive the run.
    helper.toolOptions = {"--sim", host.Dir()};
    w.dlg.SetPrivilegedRun(helper);
}

// A desktop user's run: the privileged tool does the work, the window looks
// the same as with an in-process run.
TEST(MendalRun, RunThroughThePrivilegedTool) {
    App();
    TempHost host({Drive('E')});
    // The script replaces itself with the command it was given, so the tool runs exactly as the
    // window called it and its exit status comes back unchanged.
    mendal::testing::Launcher launcher("exec \"$@\"");
    Window w;
    RunInTheTool(w, launcher, host);
    DuringNotice seen;
    AnswerNotice(w, seen, false);
    ASSERT_TRUE(w.RunToEnd());

    ASSERT_TRUE(seen.seen);
    EXPECT_TRUE(seen.busy);
    EXPECT_EQ(seen.cursor, Qt::BusyCursor);
    EXPECT_EQ(seen.progress, 100);
    EXPECT_EQ(seen.lines, kClosingLines);
    EXPECT_TRUE(w.dlg.LastOutcome().completed);
    EXPECT_EQ(Lines(w.dlg), kClosingLines);
    // The same fifteen positions as in-process: the tool's progress has to reach the bar complete
    // and in order.
    EXPECT_EQ(w.bar, (std::vector<int>{4, 7, 11, 15, 20, 25, 28, 35, 45, 55, 65, 75, 80, 85, 100}));
    EXPECT_TRUE(w.dlg.StartButton()->isEnabled());
    const auto args = launcher.Args();
    // Guards the indexing below: the tool's path comes first and the code bank last, so there are
    // at least two.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[0], TRENNIC_CLI_PATH);
    EXPECT_EQ(args.back(), mendal::testing::SourceDir() + "/data") << "the code bank, spelled out";
}

// The settings file asks for a check after the run: its figures follow the
// closing lines in the list, in-process and through the privileged tool.
TEST(MendalRun, CheckAfterTheRunFromTheSettingsFile) {
    App();
    const std::string config = ::testing::TempDir() + "mendal-check-config";
    std::filesystem::create_directories(config + "/trennic");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before any window reads it.
    std::ofstream(config + "/trennic/settings.json") << R"({"verifyAfterRecovery": "quick"})";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    for (const bool privileged : {false, true}) {
        SCOPED_TRACE(privileged ? "privileged tool" : "in-process");
        TempHost host({Drive('E')});
        mendal::testing::Launcher launcher("exec \"$@\"");
        Window w;
        if (privileged) RunInTheTool(w, launcher, host);
        DuringNotice seen;
        AnswerNotice(w, seen, false);
        ASSERT_TRUE(w.RunToEnd());
        // Two closing lines, the line that opens the check and a verdict make four. The assertion
        // also protects the access to index 2.
        ASSERT_GE(seen.lines.size(), 4);
        EXPECT_EQ(seen.lines.mid(0, 2), kClosingLines);
        EXPECT_EQ(seen.lines[2],
                  QStringLiteral("Checking how much of its size the drive really holds..."));
        // The verdict may stand anywhere in the list, but contains() compares whole lines, so its
        // text has to match completely.
        EXPECT_TRUE(seen.lines.contains(
            QStringLiteral("verdict  healthy: the drive holds all 1000.0 MiB it claims")))
            << seen.lines.join('|').toStdString();
        EXPECT_TRUE(w.dlg.LastOutcome().completed);
        if (privileged) {
            // The window reads the setting and hands it on as an option. In-process there is no
            // command line, so this is checked in the second round only.
            const auto args = launcher.Args();
            EXPECT_NE(std::find(args.begin(), args.end(), "--verify=quick"), args.end());
        }
    }
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config);
}

// No code bank anywhere: after the run's own lines, where the window looked.
TEST(MendalRun, MissingCodeBankSaysWhereTheWindowLooked) {
    App();
    TempHost host({Drive('E')});
    ::unsetenv("TRENNIC_CODEBANK");
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
    // A bare dialog instead of Window, whose constructor would name the code bank and so skip the
    // search this test is about.
    CMendalDlg dlg;
    QSignalSpy finished{&dlg, &CMendalDlg::RunFinished};
    dlg.show();
    WhenModal<CStartDialog>(
        [](CStartDialog* d) { QTest::mouseClick(d->OkButton(), Qt::LeftButton); });
    QTest::mouseClick(dlg.StartButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(60000));
    const QStringList lines = Lines(dlg);
    // The run says which drive folder it missed, the window where it looked
    // and what to do.
    ASSERT_EQ(lines.size(), 5);
    // Of the five lines, 0 to 2 come from the run and 3 and 4 from the window.
    EXPECT_EQ(lines[1], QStringLiteral("Get LLF Parameter Successfully!!"));
    // Only the beginnings of this line and the next are compared, as both go on with paths that
    // differ between machines.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("no code bank for this drive under ")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(
        QStringLiteral("no CodeBank folder in: /nonexistent-config/trennic/settings.json: not "
                       "present; current directory: ")))
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], QString::fromUtf8(mendal::texts::kNextCodeBank));
    EXPECT_EQ(dlg.Messages()->currentRow(), 4);
    // The sixth of the fifteen positions: the bar stays where the run stopped.
    EXPECT_EQ(dlg.ProgressBar()->value(), 25);
}

TEST(MendalRun, RunWithoutADriveEndsAtFourWithButtonsBack) {
    App();
    TempHost host(std::vector<trennic::sim::DriveSpec>{});
    Window w;
    // No answer to a completion notice is queued, here or in the other tests of runs that stop
    // early: such a run has to end without one.
    ASSERT_TRUE(w.RunToEnd());
    EXPECT_EQ(Lines(w.dlg), (QStringList{QStringLiteral("磁碟修復精靈 無發現任何Velmora隨身碟!!"),
                                         QString::fromUtf8(mendal::texts::kNextPlugIn)}));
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
    // Emptied so that front() below is the second run's first value, not the first run's.
    w.bar.clear();
    host.Reinstall();
    AnswerNotice(w, second, false);
    // Without this the first run's signal would still count, and RunToEnd would return before the
    // second run was over.
    w.finished.clear();
    ASSERT_TRUE(w.RunToEnd());
    ASSERT_FALSE(w.bar.empty());
    // The bar stood at 100, yet 4 is the first value reported: going back to the start emits no
    // valueChanged.
    EXPECT_EQ(w.bar.front(), 4) << "the first position a second run shows";
    EXPECT_EQ(w.bar.back(), 100);
    EXPECT_TRUE(second.seen);
}

TEST(MendalRun, FailedRunShowsItsLineAndGivesTheButtonsBack) {
    App();
    auto drive = Drive('E');
    // The fault has to be in the description before TempHost is built from it.
    drive.recovery["faults"]["failLlfPass"] = 1;
    TempHost host({drive});
    Window w;
    ASSERT_TRUE(w.RunToEnd());
    const QStringList lines = Lines(w.dlg);
    ASSERT_GE(lines.size(), 2);
    // The last line is the advice, so the failure itself is the one before it; the size check
    // above keeps this index from going negative.
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("LLF UFD failed!!"));
    // The next step: run again, the drive's journal named.
    const std::string journal = w.dlg.LastOutcome().journalPath;
    ASSERT_FALSE(journal.empty());
    EXPECT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(lines.back().toStdString(), mendal::Fill(mendal::texts::kNextJournalAt, {journal}));
    EXPECT_EQ(w.dlg.Messages()->currentRow(), lines.size() - 1);
    // The ninth position, kept after the failure. The text on the bar goes away all the same, as
    // it belongs to a running step.
    EXPECT_EQ(w.dlg.ProgressBar()->value(), 45);
    EXPECT_FALSE(w.dlg.ProgressBar()->isTextVisible());
    EXPECT_FALSE(w.dlg.LastOutcome().completed);
    SaveScreenshot(&w.dlg, "failure-next-step");
    EXPECT_TRUE(w.dlg.StartButton()->isEnabled());
    EXPECT_EQ(w.dlg.Done(), 1);
}

TEST(MendalRun, HeldVolumeShowsItsLineAndTheNextStep) {
    App();
    auto drive = Drive('E');
    drive.luns[0].volumeHeld = true;
    TempHost host({drive});
    // Window is built after this, so the trace read below covers its opening look for a drive as
    // well as the run.
    host.ClearTrace();
    Window w;
    ASSERT_TRUE(w.RunToEnd());
    const QStringList lines = Lines(w.dlg);
    ASSERT_GE(lines.size(), 2);
    // Without the C++ escapes the inserted name reads \\.\E: and is the device path, not the bare
    // letter.
    EXPECT_EQ(lines[lines.size() - 2].toStdString(),
              mendal::Fill(mendal::texts::kVolumeInUse, {"\\\\.\\E:"}));
    EXPECT_EQ(lines.back().toStdString(), mendal::texts::kNextFreeDrive);
    EXPECT_EQ(w.dlg.ProgressBar()->value(), 7);
    EXPECT_EQ(w.dlg.LastOutcome().stoppedAt, mendal::RecoveryStep::LockVolume);
    // Unlike the failed pass above, a run stopped at this step has no journal, so the advice in
    // the last line names none.
    EXPECT_TRUE(w.dlg.LastOutcome().journalPath.empty());
    // Reads alone: chip ID, parameters and registers, no vendor write.
    const std::vector<uint8_t> writing = {0x2A, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6,
                                          0xC7, 0xD1, 0xD3, 0xDE, 0xDF};
    for (const auto& line : host.Trace()) {
        SCOPED_TRACE(trennic::testing::CdbText(line));
        EXPECT_EQ(line.direction, trennic::Direction::In);
        // The direction alone would not do: a listed opcode fails even when its data flows in.
        EXPECT_EQ(std::count(writing.begin(), writing.end(), line.opcode()), 0);
        // This opcode is accepted in one form only, with 0x02 in the second byte of the command.
        if (line.opcode() == 0xD8) {
            EXPECT_EQ(line.cdb[1], 0x02);
        }
    }
    EXPECT_TRUE(w.dlg.StartButton()->isEnabled());
}

}  // namespace
