// The window's added lines in the user's language, its long lines, the "?"
// button under the pointer, and the time a step has taken. (The program's
// leak suppressions are in gui_test.cpp.)
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/gui/added_texts.h"
#include "app/gui/dialogs.h"
#include "app/gui/mendal_dlg.h"
#include "app/gui/window_texts.h"
#include "frontend/texts.h"
#include "tests/app/gui/gui_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using mendal::Fill;
using mendal::WindowLine;
using mendal::testing::App;
using mendal::testing::Lines;
using mendal::testing::SaveScreenshot;
namespace texts = mendal::texts;

QString Translated(const char* source) {
    return QCoreApplication::translate("Mendal", source);
}

TEST(WindowTexts, EnglishForAnEnglishLocaleTraditionalChineseOtherwise) {
    struct Case {
        const char* locale;
        const char* translation;
    };
    const Case cases[] = {
        {"en_US", ""},
        {"en_GB", ""},
        {"zh_TW", "mendal_zh_TW"},
        {"zh_HK", "mendal_zh_TW"},
        {"de_DE", "mendal_zh_TW"},
        {"C", "mendal_zh_TW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(mendal::WindowTranslationName(QLocale(QString::fromUtf8(c.locale))),
                  QString::fromUtf8(c.translation));
    }
    EXPECT_FALSE(mendal::InstallWindowTranslation(App(), QLocale(QStringLiteral("en_US"))));
    const std::string busy = Fill(texts::kDriveBusy, {"\\\\.\\E:"});
    EXPECT_EQ(WindowLine(busy).toStdString(), busy) << "English stays English";
}

// Every added text has a finished translation that keeps its slots.
TEST(WindowTexts, EveryAddedTextIsTranslated) {
    ASSERT_TRUE(mendal::InstallWindowTranslation(App(), QLocale(QStringLiteral("zh_TW"))));
    ASSERT_GT(std::size(mendal::added::kTexts), 30u);
    for (const char* source : mendal::added::kTexts) {
        SCOPED_TRACE(source);
        const QString zh = Translated(source);
        EXPECT_NE(zh.toStdString(), source);
        EXPECT_FALSE(zh.isEmpty());
        EXPECT_EQ(zh.count(QStringLiteral("%s")), QString::fromUtf8(source).count("%s"));
    }
}

