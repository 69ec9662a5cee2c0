// `trennic recover` as a program: output, JSON events, exit status.
#include <gtest/gtest.h>

#include <unistd.h>
#include "tool_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mendal::testing;

// Each test describes virtual drives in JSON, builds a ToolHost from them, runs the recover
// command and checks its exit status and what it prints. PlainDrive gives a single removable drive
// E, and TowerOfEight gives eight drives behind a hub for the multi-drive tests. Faults and held
// volumes are written into the description, so they have to be set before the ToolHost is
// constructed. WritingLines cuts a command trace down to the lines that change a drive, which lets
// a refusal be shown to have written nothing.
nlohmann::json PlainDrive() {
    return {{"name", "drive-E"},
            {"chipId", "0x28060100"},
            {"luns", {{{"capacity", 1048576}, {"letter", "E"}, {"type", "removable"}}}}};
}

TEST(RecoverCommand, JsonEventsOfAFullRun) {
    ToolHost host(PlainDrive());
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"--json", "recover", "--yes", "--codebank", SourceDir() + "/data"}, true),
              0)
        << host.err;
    std::vector<nlohmann::json> events;
    // With --json each line of stdout has to parse on its own; parse throws on anything else and
    // the test fails there.
    for (const auto& line : SplitLines(host.out)) events.push_back(nlohmann::json::parse(line));
    // Must stop here on a short stream, because the checks below index size() - 2 and back().
    ASSERT_GE(events.size(), 3u);
    std::vector<int> progress;
    std::vector<std::string> list;
    for (const auto& e : events) {
        if (e["event"] == "progress") progress.push_back(e["value"]);
        // A clear event empties the list, so what is left at the end is only the messages sent
        // after the last clear: the two closing lines.
        if (e["event"] == "clear") list.clear();
        if (e["event"] == "message") list.push_back(e["text"]);
    }
    // The whole sequence is compared, so a step that is added, dropped, repeated or reordered
    // shows up, not just a wrong final value.
    EXPECT_EQ(progress,
              (std::vector<int>{4, 7, 11, 15, 20, 25, 28, 35, 45, 55, 65, 75, 80, 85, 100}));
    EXPECT_EQ(list, (std::vector<std::string>{"磁碟修復更新精靈執行完畢!!",
                                              "隨身碟目前為最佳狀態 , 感謝你的使用!!"}));
    // Order matters at the end of the stream: the notice comes second to last and the result
    // closes it.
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
    ASSERT_EQ(host.Run({"recover", "--yes", "--codebank", SourceDir() + "/data"}, true), 0)
        << host.err;
    const auto lines = SplitLines(host.out);
    // Guards the size() - 3 below, which is unsigned and would wrap round on a shorter output.
    ASSERT_GE(lines.size(), 4u);
    // rfind with position 0 can match only at the start of the line, so comparing with 0 is a
    // "starts with" test; the same idiom is used throughout these tests.
    for (const auto& line : lines) EXPECT_NE(line.rfind("progress", 0), 0u) << "on stdout";
    EXPECT_EQ(lines[lines.size() - 3], "磁碟修復更新精靈執行完畢!!");
    EXPECT_EQ(lines[lines.size() - 2], "隨身碟目前為最佳狀態 , 感謝你的使用!!");
    EXPECT_EQ(lines.back(), "Zephyl/ZK-42 更新修復程式 執行完畢 請重新插拔隨身碟 !!");
    // stderr: the drive it erases, then the progress (no bar: not a terminal).
    const auto err = SplitLines(host.err);
    ASSERT_GE(err.size(), 2u) << host.err;
    // Only the front of this line is pinned; whatever follows the device path is left open.
    EXPECT_EQ(err[0].rfind("trennic: recover: drive E: (\\\\.\\E:) ", 0), 0u) << err[0];
    EXPECT_EQ(err[1], "progress 4");
    // Starts at 1 because err[0] is the drive line; from there on stderr may hold progress lines
    // and nothing else.
    for (size_t i = 1; i < err.size(); ++i) EXPECT_EQ(err[i].rfind("progress ", 0), 0u) << err[i];
}

TEST(RecoverCommand, FailedRunsExitNonzeroAndSayWhy) {
    struct Case {
        const char* name;
        nlohmann::json drive;
        bool withCodeBank;
        std::string stderrHas;
    };
    auto failing = PlainDrive();
    // PlainDrive returns a fresh object on each call, so the fault stays in this copy and the
    // second case runs on a drive without it.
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
        std::vector<std::string> args = {"recover", "--yes"};
        if (c.withCodeBank) {
            args = {"recover", "--yes", "--codebank", SourceDir() + "/data"};
        } else {
            // A folder is still named, so the run fails on reading it with status 77. Leaving the
            // option out would start the search that CodeBankFromEnvironmentOrSettings checks
            // instead.
            args = {"recover", "--yes", "--codebank", "/nonexistent-folder"};
        }
        EXPECT_NE(host.Run(args, true), 0);
        EXPECT_NE(host.err.find(c.stderrHas), std::string::npos) << host.err;
        // A failed run must not print the closing line that reports completion, whatever else it
        // has already written to stdout.
        EXPECT_EQ(host.out.find("磁碟修復更新精靈執行完畢!!"), std::string::npos);
    }
}

