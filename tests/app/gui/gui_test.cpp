// The window without a run: opening line, confirmation, About box, pictures.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <QPainter>
#include <QScrollBar>
#include <QToolButton>

#include "app/gui/art/artwork.h"
#include "app/gui/dialogs.h"
#include "app/gui/mendal_dlg.h"
#include "app/gui/window_texts.h"
#include "frontend/drive_line.h"
#include "frontend/texts.h"
#include "tests/app/gui/gui_support.h"
#include "tests/support/sim_fixture.h"

// Checks the window while no run is going: its opening lines, the ways to decline the
// confirmation, the About box, the layout and the pictures drawn for it. Tests call App() first,
// as widgets need an application, and set up a simulated host before the window, whose constructor
// looks for a drive unless a Detection is handed in. Answers to dialogs and menus are queued
// before the event that opens them, because that event returns only when they are closed. The
// documentation pictures also depend on the display scale, which is fixed once the application
// exists.
MENDAL_LSAN_SUPPRESSIONS()

namespace {

using mendal::testing::App;
using mendal::testing::Lines;
using mendal::testing::SaveDocsPicture;
using mendal::testing::SavePicture;
using mendal::testing::SaveScreenshot;
using mendal::testing::WhenModal;
using trennic::testing::Drive;
using trennic::testing::TempHost;

TEST(MendalWindow, OpeningLineWithoutADrive) {
    App();
    TempHost host(std::vector<trennic::sim::DriveSpec>{});
    CMendalDlg dlg;
    // The leading space is part of the text. A run that finds no drive reports it with a different
    // line, so the two cannot share a constant.
    EXPECT_EQ(Lines(dlg), QStringList{QStringLiteral(" 無發現任何Velmora隨身碟 !!")});
    EXPECT_EQ(dlg.ProgressBar()->minimum(), 0);
    EXPECT_EQ(dlg.ProgressBar()->maximum(), 100);
    EXPECT_EQ(dlg.ProgressBar()->value(), 0);
    EXPECT_TRUE(dlg.StartButton()->isEnabled());
    EXPECT_TRUE(dlg.ExitButton()->isEnabled());
}

// Started without rights, the window cannot see a drive; it says who can.
TEST(MendalWindow, OpeningLinesWhenRunsNeedRights) {
    App();
    for (const bool drive : {false, true}) {
        SCOPED_TRACE(drive ? "drive seen" : "no drive seen");
        TempHost host(drive ? std::vector<trennic::sim::DriveSpec>{Drive('E')}
                            : std::vector<trennic::sim::DriveSpec>{});
        CMendalDlg dlg;
        // Taken as the baseline, so the test sees just what SetPrivilegedRun adds: one line
        // without a drive, nothing with one.
        const QStringList before = Lines(dlg);
        dlg.SetPrivilegedRun(mendal::PrivilegedRunOptions{});
        QStringList expected = before;
        if (!drive) {
            expected << QStringLiteral(
                "Drives are visible with administrator rights only: 開始 asks for them.");
        }
        EXPECT_EQ(Lines(dlg), expected);
        // The newest line has to be the current one. Without a drive the list grows from one line
        // to two, so the row is 1.
        EXPECT_EQ(dlg.Messages()->currentRow(), expected.size() - 1);
    }
}

// Whether the window saw a drive is the look's answer, never a reading of its line.
TEST(MendalWindow, RightsLineFollowsWhetherADriveWasFound) {
    App();
    const std::string noDrive = mendal::Fill(mendal::texts::kWindowNoDrive, {""});
    struct Case {
        bool found;
        std::string line;
        bool rightsLine;
    };
    // The four pairs of flag and text. The second is the telling one: the text says there is no
    // drive, the flag says there is, and no rights line may follow. The expected value is the
    // opposite of found throughout.
    const Case cases[] = {
        {false, noDrive, true},
        {true, noDrive, false},
        {false, "another line", true},
        {true, "another line", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.found ? "found: " : "not found: ") + c.line);
        // Handing in the result skips the look for a drive, so no host is needed and flag and text
        // can contradict each other.
        CMendalDlg dlg(mendal::Detection{c.found, c.line});
        dlg.SetPrivilegedRun(mendal::PrivilegedRunOptions{});
        QStringList expected{QString::fromStdString(c.line)};
        if (c.rightsLine) expected << QString::fromUtf8(mendal::texts::kRightsLine);
        EXPECT_EQ(Lines(dlg), expected);
    }
}