// Filled-in lines are translated with their values kept (and translated
// where a value is an added text itself); the original window's lines stay.
TEST(WindowTexts, LinesOfARunInTheWindowsLanguage) {
    ASSERT_TRUE(mendal::InstallWindowTranslation(App(), QLocale(QStringLiteral("zh_TW"))));
    const std::string path = "\\\\.\\E:";
    const std::string journal = "/root/.local/state/trennic/journals/E.journal";
    struct Case {
        std::string line;
        QString shown;
    };
    const Case cases[] = {
        {Fill(texts::kDriveBusy, {path}),
         QStringLiteral("隨身碟 [\\\\.\\E:] 正由另一個修復或格式化作業使用中；請待其完成後再試。")},
        {Fill(texts::kVolumeInUse, {path}),
         QStringLiteral(
             "隨身碟 [\\\\.\\E:] 正在使用中（已掛載的檔案系統或開啟中的檔案）：未寫入任何資料。"
             "請關閉或卸載後重新開始。")},
        {texts::kRightsLine,
         QStringLiteral("只有系統管理員權限才看得到隨身碟：按下「開始」時會要求權限。")},
        {Fill(texts::kNextJournalAt, {journal}),
         QStringLiteral("下一步：再按一次「開始」即可完成修復；隨身碟的修復記錄檔保留在 ") +
             QString::fromStdString(journal) + QStringLiteral("。")},
        // A value that is an added text is shown in the language too.
        {Fill(texts::kStopped, {texts::kAfterErase}), QStringLiteral("已依要求於清除後停止。")},
        {Fill(texts::kUnreadable,
              {texts::kSystemArea, "73", Fill(texts::kJournalOfAnother, {journal})}),
         QStringLiteral("無法讀取隨身碟的系統區（狀態 73），且修復記錄檔 ") +
             QString::fromStdString(journal) + QStringLiteral(" 屬於另一支隨身碟：無法以它修復。")},
        // A value with a slot in it is a value, not a format.
        {Fill(texts::kNoCodeBank, {"/tmp/%s"}),
         QStringLiteral("/tmp/%s 下沒有適用於此隨身碟的 CodeBank")},
        // The original window's texts, as they are.
        {texts::kGetLlf, QStringLiteral("Get LLF Parameter!!...")},
        {Fill(texts::kCannotOpen, {path, texts::kLabelRecovery}),
         QStringLiteral("Can't Opend Device: [\\\\.\\E:] for 磁碟修復精靈!!")},
        {Fill(texts::kDriveFound, {path, texts::kLabelRecovery}),
         QStringLiteral("於磁碟 [\\\\.\\E:] 磁碟修復精靈偵測到 Velmora 隨身碟!!")},
        {"a line of no table", QStringLiteral("a line of no table")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(WindowLine(c.line).toStdString(), c.shown.toStdString());
    }
}

// The window's own lines follow the language; its buttons stay as they are.
TEST(WindowTexts, WindowInTraditionalChinese) {
    ASSERT_TRUE(mendal::InstallWindowTranslation(App(), QLocale(QStringLiteral("zh_TW"))));
    trennic::testing::TempHost host(std::vector<trennic::sim::DriveSpec>{});
    CMendalDlg dlg;
    dlg.SetPrivilegedRun(mendal::PrivilegedRunOptions{});
    EXPECT_EQ(Lines(dlg).back(), Translated(texts::kRightsLine));
    EXPECT_EQ(dlg.StartButton()->text(), QStringLiteral("開始"));
    dlg.show();
    SaveScreenshot(&dlg, "window-zh_TW");
}

TEST(WindowTexts, WindowInEnglish) {
    ASSERT_FALSE(mendal::InstallWindowTranslation(App(), QLocale(QStringLiteral("en_US"))));
    trennic::testing::TempHost host({trennic::testing::Drive('E')});
    CMendalDlg dlg;
    EXPECT_TRUE(Lines(dlg).back().startsWith(QStringLiteral("The drive: E:")));
    EXPECT_EQ(dlg.StartButton()->text(), QStringLiteral("開始"));
    dlg.show();
    SaveScreenshot(&dlg, "window-english");
}

// Lines longer than the list scroll sideways and show whole in their tooltips.
TEST(MendalWindow, LongLinesScrollAndShowWholeInTooltips) {
    App();
    const std::string longLine =
        Fill(texts::kJournalNotKept,
             {"/home/someone/.local/state/trennic/journals/of/a/long/path", "1797"});
    for (const std::string& line : {std::string("short"), longLine}) {
        SCOPED_TRACE(line);
        CMendalDlg dlg(mendal::Detection{false, line, {}});
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QListWidget* list = dlg.Messages();
        EXPECT_EQ(list->item(0)->toolTip().toStdString(), line);
        EXPECT_NE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(list->horizontalScrollBar()->maximum() > 0, line == longLine);
    }
}

// The "?" in the banner stays readable under the pointer: a plate behind
// the white mark, not white on white.
TEST(MendalWindow, AboutButtonShowsItIsUnderThePointer) {
    App();
    trennic::testing::TempHost host({trennic::testing::Drive('E')});
    CMendalDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QToolButton* about = dlg.AboutButton();
    const QImage idle = dlg.grab(about->geometry()).toImage();
    about->setAttribute(Qt::WA_UnderMouse, true);
    about->update();
    const QImage hovered = dlg.grab(about->geometry()).toImage();
    EXPECT_NE(idle, hovered) << "hovering changes the button";
    // Light pixels: the mark, and a light plate would add many more.
    auto lightShare = [](const QImage& image) {
        int light = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) > 200) ++light;
            }
        }
        return double(light) / (image.width() * image.height());
    };
    EXPECT_GT(lightShare(hovered), 0.0) << "the mark shows";
    EXPECT_LT(lightShare(hovered), 0.4) << "the plate is no white field";
}

TEST(MendalWindow, ElapsedTimeText) {
    struct Case {
        qint64 seconds;
        const char* text;
    };
    const Case cases[] = {{0, "0:00"},     {9, "0:09"},       {75, "1:15"}, {600, "10:00"},
                          {3599, "59:59"}, {3725, "1:02:05"}, {-3, "0:00"}};
    for (const Case& c : cases) {
        EXPECT_EQ(mendal::ElapsedText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    }
}

}  // namespace