// The trace lines of commands that change the drive: sector, register,
// system-area, reserved-sector and code writes, runs, resets and switches.
std::vector<std::string> WritingLines(const std::string& trace) {
    static const std::vector<std::string> kWriting = {"2a", "c1", "c2", "c3", "c5", "c6",
                                                      "c7", "d1", "d3", "de", "df"};
    std::vector<std::string> found;
    for (const auto& line : SplitLines(trace)) {
        std::istringstream words(line);
        std::string letter, opcode, sub;
        // A line such as "E: ca 00 ... in 512 ok" splits into letter "E:", opcode "ca" and sub
        // "00". Words that are absent stay empty and match nothing.
        words >> letter >> opcode >> sub;
        // Opcode d8 is not a write as such; the byte after it decides. "d8 08" is kept, while "d8
        // 00" is dropped unless the line also has " out ".
        const bool vendorWrite = opcode == "d8" && (sub == "08" || sub == "0d" || sub == "10");
        // The " out " test catches a command that sends data even when its opcode is not listed;
        // the list catches those that change the drive without a data phase.
        if (std::find(kWriting.begin(), kWriting.end(), opcode) != kWriting.end() || vendorWrite ||
            line.find(" out ") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

TEST(RecoverCommand, HeldVolumeIsRefusedWithOnlyReadsSent) {
    // The free run is the control: it shows that WritingLines does find writes in a normal
    // recovery, so an empty result for the held drive means something.
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "free");
        auto drive = PlainDrive();
        drive["luns"][0]["volumeHeld"] = held;
        ToolHost host(drive);
        ASSERT_TRUE(host.Made()) << host.err;
        const int exit = host.Run({"--trace", host.TracePath(), "--json", "recover", "--yes",
                                   "--codebank", SourceDir() + "/data"},
                                  true);
        const auto trace = ReadFile(host.TracePath());
        // Without this an empty trace would pass the no-writes check below even if tracing had not
        // worked at all.
        ASSERT_FALSE(trace.empty());
        const auto result = nlohmann::json::parse(SplitLines(host.out).back());
        if (!held) {
            EXPECT_EQ(exit, 0) << host.err;
            EXPECT_EQ(result["ok"], true);
            EXPECT_FALSE(WritingLines(trace).empty()) << "a recovery writes";
            continue;
        }
        EXPECT_EQ(exit, 1);
        EXPECT_EQ(result["ok"], false);
        // The refusal is reported twice, as fields of the JSON result and as a line on stderr, and
        // both must name the same step and status.
        EXPECT_EQ(result["step"], "Trennic_LockVolume");
        EXPECT_EQ(result["status"], 102);
        EXPECT_EQ(result["line"],
                  "The drive [\\\\.\\E:] is in use (a mounted file system or open files): "
                  "nothing was written to it. Close or unmount it and start again.");
        EXPECT_NE(host.err.find("trennic: recover: Trennic_LockVolume: status 102"),
                  std::string::npos)
            << host.err;
        // Comparing with an empty vector instead of calling empty() makes a failure print the
        // offending trace lines.
        EXPECT_EQ(WritingLines(trace), std::vector<std::string>{});
    }
}

// Eight drives of the four chips on one 8-port hub, positions 0 to 7; the
// drive at position 5 fails its low-level format.
ToolHost::Description TowerOfEight() {
    const char* chips[] = {"0x16030801", "0x16030801", "0x16031109", "0x16031109",
                           "0x28060100", "0x28060100", "0x28060200", "0x28060200"};
    nlohmann::json drives = nlohmann::json::array();
    nlohmann::json devices = nlohmann::json::array();
    for (int i = 0; i < 8; ++i) {
        // Letters run from E for i = 0 to L for i = 7, so the failing drive at i = 5 is J.
        const std::string letter(1, static_cast<char>('E' + i));
        nlohmann::json d = {{"name", "drive-" + letter},
                            {"chipId", chips[i]},
                            {"luns", {{{"capacity", 1048576}, {"letter", letter}}}}};
        if (i == 5) d["recovery"] = {{"faults", {{"failLlfPass", 1}}}};
        drives.push_back(d);
        // Ports count from 1 and positions from 0: drive-E sits on port 1 and is position 0,
        // drive-J on port 6 is position 5.
        devices.push_back({{"hub", "tower"}, {"port", i + 1}, {"drive", "drive-" + letter}});
    }
    const nlohmann::json hubs = {{{"name", "root"}, {"ports", 2}},
                                 {{"name", "tower"}, {"ports", 8}, {"hub", "root"}, {"port", 1}}};
    // This is a complete host description, hub tree and drives together, so a test that alters a
    // drive reaches it through whole["drives"].
    return {{{"host", {{"usb", {{"hubs", hubs}, {"devices", devices}}}}}, {"drives", drives}}};
}

TEST(RecoverAll, SevenComeBackOneFailsAndTheSummarySaysSo) {
    ToolHost host(TowerOfEight());
    ASSERT_TRUE(host.Made()) << host.err;
    // One failed drive is enough for exit status 1, although the other seven are recovered.
    EXPECT_EQ(host.Run({"recover", "--all", "--yes", "--codebank", SourceDir() + "/data"}, true), 1)
        << host.err;
    const auto lines = SplitLines(host.out);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines.back(), "7 of 8 drives recovered, 1 failed");
    // The last ten lines are a header, eight rows and the summary. Leaving out the summary gives
    // nine entries, with position i in table[i + 1].
    std::vector<std::string> table(lines.end() - 10, lines.end() - 1);
    EXPECT_EQ(table[0].rfind("DRIVE", 0), 0u);
    for (int i = 0; i < 8; ++i) {
        const std::string row = table[static_cast<size_t>(i) + 1];
        SCOPED_TRACE(row);
        EXPECT_EQ(row.substr(0, 2), std::string(1, static_cast<char>('E' + i)) + ":");
        // The spaces on both sides make the position match as a column of its own, not as a digit
        // inside a chip id or another number.
        EXPECT_NE(row.find(" " + std::to_string(i) + " "), std::string::npos);
        if (i == 5) {
            EXPECT_NE(row.find("failed     LLF UFD failed!! (status 89)"), std::string::npos);
        } else {
            EXPECT_NE(row.find("recovered"), std::string::npos);
        }
    }
    // One progress line per drive as it goes, each ending in its result;
    // progress is on stderr, stdout holds the summary alone.
    for (const auto& line : lines) EXPECT_EQ(line.find("  pos "), std::string::npos) << line;
    const auto progress = SplitLines(host.err);
    for (char letter = 'E'; letter <= 'L'; ++letter) {
        const std::string head = std::string(1, letter) + ":";
        const bool failed = letter == 'J';
        // Searching from the back finds the drive's own last line however the lines of the eight
        // drives are interleaved.
        const auto last =
            std::find_if(progress.rbegin(), progress.rend(),
                         [&](const std::string& l) { return l.rfind(head + "  pos", 0) == 0; });
        // Must be fatal, since last is dereferenced right after and rend() points at no line.
        ASSERT_NE(last, progress.rend()) << head;
        EXPECT_NE(last->find(failed ? "failed: LLF UFD failed!!" : "100%  recovered"),
                  std::string::npos)
            << *last;
    }
}