TEST(MendalWindow, OpeningLineNamesTheDrive) {
    App();
    // D comes first but has a CD-ROM letter; the window has to pass over it and name F.
    TempHost host({Drive('D', 0x28060100, 2048000, trennic::sim::LetterType::CdRom), Drive('F')});
    CMendalDlg dlg;
    const QStringList lines = Lines(dlg);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("於磁碟 [\\\\.\\F:] 磁碟修復精靈偵測到 Velmora 隨身碟!!"));
    // Then which physical drive that is, as the tool names it.
    const std::string named = mendal::DescribeDrive("F", mendal::DriveLook::AllDrives);
    EXPECT_EQ(lines[1].toStdString(), "The drive: " + named);
    // The line was just compared with DescribeDrive's own answer, which would also hold if both
    // were wrong in the same way. These two checks tie it to the right letter and to a serial
    // number.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("The drive: F:"))) << named;
    EXPECT_TRUE(lines[1].contains(QStringLiteral("serial "))) << named;
    EXPECT_EQ(dlg.Messages()->currentRow(), 1);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Velmora Zephyl/ZK-42_更新修復程式"));
    EXPECT_EQ(dlg.StartButton()->text(), QStringLiteral("開始"));
    EXPECT_EQ(dlg.ExitButton()->text(), QStringLiteral("離開"));
    // Enter in this window therefore means Start, which is why the confirmation must not have OK
    // as its default.
    EXPECT_TRUE(dlg.StartButton()->isDefault());
}

TEST(MendalWindow, DeclinedConfirmationStartsNothing) {
    App();
    TempHost host({Drive('E')});
    CMendalDlg dlg;
    dlg.show();
    // Compared after each answer: a declined start must not even add a message.
    const QStringList before = Lines(dlg);
    // Enter answers with the default button, 取消: no drive is erased by
    // pressing Enter twice.
    enum class Answer { Cancel, Escape, Enter };
    for (const Answer answer : {Answer::Cancel, Answer::Escape, Answer::Enter}) {
        SCOPED_TRACE(static_cast<int>(answer));
        // Dropped in each round, so the check for an empty trace further down covers this click
        // alone.
        host.ClearTrace();
        bool answered = false;
        WhenModal<CStartDialog>([&](CStartDialog* d) {
            answered = true;
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Dialog"));
            EXPECT_TRUE(d->CancelButton()->isDefault());
            EXPECT_FALSE(d->OkButton()->isDefault());
            if (answer == Answer::Escape) {
                QTest::keyClick(d, Qt::Key_Escape);
            } else if (answer == Answer::Enter) {
                // The key goes to the widget with the focus, as a real key press would. The dialog
                // itself takes it only if nothing has the focus.
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                            : static_cast<QWidget*>(d),
                                Qt::Key_Return);
            } else {
                QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
            }
        });
        QTest::mouseClick(dlg.StartButton(), Qt::LeftButton);
        // Proves that the confirmation came up and that the checks inside the callback ran at all.
        EXPECT_TRUE(answered);
        // Leaves the event loop 50 ms in which a run started by mistake could show itself, before
        // the state is compared.
        QTest::qWait(50);
        EXPECT_FALSE(dlg.IsBusy());
        EXPECT_TRUE(dlg.StartButton()->isEnabled());
        EXPECT_TRUE(dlg.ExitButton()->isEnabled());
        EXPECT_EQ(Lines(dlg), before);
        EXPECT_EQ(dlg.ProgressBar()->value(), 0);
        EXPECT_TRUE(host.TraceLines().empty()) << "no command reached the drive";
        EXPECT_TRUE(dlg.isVisible());
    }
}

