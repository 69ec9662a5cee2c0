// `trennic recover` as a program: output, JSON events, exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
    const char* dir = std::getenv("TRENNIC_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A folder with a virtual host made by the tool from a description.
class ToolHost {
  public:
    explicit ToolHost(const nlohmann::json& drive) {
        char pattern[] = "/tmp/trennic-cli-XXXXXX";
        if (!::mkdtemp(pattern)) {
            ADD_FAILURE() << "cannot make a temporary folder";
            return;
        }
        root_ = pattern;
        const nlohmann::json description = {{"host", nlohmann::json::object()},
                                            {"drives", nlohmann::json::array({drive})}};
        std::ofstream(root_ / "host.json") << description.dump();
        status_ = Run(
            {"sim", "create", "--from", (root_ / "host.json").string(), (root_ / "host").string()});
    }
    ~ToolHost() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    bool Made() const { return status_ == 0; }

    // Runs the tool with the host; stdout and stderr are kept.
    int Run(const std::vector<std::string>& args, bool withHost = false) {
        std::string cmd = Quote(TRENNIC_CLI_PATH);
        if (withHost) cmd += " --sim " + Quote((root_ / "host").string());
        for (const auto& a : args) cmd += " " + Quote(a);
        cmd += " </dev/null >" + Quote((root_ / "out").string()) + " 2>" +
               Quote((root_ / "err").string());
        const int rc = std::system(cmd.c_str());
        out = ReadFile(root_ / "out");
        err = ReadFile(root_ / "err");
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::string out, err;

  private:
    fs::path root_;
    int status_ = -1;
};

// A fresh copy is returned on each call, so a test can add faults to its own without touching the
// others.
nlohmann::json PlainDrive() {
    return {{"name", "drive-E"},
            {"chipId", "0x28060100"},
            {"luns", {{{"capacity", 1048576}, {"letter", "E"}, {"type", "removable"}}}}};
}

TEST(RecoverCommand, JsonEventsOfAFullRun) {
    ToolHost host(PlainDrive());
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"--json", "recover", "--codebank", SourceDir() + "/data"}, true), 0)
        << host.err;
    std::vector<nlohmann::json> events;
    // parse throws on a line that is not JSON, so stray text in the output fails the test.
    for (const auto& line : SplitLines(host.out)) events.push_back(nlohmann::json::parse(line));
    ASSERT_GE(events.size(), 3u);
    std::vector<int> progress;
    std::vector<std::string> list;
    for (const auto& e : events) {
        if (e["event"] == "progress") progress.push_back(e["value"]);
        // A clear event empties the list as a display would, so what remains at the end are the
        // messages since the last clear. That is why just the two closing lines are expected
        // although the run reports many more.
        if (e["event"] == "clear") list.clear();
        if (e["event"] == "message") list.push_back(e["text"]);
    }
    // The whole sequence is compared: a step that is skipped, repeated or reported out of order
    // fails the test, even if the last value is 100.
    EXPECT_EQ(progress,
              (std::vector<int>{4, 7, 11, 15, 20, 25, 28, 35, 45, 55, 65, 75, 80, 85, 100}));
    EXPECT_EQ(list, (std::vector<std::string>{"磁碟修復更新精靈執行完畢!!",
                                              "隨身碟目前為最佳狀態 , 感謝你的使用!!"}));
    // The order at the end is fixed: the notice comes second to last and the result is the final
    // event.
    EXPECT_EQ(events[events.size() - 2]["event"], "notice");
    const auto& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["progress"], 100);
    EXPECT_EQ(result["fileSystemChoice"], 1);
}

