// The Win32 window's resource script as the build writes it: its texts are
// the table's, each of the window's texts is there, and it holds none of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend/texts.h"

namespace {

namespace texts = mendal::texts;

// The texts the window's resources show (dialogs 100, 102, 129, 130, string 101).
const std::vector<std::string> kWindowTexts = {
    texts::kMainCaption,   texts::kStartButton,   texts::kExitButton,   texts::kAboutEntry,
    texts::kAboutCaption,  texts::kAboutVersion,  texts::kOkButton,     texts::kDialogCaption,
    texts::kConfirmAction, texts::kConfirmBackup, texts::kCancelButton, texts::kProductName,
    texts::kNoticeDone,    texts::kNoticeReplug,
};

// What the script quotes that is no text: files, the font, a window class,
// the progress bar's empty title.
const std::set<std::string> kNoTexts = {"resource.h",   "mendal.ico",        "background.bmp",
                                        "MS Shell Dlg", "msctls_progress32", ""};

// The quoted strings of a resource script outside its comments, "" inside
// one read as a quotation mark.
std::vector<std::string> QuotedStrings(const std::string& script) {
    std::vector<std::string> out;
    for (size_t i = 0; i < script.size(); ++i) {
        if (script.compare(i, 2, "//") == 0) {
            i = script.find('\n', i);
            if (i == std::string::npos) break;
        } else if (script[i] == '"') {
            std::string text;
            for (++i; i < script.size(); ++i) {
                if (script[i] != '"') {
                    text += script[i];
                } else if (i + 1 < script.size() && script[i + 1] == '"') {
                    text += '"';
                    ++i;
                } else {
                    break;
                }
            }
            out.push_back(text);
        }
    }
    return out;
}

std::vector<std::string> ScriptStrings() {
    std::ifstream in(MENDAL_RC, std::ios::binary);
    EXPECT_TRUE(in) << MENDAL_RC;
    return QuotedStrings(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(Win32Resources, ScriptShowsEachWindowTextOfTheTable) {
    const std::vector<std::string> quoted = ScriptStrings();
    for (const std::string& text : kWindowTexts) {
        EXPECT_NE(std::find(quoted.begin(), quoted.end(), text), quoted.end()) << text;
    }
}

TEST(Win32Resources, ScriptHoldsNoTextOfItsOwn) {
    const std::vector<std::string> quoted = ScriptStrings();
    ASSERT_FALSE(quoted.empty());
    for (const std::string& s : quoted) {
        if (kNoTexts.count(s) != 0) continue;
        EXPECT_NE(std::find(kWindowTexts.begin(), kWindowTexts.end(), s), kWindowTexts.end())
            << "not the table's: " << s;
    }
}

// The buttons of one dialog of the script, in its order: (kind, identifier).
std::vector<std::pair<std::string, std::string>> DialogButtons(const std::string& dialog) {
    std::ifstream in(MENDAL_RC, std::ios::binary);
    const std::string script(std::istreambuf_iterator<char>(in), {});
    const size_t begin = script.find("\nBEGIN", script.find(dialog + " DIALOGEX"));
    const size_t end = script.find("\nEND", begin);
    std::vector<std::pair<std::string, std::string>> buttons;
    if (begin == std::string::npos || end == std::string::npos) return buttons;
    std::istringstream body(script.substr(begin, end - begin));
    for (std::string line; std::getline(body, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind != "PUSHBUTTON" && kind != "DEFPUSHBUTTON") continue;
        // The identifier follows the quoted text.
        const size_t close = line.rfind('"');
        std::istringstream rest(line.substr(close + 1));
        std::string id;
        std::getline(rest, id, ',');
        std::getline(rest, id, ',');
        id.erase(0, id.find_first_not_of(' '));
        buttons.emplace_back(kind, id);
    }
    return buttons;
}

// Enter in the confirmation cancels: its default button is 取消, and it comes
// first, so the focus starts on it too.
TEST(Win32Resources, ConfirmationDefaultsToCancel) {
    const auto buttons = DialogButtons("IDD_START_DIALOG");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0], (std::pair<std::string, std::string>{"DEFPUSHBUTTON", "IDCANCEL"}));
    EXPECT_EQ(buttons[1], (std::pair<std::string, std::string>{"PUSHBUTTON", "IDOK"}));
    // The main window keeps 開始 as its default.
    const auto main = DialogButtons("IDD_MENDAL_DIALOG");
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(main[0], (std::pair<std::string, std::string>{"DEFPUSHBUTTON", "IDOK"}));
}

}  // namespace