TEST(RecoverAll, HeldVolumeFailsItsDriveAlone) {
    ToolHost::Description tower = TowerOfEight();
    // Index 2 is drive G. Drive J keeps its format fault from TowerOfEight, which is why the
    // summary counts two failures and six recoveries.
    tower.whole["drives"][2]["luns"][0]["volumeHeld"] = true;
    ToolHost host(tower);
    ASSERT_TRUE(host.Made()) << host.err;
    EXPECT_EQ(host.Run({"recover", "--all", "--yes", "--codebank", SourceDir() + "/data"}, true), 1)
        << host.err;
    const auto lines = SplitLines(host.out);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines.back(), "6 of 8 drives recovered, 2 failed");
    // size() - 10 is the table header, so adding 3 gives the third row, position 2.
    const std::string& row = lines[lines.size() - 10 + 3];
    EXPECT_EQ(row.rfind("G:", 0), 0u) << row;
    EXPECT_NE(row.find("failed     The drive [\\\\.\\G:] is in use"), std::string::npos) << row;
    EXPECT_NE(row.find("(status 102)"), std::string::npos) << row;
}

TEST(RecoverAll, JsonEventsAreTaggedAndPortsPickTheDrives) {
    ToolHost host(TowerOfEight());
    ASSERT_TRUE(host.Made()) << host.err;
    // The range 0-4 plus 6 leaves out position 5, the drive with the fault, and position 7. Six
    // drives remain and the run can exit with 0.
    ASSERT_EQ(host.Run({"--json", "recover", "--all", "--yes", "--ports", "0-4,6", "--codebank",
                        SourceDir() + "/data"},
                       true),
              0)
        << host.out << host.err;
    std::map<std::string, int> results;
    nlohmann::json summary;
    for (const auto& line : SplitLines(host.out)) {
        const auto e = nlohmann::json::parse(line);
        if (e["event"] == "summary") {
            summary = e;
            continue;
        }
        // Except for the summary, an event without a drive tag could not be told apart from those
        // of the other drives in the same stream.
        ASSERT_TRUE(e.contains("drive")) << line;
        // The position follows from the letter, as TowerOfEight plugs them in order: "G:" gives
        // 'G' - 'E' = 2.
        const int position = e["drive"].get<std::string>()[0] - 'E';
        EXPECT_EQ(e["position"], position) << line;
        if (e["event"] == "result") {
            EXPECT_EQ(e["ok"], true) << line;
            // Counting instead of collecting names exposes a drive that reports its result twice.
            ++results[e["drive"]];
        }
    }
    EXPECT_EQ(results, (std::map<std::string, int>{
                           {"E:", 1}, {"F:", 1}, {"G:", 1}, {"H:", 1}, {"I:", 1}, {"K:", 1}}));
    EXPECT_EQ(summary["recovered"], 6);
    EXPECT_EQ(summary["failed"], 0);
}