TEST(RecoverCommand, PlainOutputEndsWithTheClosingLinesAndTheNotice) {
    ToolHost host(PlainDrive());
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"recover", "--codebank", SourceDir() + "/data"}, true), 0) << host.err;
    const auto lines = SplitLines(host.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "progress 4") << "no bar when stdout is not a terminal";
    // Counted from the end, because the number of progress and message lines before the closing
    // lines is not checked here.
    EXPECT_EQ(lines[lines.size() - 3], "磁碟修復更新精靈執行完畢!!");
    EXPECT_EQ(lines[lines.size() - 2], "隨身碟目前為最佳狀態 , 感謝你的使用!!");
    EXPECT_EQ(lines.back(), "Zephyl/ZK-42 更新修復程式 執行完畢 請重新插拔隨身碟 !!");
    EXPECT_TRUE(host.err.empty()) << host.err;
}

TEST(RecoverCommand, FailedRunsExitNonzeroAndSayWhy) {
    struct Case {
        const char* name;
        nlohmann::json drive;
        bool withCodeBank;
        // Part of the expected error text, searched for anywhere in stderr.
        std::string stderrHas;
    };
    auto failing = PlainDrive();
    // The fault makes the simulated drive fail its first low-level format pass; the rest of the
    // description stays as in the good drive.
    failing["recovery"] = {{"faults", {{"failLlfPass", 1}}}};
    const Case cases[] = {
        {"failed LLF", failing, true, "LLF UFD failed!!\n"},
        {"no code bank", PlainDrive(), false,
         "trennic: recover: Trennic_GetCodeBankFiles: status 77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolHost host(c.drive);
        ASSERT_TRUE(host.Made()) << host.err;
        std::vector<std::string> args = {"recover"};
        if (c.withCodeBank) {
            args = {"recover", "--codebank", SourceDir() + "/data"};
        } else {
            // The folder is named explicitly instead of leaving the option out. Without the option
            // the tool would go on to the environment, the settings file and the current
            // directory, and might find a code bank there.
            args = {"recover", "--codebank", "/nonexistent-folder"};
        }
        EXPECT_NE(host.Run(args, true), 0);
        EXPECT_NE(host.err.find(c.stderrHas), std::string::npos) << host.err;
        // A failed run must not tell the user that the repair is complete, whatever else it
        // printed before failing.
        EXPECT_EQ(host.out.find("磁碟修復更新精靈執行完畢!!"), std::string::npos);
    }
}

}  // namespace

namespace {

// Without --codebank the tool finds the code bank where a launcher would
// leave it configured, and says where it looked when it is nowhere.
TEST(RecoverCommand, CodeBankFromEnvironmentOrSettings) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's settings.
    const fs::path config = fs::temp_directory_path() / ("trennic-cfg-" + std::to_string(getpid()));
    fs::create_directories(config / "trennic");
    struct Case {
        const char* name;
        std::string environment;
        std::string settings;
        bool completes;
    };
    const Case cases[] = {
        {"environment", SourceDir() + "/data", "", true},
        {"settings file", "", "{\"codebank\": \"" + SourceDir() + "/data\"}", true},
        {"nowhere", "/nonexistent-folder", "{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolHost host(PlainDrive());
        ASSERT_TRUE(host.Made()) << host.err;
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the tool starts. Opening it again truncates the file, so nothing is left from the
        // previous case.
        std::ofstream(config / "trennic" / "settings.json") << c.settings;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("TRENNIC_CODEBANK", c.environment.c_str(), 1);
        // Both sides are truth values: the run must succeed exactly in the cases marked as
        // completing.
        EXPECT_EQ(host.Run({"recover"}, true) == 0, c.completes) << host.err;
        if (!c.completes) {
            // The expected text stops after "current directory: " because the folder that follows
            // depends on where the test was started.
            EXPECT_NE(host.err.find("trennic: recover: no CodeBank folder in: TRENNIC_CODEBANK: "
                                    "/nonexistent-folder; " +
                                    (config / "trennic" / "settings.json").string() +
                                    ": no \"codebank\" entry; current directory: "),
                      std::string::npos)
                << host.err;
        }
    }
    ::unsetenv("TRENNIC_CODEBANK");
    // With an error code remove_all does not throw for a file system error, so a failed cleanup
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(config, ignored);
}

}  // namespace
