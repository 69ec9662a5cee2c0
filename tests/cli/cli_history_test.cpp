// `trennic history` and `trennic report` as programs, on a virtual host that
// keeps its own history: rows for every run, a killed run left unfinished, a
// history that cannot be written, and the page opened in a browser.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tool_host.h"

namespace {

using namespace mendal::testing;
using nlohmann::json;

// Describes a virtual host's single drive, with one removable LUN of 262144 sectors at letter E.
// Whatever is passed as extra is merged into that LUN and not into the drive, so a bad-sector list
// goes in through extra, while a setting of the drive itself has to be added to the returned
// object.
json Drive(const std::string& serial, json extra = json::object()) {
    // The depth of the braces matters: nlohmann turns a list into an object only when each element
    // is a pair starting with a string. The extra pair of braces around the LUN makes "luns" an
    // array holding one object.
    json d = {{"name", "drive-E"},
              {"chipId", "0x28060100"},
              {"serial", serial},
              {"luns", {{{"capacity", 262144}, {"letter", "E"}, {"type", "removable"}}}}};
    // update() replaces keys that are already there, so extra can also override the capacity,
    // letter or type.
    d["luns"][0].update(extra);
    return d;
}

// Runs the history command with JSON output and returns the parsed rows. Each call replaces
// host.out and host.err, so output of an earlier run has to be checked first. Text that is not
// JSON gives a discarded value instead of an exception, which is why callers test is_array()
// before they index.
json History(ToolHost& host, const std::vector<std::string>& filter = {}) {
    std::vector<std::string> args = {"--json", "history"};
    args.insert(args.end(), filter.begin(), filter.end());
    EXPECT_EQ(host.Run(args, true), 0) << host.err;
    return json::parse(host.out, nullptr, false);
}

TEST(HistoryCommand, EveryRunIsKeptWithItsIdentityAndCheck) {
    // Sectors 100000 to 100063 are bad, well inside the drive, so the verify has a known fault to
    // find.
    ToolHost host(Drive("HIST0001", {{"badSectors", {{{"first", 100000}, {"count", 64}}}}}));
    ASSERT_TRUE(host.Made()) << host.err;
    const std::string bank = SourceDir() + "/data";
    ASSERT_EQ(host.Run({"recover", "--yes", "--codebank", bank, "--verify=quick"}, true), 0)
        << host.err;
    // Status 3 means the verify ran to its end and found faults; the same run is stored with the
    // result "faults".
    EXPECT_EQ(host.Run({"verify", "E", "--yes"}, true), 3) << host.err;
    EXPECT_EQ(host.Run({"format", "E", "--yes"}, true), 0) << host.err;

    const json rows = History(host);
    ASSERT_TRUE(rows.is_array()) << host.out;
    ASSERT_EQ(rows.size(), 3u) << rows.dump(2);
    // Rows come newest first: the runs were recover, verify, format, so the format is row 0 and
    // the recover row 2.
    EXPECT_EQ(rows[0]["operation"], "format");
    EXPECT_EQ(rows[1]["operation"], "verify");
    EXPECT_EQ(rows[2]["operation"], "recover");
    for (const auto& row : rows) {
        // Unescaped, the expected text is \\.\E:, the Windows device path of the letter.
        EXPECT_EQ(row["drive"], "\\\\.\\E:") << row.dump();
        EXPECT_EQ(row["before"]["serial"], "HIST0001") << row.dump();
        EXPECT_EQ(row["after"]["serial"], "HIST0001") << row.dump();
        EXPECT_EQ(row["before"]["chipId"], "0x28060100");
        EXPECT_EQ(row["before"]["capacitySectors"], 262144);
    }
    const json& recover = rows[2];
    EXPECT_EQ(recover["result"], "ok");
    EXPECT_EQ(recover["step"], "completed");
    EXPECT_EQ(recover["codeBank"], bank);
    EXPECT_FALSE(recover["codeBankVersion"].get<std::string>().empty());
    EXPECT_EQ(recover["check"]["probe"]["realSectors"], 262144);
    EXPECT_GT(recover["steps"].size(), 3u);
    const json& verify = rows[1];
    EXPECT_EQ(verify["result"], "faults");
    EXPECT_EQ(verify["check"]["verify"]["badSectors"], 64);
    // A bad range starts with its first sector, so this is the 100000 given to the drive above.
    EXPECT_EQ(verify["check"]["verify"]["badRanges"][0][0], 100000);
    // The speed across the drive: stretches that cover it from start to end.
    uint64_t next = 0;
    // Each entry is a start sector and a length. Every start must equal the sum of the lengths
    // before it, so a gap or an overlap fails here. An empty list leaves next at 0 and fails the
    // check after the loop.
    for (const auto& step : verify["check"]["verify"]["writeSpeed"]) {
        EXPECT_EQ(step[0].get<uint64_t>(), next);
        next += step[1].get<uint64_t>();
    }
    EXPECT_EQ(next, 262144u);

    EXPECT_EQ(History(host, {"--result", "faults"}).size(), 1u);
    // The JSON switch is accepted after the command as well as before it. A limit of 1 keeps the
    // newest row, which must be identical to the one in the full list.
    ASSERT_EQ(host.Run({"history", "--json", "--limit", "1"}, true), 0) << host.err;
    EXPECT_EQ(json::parse(host.out, nullptr, false), json::array({rows[0]}));
    // All three rows carry this serial, so it is the limit that cuts the answer to two.
    EXPECT_EQ(History(host, {"--serial", "HIST0001", "--limit", "2"}).size(), 2u);
    EXPECT_EQ(History(host, {"--serial", "OTHER"}).size(), 0u);
    EXPECT_EQ(History(host, {"--since", "2999-01-01"}).size(), 0u);
    // A date that cannot be read is a usage error with status 2, not an empty result.
    EXPECT_EQ(host.Run({"history", "--since", "soon"}, true), 2);

    ASSERT_EQ(host.Run({"history", "--csv"}, true), 0) << host.err;
    const auto lines = SplitLines(host.out);
    ASSERT_EQ(lines.size(), 4u) << host.out;
    EXPECT_EQ(lines[0].rfind("id,started,ended,", 0), 0u) << lines[0];
    // The commas on both sides make the word match a whole field, not part of another one.
    EXPECT_NE(lines[2].find(",verify,"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(",faults,"), std::string::npos) << lines[2];
    ASSERT_EQ(host.Run({"history"}, true), 0) << host.err;
    EXPECT_EQ(SplitLines(host.out).size(), 4u) << host.out;
}

// The row is written as the run starts: a run killed halfway shows as unfinished.
TEST(HistoryCommand, AKilledRunShowsAsUnfinished) {
    json drive = Drive("KILL0001");
    // Set on the drive object because Drive() merges its extra into the LUN. At 512 bytes a sector
    // the drive holds 131072 KiB, so even a single pass takes 64 seconds at this speed.
    drive["transferSpeed"] = 2048;  // KiB/s: the verify takes minutes
    ToolHost host(drive);
    ASSERT_TRUE(host.Made()) << host.err;
    // The test needs the process id while the tool is still running, so it starts the tool itself
    // instead of through host.Run, which hands back an exit status.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(TRENNIC_CLI_PATH, TRENNIC_CLI_PATH, "--sim", host.HostDir().c_str(), "verify", "E",
                "--yes", static_cast<char*>(nullptr));
        // Reached only when execl fails. _Exit ends the child at once, without running the exit
        // handlers it shares with the test program.
        std::_Exit(127);
    }
    bool begun = false;
    // Waits for the row to appear, with up to 600 pauses of 50 ms, or 30 seconds plus the time the
    // history commands take. Each look is a separate process reading the history while the verify
    // runs.
    for (int i = 0; i < 600 && !begun; ++i) {
        const json rows = History(host);
        // The is_array() test is needed because a discarded value also reports a size of 1.
        begun = rows.is_array() && rows.size() == 1;
        if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGKILL cannot be caught, so the tool gets no chance to complete its row.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // The child is reaped before begun is asserted, so a row that never appeared does not leave a
    // process behind.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(begun) << host.err;
    // Shows that the signal ended the tool, and not that the verify had already finished by
    // itself.
    ASSERT_TRUE(WIFSIGNALED(status));

    const json rows = History(host, {"--result", "unfinished"});
    ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
    EXPECT_EQ(rows[0]["operation"], "verify");
    EXPECT_EQ(rows[0]["result"], "unfinished");
    EXPECT_FALSE(rows[0].contains("ended"));
    EXPECT_EQ(rows[0]["before"]["serial"], "KILL0001");
    ASSERT_EQ(host.Run({"history"}, true), 0);
    EXPECT_NE(host.out.find("unfinished"), std::string::npos) << host.out;
}

TEST(HistoryCommand, AHistoryThatCannotBeWrittenDoesNotFailTheRun) {
    ToolHost host(Drive("NOHIST01"));
    ASSERT_TRUE(host.Made()) << host.err;
    // A folder where the file should be: SQLite cannot open it.
    std::filesystem::create_directories(host.HostDir() + "/state-home/history.sqlite");
    ASSERT_EQ(host.Run({"format", "E", "--yes"}, true), 0) << host.err;
    EXPECT_NE(host.err.find("the history cannot be written"), std::string::npos) << host.err;
    // Only commands that work on the drive carry on without the history. Asking for the history
    // itself has to fail.
    EXPECT_NE(host.Run({"history"}, true), 0);
}

// Returns the first browser name the shell can find, or an empty string when there is none, which
// makes the caller skip.
std::string Chromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return name;
    }
    return {};
}