// The counterpart to the busy window, which stays open on the same click: when idle, the button
// hides the dialog and ends it as rejected.
TEST(MendalWindow, ExitClosesTheIdleWindow) {
    App();
    TempHost host({Drive('E')});
    CMendalDlg dlg;
    dlg.show();
    QTest::mouseClick(dlg.ExitButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST(MendalWindow, AboutBoxOpensFromF1AndTheContextMenu) {
    App();
    TempHost host({Drive('E')});
    CMendalDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    int opened = 0;
    // Shared by both ways of opening the box. WhenModal stops its timer after one dialog, so the
    // answer has to be queued again for the second.
    auto answer = [&](CAboutDlg* about) {
        ++opened;
        EXPECT_EQ(about->windowTitle(), QStringLiteral("關於 Mendal"));
        QStringList texts;
        for (auto* label : about->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("Mendal 1.0 版")));
        EXPECT_EQ(about->OkButton()->text(), QStringLiteral("確定"));
        QTest::mouseClick(about->OkButton(), Qt::LeftButton);
    };
    WhenModal<CAboutDlg>(answer);
    dlg.activateWindow();
    QTest::keyClick(&dlg, Qt::Key_F1);
    QTest::qWait(20);
    EXPECT_EQ(opened, 1) << "F1";

    // The context menu holds the entry; choosing it opens the same box.
    QTimer::singleShot(20, [&] {
        // Runs inside the menu's own event loop, while the sendEvent below is still waiting; code
        // placed after that call would come too late to find a menu.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("關於 Velmora Zephyl/ZK-42"));
        // Queued before trigger(), which opens the box at once and comes back when it has been
        // closed.
        WhenModal<CAboutDlg>(answer);
        menu->actions().front()->trigger();
        // Ends the menu's loop, so that sendEvent returns and the test can go on.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            dlg.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&dlg, &event);
    QTest::qWait(50);
    EXPECT_EQ(opened, 2) << "context menu";
}

TEST(MendalWindow, DialogTextsAndControlsFitTheirWindows) {
    App();
    TempHost host({Drive('E')});
    CMendalDlg main;
    CAboutDlg about;
    CStartDialog start;
    CEndDialog end;
    struct Window {
        QDialog* dialog;
        QString caption;
        QStringList texts;
    };
    // The first entry expects no label texts: the main window speaks through its message list, not
    // through labels.
    const Window windows[] = {
        {&main, QStringLiteral("Velmora Zephyl/ZK-42_更新修復程式"), {}},
        {&about, QStringLiteral("關於 Mendal"), {QStringLiteral("Mendal 1.0 版")}},
        {&start,
         QStringLiteral("Dialog"),
         {QStringLiteral("將進行修復更新修復隨身碟動作 !!"),
          QStringLiteral("如尚未備份隨身碟資料,請案下\"取消\",進行檔案備份 !!")}},
        {&end,
         QStringLiteral("Dialog"),
         {QStringLiteral("Zephyl/ZK-42"), QStringLiteral("更新修復程式 執行完畢"),
          QStringLiteral("請重新插拔隨身碟 !!")}},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.caption.toStdString());
        EXPECT_EQ(w.dialog->windowTitle(), w.caption);
        QStringList texts;
        for (auto* label : w.dialog->findChildren<QLabel*>()) {
            // Labels without text, such as one that only shows a picture, are left out of the
            // comparison.
            if (!label->text().isEmpty()) texts << label->text();
        }
        // Compared as lists, so the order of the labels counts as well as their wording.
        EXPECT_EQ(texts, w.texts);
        const QRect inside = w.dialog->rect();
        // Direct children only: geometry() is relative to the parent, so for a widget nested
        // deeper it could not be held against this dialog's rectangle.
        for (auto* child : w.dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_TRUE(inside.contains(child->geometry()))
                << child->metaObject()->className() << " leaves its window";
        }
    }
    // The buttons keep their template sizes relative to each other.
    EXPECT_EQ(main.StartButton()->size(), main.ExitButton()->size());
    EXPECT_EQ(start.OkButton()->size(), start.CancelButton()->size());
    EXPECT_LT(main.StartButton()->y(), main.ExitButton()->y());
    // QRect::bottom() is the last row inside the rectangle, top + height - 1. A list from 0 with
    // height 100 ends at 99, so a bar at 100 passes: the two may touch but not overlap.
    EXPECT_LT(main.Messages()->geometry().bottom(), main.ProgressBar()->y());
}

TEST(MendalWindow, Screenshots) {
    App();
    TempHost host({Drive('E')});
    CMendalDlg main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    EXPECT_TRUE(SaveScreenshot(&main, "mendal-main"));
    CAboutDlg about;
    // grab() renders a widget that was never shown, so the three dialogs need no show(). These
    // pictures are only saved; the comparison with committed ones is left to TakeScreenshots.
    EXPECT_TRUE(SaveScreenshot(&about, "mendal-about"));
    CStartDialog start;
    EXPECT_TRUE(SaveScreenshot(&start, "mendal-start"));
    CEndDialog end;
    EXPECT_TRUE(SaveScreenshot(&end, "mendal-end"));
}

}  // namespace

namespace {

// The About entry a desktop user sees: a button in the banner's corner that
// covers no control and opens the About box.
TEST(MendalWindow, AboutButtonInTheBannerOpensTheAboutBox) {
    App();
    TempHost host({Drive('E')});
    CMendalDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QToolButton* about = dlg.AboutButton();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->toolTip(), QStringLiteral("關於 Velmora Zephyl/ZK-42"));
    EXPECT_TRUE(dlg.rect().contains(about->geometry()));
    // The element type is spelled out because the pointers are of different widget classes and no
    // common type could be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{dlg.StartButton(), dlg.ExitButton(),
                                                            dlg.Messages(), dlg.ProgressBar()}) {
        EXPECT_FALSE(about->geometry().intersects(control->geometry()))
            << control->metaObject()->className();
    }
    int opened = 0;
    WhenModal<CAboutDlg>([&opened](CAboutDlg* d) {
        ++opened;
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(about, Qt::LeftButton);
    // No waiting is needed: the click returns only after the box has been answered.
    EXPECT_EQ(opened, 1);
}

// The artwork is drawn for the screen's pixels, not scaled up from a small copy.
TEST(MendalWindow, ArtworkAtTheDevicePixelRatio) {
    App();
    // At 1.5, for instance, the 300 x 200 background must have 450 x 300 pixels and the 32 icon 48
    // x 48, while both still report their logical size. A pixmap without its ratio set would have
    // the pixels but be laid out too large.
    for (const qreal dpr : {1.0, 2.0, 1.5}) {
        SCOPED_TRACE(dpr);
        const QPixmap bg = mendal::art::MakeBackground(QSize(300, 200), dpr);
        EXPECT_EQ(bg.size(), QSize(300, 200) * dpr);
        EXPECT_EQ(bg.deviceIndependentSize(), QSizeF(300, 200));
        const QPixmap icon = mendal::art::MakeIconPixmap(32, dpr);
        EXPECT_EQ(icon.size(), QSize(32, 32) * dpr);
        EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(32, 32));
    }
    // Drawn again at twice the pixels, not the small copy blown up.
    const QImage one = mendal::art::MakeBackground(QSize(300, 200), 1).toImage();
    const QImage two = mendal::art::MakeBackground(QSize(300, 200), 2).toImage();
    // Fast scaling merely repeats pixels, so a blown-up small copy would be equal to the scaled
    // image. Both sides are converted to one format first, so a difference can only come from the
    // pixels.
    EXPECT_NE(two.convertToFormat(QImage::Format_RGB32),
              one.scaled(two.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                  .convertToFormat(QImage::Format_RGB32));
    TempHost host({Drive('E')});
    CMendalDlg dlg;
    // The window has to ask for its artwork at its own ratio and size; the checks above only cover
    // the drawing functions.
    EXPECT_EQ(dlg.Background().devicePixelRatio(), dlg.devicePixelRatioF());
    EXPECT_EQ(dlg.Background().deviceIndependentSize(), QSizeF(dlg.size()));
}

// The window with its context menu open, as one picture.
QPixmap WithContextMenu(CMendalDlg& dlg) {
    // Stays null until the timer finds an open menu, and is filled from within the menu's event
    // loop.
    QPixmap picture;
    bool shown = false;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu) {
            picture = dlg.grab();
            QPainter p(&picture);
            // The menu is a window of its own and so is missing from dlg.grab(). It is drawn on
            // top, its global position turned into the window's coordinates.
            p.drawPixmap(dlg.mapFromGlobal(menu->pos()), menu->grab());
            shown = true;
            menu->close();
        }
    });
    const QPoint at(dlg.width() / 3, dlg.height() / 6);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, dlg.mapToGlobal(at));
    QApplication::sendEvent(&dlg, &event);
    // A null picture means that no menu was seen; the caller asserts on it.
    return shown ? picture : QPixmap();
}

