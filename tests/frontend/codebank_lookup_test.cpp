// Where the front ends find "CodeBank": option, environment, settings file,
// current directory, and what they say when none of them holds one.
#include "frontend/codebank_lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using mendal::CodeBankSources;
using mendal::LookUpCodeBank;

// A scratch folder with a few candidate folders, some holding a code bank.
class Folders {
  public:
    // Builds four folders that pass as code bank roots and two that do not. "cfg/banks" lies
    // beside "cfg/trennic", the folder of the settings file, so a settings entry "../banks"
    // reaches it.
    Folders() {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/trennic-lookup-XXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "";
        for (const char* bank : {"opt", "env", "cfg/banks", "cwd"}) {
            fs::create_directories(root_ / bank / "CodeBank" / "7350");
        }
        fs::create_directories(root_ / "empty");
        fs::create_directories(root_ / "cfg" / "trennic");
    }
    ~Folders() {
        // The overload with an error code does not throw when a file cannot be removed, which
        // matters inside a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Only joins the path and does not check it, so a test can also name a folder that does not
    // exist, such as "nowhere".
    std::string operator()(const std::string& name) const { return (root_ / name).string(); }
    void WriteSettings(const std::string& text) const {
        std::ofstream(root_ / "cfg" / "trennic" / "settings.json") << text;
    }

  private:
    fs::path root_;
};

TEST(CodeBankLookup, FirstPlaceThatHoldsACodeBankWins) {
    Folders f;
    struct Case {
        const char* name;
        std::string option, environment, settings, currentDir;
        std::string root;  // the expected choice
        // An empty option or environment is not counted as a place. With no option and an
        // environment folder without a bank, settings that lack the entry still count, so the
        // current directory is the third place.
        size_t looked;     // places consulted
    };
    const Case cases[] = {
        {"option", f("opt"), f("env"), R"({"codebank":"banks"})", f("cwd"), f("opt"), 1},
        {"environment before settings", "", f("env"), R"({"codebank":"banks"})", f("cwd"), f("env"),
         1},
        {"settings, relative to the file", "", f("empty"), R"({"codebank":"../banks"})", f("cwd"),
         f("cfg/trennic/../banks"), 2},
        {"settings, absolute", "", "", "{\"codebank\":\"" + f("cfg/banks") + "\"}", f("cwd"),
         f("cfg/banks"), 1},
        {"current directory behind a bad settings file", "", "", "{not json", f("cwd"), f("cwd"),
         2},
        {"current directory behind settings without the entry", "", f("empty"), R"({"other":1})",
         f("cwd"), f("cwd"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream truncates the file on opening, so each case sees its own settings text and
        // nothing of the case before.
        f.WriteSettings(c.settings);
        const auto choice = LookUpCodeBank({c.option, c.environment, f("cfg"), c.currentDir});
        EXPECT_TRUE(choice.found);
        // Both sides are normalised because an entry relative to the settings file may keep its
        // "..": "cfg/trennic/../banks" and "cfg/banks" have to compare equal.
        EXPECT_EQ(fs::path(choice.root).lexically_normal(), fs::path(c.root).lexically_normal());
        EXPECT_EQ(choice.looked.size(), c.looked);
    }
}

TEST(CodeBankLookup, NothingFitsSaysWhereItLooked) {
    Folders f;
    // The environment, the settings and the current directory all name the same empty folder, so
    // the message below can tell them apart only by the label in front of each.
    f.WriteSettings(R"({"codebank":")" + f("empty") + R"("})");
    auto choice = LookUpCodeBank({"", f("empty"), f("cfg"), f("empty")});
    EXPECT_FALSE(choice.found);
    EXPECT_EQ(choice.root, "") << "the run keeps looking under its current directory";
    EXPECT_EQ(mendal::LookedWhere(choice),
              "no CodeBank folder in: TRENNIC_CODEBANK: " + f("empty") + "; " +
                  mendal::SettingsFile(f("cfg")) + ": " + f("empty") +
                  "; current directory: " + f("empty"));

    // A folder given on the command line is not second-guessed.
    choice = LookUpCodeBank({f("empty"), f("env"), f("cfg"), f("cwd")});
    // The environment, settings folder and current directory passed here belong to the good set,
    // yet the option ends the search. Its root is handed back although nothing was found there,
    // unlike the empty root above.
    EXPECT_FALSE(choice.found);
    EXPECT_EQ(choice.root, f("empty"));
    EXPECT_EQ(mendal::LookedWhere(choice), "no CodeBank folder in: --codebank: " + f("empty"));

    // No settings file at all is said as such.
    choice = LookUpCodeBank({"", "", f("nowhere"), f("empty")});
    // With option and environment both empty, the settings file is the first place in the list.
    EXPECT_EQ(choice.looked.front(), mendal::SettingsFile(f("nowhere")) + ": not present");
}

TEST(CodeBankLookup, CheckAfterRecoveryFromTheSettingsFile) {
    using mendal::CheckAfterRecovery;
    struct Case {
        const char* settings;  // null: no file
        CheckAfterRecovery check;
        // Whether a reason is written to the string. A missing file, unreadable JSON or an absent
        // entry quietly means no check; an entry with an unknown word or the wrong type also means
        // no check, but says why. The words are case-sensitive, so "Full" is refused.
        bool refused;
    };
    const Case cases[] = {
        {nullptr, CheckAfterRecovery::None, false},
        {"{}", CheckAfterRecovery::None, false},
        {"not json", CheckAfterRecovery::None, false},
        {R"({"verifyAfterRecovery": "off"})", CheckAfterRecovery::None, false},
        {R"({"verifyAfterRecovery": "quick"})", CheckAfterRecovery::Probe, false},
        {R"({"verifyAfterRecovery": "full"})", CheckAfterRecovery::ProbeAndVerify, false},
        {R"({"verifyAfterRecovery": "Full"})", CheckAfterRecovery::None, true},
        {R"({"verifyAfterRecovery": true})", CheckAfterRecovery::None, true},
    };
    for (const Case& c : cases) {
        // A new scratch folder for each case, so the case without a file cannot pick up settings
        // another case wrote.
        Folders f;
        if (c.settings != nullptr) f.WriteSettings(c.settings);
        std::string why;
        EXPECT_EQ(mendal::CheckFromSettings(f("cfg"), &why), c.check)
            << (c.settings ? c.settings : "no file");
        EXPECT_EQ(!why.empty(), c.refused) << why;
    }
    // The enum value turns back into the same word the settings file uses for it.
    EXPECT_STREQ(mendal::CheckOptionValue(CheckAfterRecovery::ProbeAndVerify), "full");
}

TEST(CodeBankLookup, ProcessSourcesFollowTheEnvironment) {
    ::setenv("TRENNIC_CODEBANK", "/banks/here", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    auto s = CodeBankSources::FromProcess("given");
    EXPECT_EQ(s.option, "given");
    EXPECT_EQ(s.environment, "/banks/here");
    // With XDG_CONFIG_HOME unset, the folder is derived from HOME by adding "/.config".
    EXPECT_EQ(s.configHome, "/home/someone/.config");
    EXPECT_EQ(s.currentDir, fs::current_path().string());
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    // HOME is still set here, so this shows that XDG_CONFIG_HOME takes precedence and is used as
    // it stands, without "/.config" added.
    EXPECT_EQ(CodeBankSources::FromProcess("").configHome, "/xdg");
}

}  // namespace