TEST(ReportCommand, ThePageRendersInABrowserWithThePlot) {
    ToolHost host(Drive("REPORT01", {{"badSectors", {{{"first", 200000}, {"count", 32}}}}}));
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"recover", "--yes", "--codebank", SourceDir() + "/data"}, true), 0)
        << host.err;
    EXPECT_EQ(host.Run({"verify", "E", "--yes"}, true), 3) << host.err;
    const std::string page = host.Scratch("report.html");
    ASSERT_EQ(host.Run({"report", "--last", "2", "--html", page}, true), 0) << host.err;
    const std::string html = ReadFile(page);
    EXPECT_NE(html.find("Run 1: recover"), std::string::npos);
    EXPECT_NE(html.find("Run 2: verify"), std::string::npos);
    EXPECT_NE(html.find("REPORT01"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // Only two runs exist, so run 9 is refused with status 1.
    EXPECT_EQ(host.Run({"report", "--run", "9", "--html", page}, true), 1);
    EXPECT_NE(host.err.find("no such run"), std::string::npos);

    const std::string browser = Chromium();
    // The skip comes after the checks on the raw HTML, so those count on machines without a
    // browser too.
    if (browser.empty()) GTEST_SKIP() << "no chromium here to open the page in (Debian's chromium)";
    // A profile folder of its own keeps the browser away from the user's settings and from an
    // instance already running.
    const std::string profile = host.Scratch("profile");
    const std::string flags =
        " --headless --no-sandbox --disable-gpu --no-first-run "
        "--user-data-dir=" +
        Quote(profile) + " ";
    const std::string dom = host.Scratch("dom.html"), shot = host.Scratch("shot.png");
    const int dumped = std::system((browser + flags + "--dump-dom " + Quote("file://" + page) +
                                    " >" + Quote(dom) + " 2>/dev/null")
                                       .c_str());
    // Skips only when the browser failed and also printed nothing. A failing status with some page
    // output still goes through the checks below.
    if (dumped != 0 && ReadFile(dom).empty()) {
        GTEST_SKIP() << "chromium cannot run here (status " << dumped << ")";
    }
    // What the browser built from the page: the plot with both lines and the bad range.
    const std::string built = ReadFile(dom);
    EXPECT_NE(built.find("<svg"), std::string::npos) << built.substr(0, 400);
    size_t lines = 0;
    // Counts the lines of the plot; the search resumes one character past each match, so none is
    // counted twice.
    for (size_t at = built.find("<polyline"); at != std::string::npos;
         at = built.find("<polyline", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u);
    EXPECT_NE(built.find("badrange"), std::string::npos);
    // Browsers put a parsererror element into the tree when XML is malformed.
    EXPECT_EQ(built.find("parsererror"), std::string::npos);
    ASSERT_EQ(std::system((browser + flags + "--window-size=900,1400 --screenshot=" + Quote(shot) +
                           " " + Quote("file://" + page) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string png = ReadFile(shot);
    // The size is asserted first because substr would throw on an empty file. The PNG signature
    // has its three letters after one leading byte, hence offset 1.
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