// Pictures for the documentation at `scale`; the scale is set before the
// application exists (each test runs in its own process).
void TakeScreenshots(const char* scale) {
    // Qt reads the variable when the application is created. If one exists already, setting it
    // would change nothing, so it is left alone and the check below decides.
    if (QCoreApplication::instance() == nullptr) qputenv("QT_SCALE_FACTOR", scale);
    App();
    // With an application at scale 1 and "2" asked for, "1" differs from "2" and the test is
    // skipped instead of saving pictures of the wrong size under the x2 names.
    if (QString::number(qRound(App().devicePixelRatio())) != scale) {
        GTEST_SKIP() << "the application runs at another scale";
    }
    // Gives names such as window-x2.png, so the two scales do not overwrite each other.
    const QString suffix = QStringLiteral("-x") + scale;
    // The window as a Traditional Chinese desktop shows it.
    ASSERT_TRUE(mendal::InstallWindowTranslation(App(), QLocale(QStringLiteral("zh_TW"))));
    // The windows are built only now, with the translation already installed, so that their texts
    // are picked up in the right language from the start.
    TempHost host({Drive('E')});
    CMendalDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.Background().devicePixelRatio(), dlg.devicePixelRatioF());
    // Saves the picture and then compares it pixel by pixel with the committed one, so a changed
    // font or layout fails here too.
    EXPECT_TRUE(SaveDocsPicture(dlg.grab(), "window" + suffix));
    const QPixmap menu = WithContextMenu(dlg);
    ASSERT_FALSE(menu.isNull());
    EXPECT_TRUE(SaveDocsPicture(menu, "about-entry" + suffix));
    CAboutDlg about;
    EXPECT_TRUE(SaveDocsPicture(about.grab(), "about" + suffix));
    // The confirmation, naming the drive the run would erase.
    const std::string named = mendal::DescribeDrive("E", mendal::DriveLook::AllDrives);
    // Built by hand with the text it is to show: the drive's description goes into the message,
    // and WindowLine makes the window's line of it. Nothing is clicked, so no run begins.
    CStartDialog confirm(nullptr,
                         mendal::WindowLine(mendal::Fill(mendal::texts::kConfirmDrive, {named})));
    EXPECT_TRUE(SaveDocsPicture(confirm.grab(), "confirm" + suffix));
}

// An assertion or skip inside the helper returns from the helper only, so the call has to remain
// the last statement here and in the next test.
TEST(MendalWindow, ScreenshotsAtScaleOne) {
    TakeScreenshots("1");
}
TEST(MendalWindow, ScreenshotsAtScaleTwo) {
    TakeScreenshots("2");
}

}  // namespace