TEST(RecoverAll, DriveOptionRecoversThatDriveAlone) {
    ToolHost host(TowerOfEight());
    ASSERT_TRUE(host.Made()) << host.err;
    // The drive is given as "g:" in lower case and must still select G.
    ASSERT_EQ(host.Run({"--trace", host.TracePath(), "--json", "recover", "--yes", "--drive",
                        "g:", "--codebank", SourceDir() + "/data"},
                       true),
              0)
        << host.err;
    const auto result = nlohmann::json::parse(SplitLines(host.out).back());
    EXPECT_EQ(result["ok"], true);
    const auto trace = SplitLines(ReadFile(host.TracePath()));
    ASSERT_FALSE(trace.empty());
    // The trace covers the whole run, so a command sent to another drive, even a read, would show
    // here with a different letter.
    for (const auto& line : trace) EXPECT_EQ(line.rfind("G: ", 0), 0u) << line;

    // No drive in the tower has the letter Z, so the run must fail rather than fall back to
    // another drive.
    EXPECT_EQ(
        host.Run({"recover", "--yes", "--drive", "Z", "--codebank", SourceDir() + "/data"}, true),
        1);
    EXPECT_NE(host.err.find("status 66"), std::string::npos) << host.err;
}

}  // namespace

namespace {

// Without --codebank the tool finds the code bank where a launcher would
// leave it configured, and says where it looked when it is nowhere.
TEST(RecoverCommand, CodeBankFromEnvironmentOrSettings) {
    // The process id keeps test processes that run at the same time out of each other's settings.
    const fs::path config = fs::temp_directory_path() / ("trennic-cfg-" + std::to_string(getpid()));
    fs::create_directories(config / "trennic");
    struct Case {
        const char* name;
        std::string environment;
        std::string settings;
        bool completes;
    };
    // In the second case the variable is set but empty, and that must not stop the tool from going
    // on to the settings file. In the first the settings file is empty and the variable alone has
    // to do.
    const Case cases[] = {
        {"environment", SourceDir() + "/data", "", true},
        {"settings file", "", "{\"codebank\": \"" + SourceDir() + "/data\"}", true},
        {"nowhere", "/nonexistent-folder", "{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolHost host(PlainDrive());
        ASSERT_TRUE(host.Made()) << host.err;
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the tool starts; opening it also discards the text of the previous case.
        std::ofstream(config / "trennic" / "settings.json") << c.settings;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("TRENNIC_CODEBANK", c.environment.c_str(), 1);
        EXPECT_EQ(host.Run({"recover", "--yes"}, true) == 0, c.completes) << host.err;
        // The message has to list the places in order, with what was found at each. It is matched
        // only up to "current directory: ", because that path depends on where the test is
        // started.
        if (!c.completes) {
            EXPECT_NE(host.err.find("trennic: recover: no CodeBank folder in: TRENNIC_CODEBANK: "
                                    "/nonexistent-folder; " +
                                    (config / "trennic" / "settings.json").string() +
                                    ": no \"codebank\" entry; current directory: "),
                      std::string::npos)
                << host.err;
        }
    }
    ::unsetenv("TRENNIC_CODEBANK");
    // With an error_code a failed cleanup does not throw and so does not fail the test.
    std::error_code ignored;
    fs::remove_all(config, ignored);
}

}  // namespace
