// The Win32 window's resource script as the build writes it: its texts are
// the table's, each of the window's texts is there, and it holds none of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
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

}  // namespace
