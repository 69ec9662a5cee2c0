// The recovery in the privileged tool: the window's report sees what an
// in-process run would show, and a helper that never reports says so.
#include "frontend/privileged_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/recovery.h"
#include "tests/frontend/recording_report.h"
#include "tests/frontend/stand_in_launcher.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using mendal::PrivilegedRunOptions;
using mendal::RecoveryOutcome;
using mendal::RecoveryStep;
using mendal::testing::Event;
using mendal::testing::Launcher;
using mendal::testing::RecordingReport;
using trennic::testing::Drive;
using trennic::testing::TempHost;

// Falls back to the current directory, so without the variable the tests find their data only when
// started from the top of the source tree.
std::string SourceDir() {
    const char* dir = std::getenv("TRENNIC_SOURCE_DIR");
    return dir ? dir : ".";
}

// Points the real command line tool at the simulated host through "--sim", so the separate process
// works on the same virtual drive as the test, with the given script in the launcher's place.
PrivilegedRunOptions HelperOn(const TempHost& host, const Launcher& launcher) {
    PrivilegedRunOptions o;
    o.launcher = launcher.Path();
    o.tool = TRENNIC_CLI_PATH;
    o.toolOptions = {"--sim", host.Dir()};
    o.codeBankRoot = SourceDir() + "/data";
    return o;
}

bool SameEvents(const std::vector<Event>& a, const std::vector<Event>& b) {
    // Besides being a quick answer, the equal length is what keeps the index into the second list
    // within bounds.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Kind, text and value must match at the same position, so events in a different order
        // count as different.
        if (a[i].kind != b[i].kind || a[i].text != b[i].text || a[i].value != b[i].value) {
            return false;
        }
    }
    return true;
}

// The same drive recovered in-process and through the helper: the report
// cannot tell the two apart.
TEST(PrivilegedRun, ReportsWhatAnInProcessRunReports) {
    struct Case {
        const char* name;
        bool failingLlf;
        bool heldVolume;
    };
    for (const Case c : {Case{"full run", false, false}, Case{"failed LLF", true, false},
                         Case{"held volume", false, true}}) {
        SCOPED_TRACE(c.name);
        auto drive = Drive('E');
        if (c.failingLlf) drive.recovery = {{"faults", {{"failLlfPass", 1}}}};
        drive.luns[0].volumeHeld = c.heldVolume;

        RecordingReport local;
        std::atomic<int> done{0};
        RecoveryOutcome expected;
        {
            // The in-process run gets a host of its own, gone at the end of this block. The helper
            // run below starts from a new host with the same drive description, so it does not
            // find a drive that was already recovered.
            TempHost host({drive});
            mendal::RecoveryOptions options;
            options.codeBankRoot = SourceDir() + "/data";
            expected = mendal::RunRecovery(local, done, options);
        }

        // Built from the same description as before, including the fault or the held volume, so
        // both runs meet the same conditions.
        TempHost host({drive});
        // Noise before the events (a launcher's own chatter) is left out.
        Launcher launcher("echo 'not an event'\nexec \"$@\"");
        RecordingReport remote;
        // Cleared so that the check for 1 below proves the privileged run set it, and not the
        // in-process run before it.
        done = 0;
        const RecoveryOutcome out =
            mendal::RunPrivilegedRecovery(remote, done, HelperOn(host, launcher));
        EXPECT_EQ(done.load(), 1);
        // The expected values come from the in-process run and are not written out here, so a
        // change to the recovery's messages needs no change in this test, while a difference
        // between the two paths still fails it.
        EXPECT_TRUE(SameEvents(remote.events, local.events));
        EXPECT_EQ(remote.list, local.list);
        EXPECT_EQ(remote.progress, local.progress);
        EXPECT_EQ(remote.notices, local.notices);
        EXPECT_EQ(out.completed, expected.completed);
        // The step, status and progress of a failed run have to survive the trip through the
        // helper's output, which the case with the failing LLF pass puts to the test.
        EXPECT_EQ(out.stoppedAt, expected.stoppedAt);
        EXPECT_EQ(out.status, expected.status);
        EXPECT_EQ(out.progress, expected.progress);
        EXPECT_EQ(out.failureLine, expected.failureLine);
        EXPECT_EQ(out.fileSystemChoice, expected.fileSystemChoice);

        // The helper is the tool itself, with the code bank spelled out; the
        // window asked before the run, so the tool does not.
        const std::vector<std::string> args = {
            TRENNIC_CLI_PATH, "--sim",      host.Dir(),           "--json", "recover", "--wait",
            "--yes",          "--codebank", SourceDir() + "/data"};
        // The options for the tool, here "--sim" with its folder, come before "--json" and the
        // subcommand, and the options of the run come after it.
        EXPECT_EQ(launcher.Args(), args);
    }
}

// The installed helper, the one program the polkit action lets run, takes
// the window's own options and refuses anything else: the rights granted
// for a recovery reach no other command of the tool.
TEST(PrivilegedRun, InstalledHelperTakesOnlyTheRunsOptions) {
    using Args = std::vector<std::string>;
    const std::string tool = "/usr/bin/trennic";
    // The fixed start of each accepted command. The caller's arguments are only ever added behind
    // it, so they cannot choose another subcommand.
    const Args run = {tool, "--json", "recover", "--wait", "--yes"};
    struct Case {
        Args args;
        // False where no command at all is returned. One bad argument refuses the whole list; it
        // is not dropped while the rest goes through, as "--codebank /cb format" shows.
        bool taken;
    };
    const Case cases[] = {
        {{}, true},
        {{"--codebank", "/srv/cb"}, true},
        {{"--drive", "E", "--codebank", "/srv/cb", "--verify=full"}, true},
        {{"--verify=quick"}, true},
        {{"--codebank", "relative/cb"}, false},  // the helper's folder is no user's
        {{"--codebank"}, false},
        {{"--codebank", "/a", "--codebank", "/b"}, false},
        {{"--verify=none"}, false},
        {{"--verify=quick", "--verify=full"}, false},
        {{"--drive", "e"}, false},
        {{"--drive", "EF"}, false},
        {{"--drive", "E", "--drive", "F"}, false},
        {{"--all"}, false},
        {{"--sim", "/tmp/h"}, false},
        {{"--journal", "/tmp/j"}, false},
        {{"format", "E"}, false},
        {{"--codebank", "/cb", "format"}, false},
    };
    for (const Case& c : cases) {
        // The cases have no names, so the arguments joined with spaces identify the failing one.
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        const auto command = mendal::HelperToolCommand(tool, c.args);
        // An assertion and not an expectation, because the code below reads the command whenever
        // one is present.
        ASSERT_EQ(command.has_value(), c.taken);
        if (!command) continue;
        // Accepted arguments follow the fixed part unchanged and in their order: "--verify=quick"
        // alone gives the tool, "--json recover --wait --yes" and then "--verify=quick".
        Args expected = run;
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(*command, expected);
    }
}

// With the helper, pkexec runs it with the run's options, and the helper's
// command for them is the one the window would start without it.
TEST(PrivilegedRun, CommandThroughTheHelperMatchesTheDirectOne) {
    PrivilegedRunOptions o;
    o.launcher = "pkexec";
    o.tool = "/usr/bin/trennic";
    o.codeBankRoot = "/home/u/cb";
    // Appears in the command as "--verify=quick", and the drive letter below as "--drive F".
    o.check = mendal::CheckAfterRecovery::Probe;
    o.driveLetter = 'F';
    const std::vector<std::string> direct = mendal::PrivilegedCommand(o);
    EXPECT_EQ(direct, (std::vector<std::string>{"pkexec", "/usr/bin/trennic", "--json", "recover",
                                                "--wait", "--yes", "--drive", "F", "--codebank",
                                                "/home/u/cb", "--verify=quick"}));
    // Setting the helper is the only change to the options; it makes the second word of the
    // command the helper instead of the tool.
    o.helper = "/usr/libexec/mendal/mendal-recover-helper";
    const std::vector<std::string> viaHelper = mendal::PrivilegedCommand(o);
    // Has to hold before the two words are read and before the first two are skipped below.
    ASSERT_GE(viaHelper.size(), 2u);
    EXPECT_EQ(viaHelper[0], "pkexec");
    EXPECT_EQ(viaHelper[1], o.helper);
    // Plays the helper's part: drops the launcher and the helper's own path, and passes on what is
    // left as the helper's arguments.
    const auto started =
        mendal::HelperToolCommand(o.tool, {viaHelper.begin() + 2, viaHelper.end()});
    ASSERT_TRUE(started.has_value());
    // The direct command without its first word, "pkexec", is what runs with the rights granted.
    // Both ways must arrive at the same words, so an option added to only one of them fails here.
    EXPECT_EQ(*started, std::vector<std::string>(direct.begin() + 1, direct.end()));
}

TEST(PrivilegedRun, HelperWithoutAResultEndsWithALine) {
    TempHost host({Drive('E')});
    struct Case {
        const char* name;
        std::string launcherBody;  // empty: no launcher program at all
        std::string line;
        bool sawEvents;
    };
    // Exit status 126 has a line of its own, while 127 and a launcher that cannot be started share
    // one. In the last case three lines of output get through before the end, and the exit status
    // 9 is quoted in the line.
    const Case cases[] = {
        {"dismissed", "exit 126",
         "Administrator rights were not granted: the request was dismissed!!", false},
        {"refused", "exit 127",
         "Administrator rights were not granted, or the recovery helper could not start!!", false},
        {"no launcher", "",
         "Administrator rights were not granted, or the recovery helper could not start!!", false},
        {"stopped midway", "\"$@\" | head -n 3\nexit 9",
         "The recovery helper stopped before the end of the run (9)!!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher launcher(c.launcherBody);
        PrivilegedRunOptions options = HelperOn(host, launcher);
        // An empty body stands for a launcher that does not exist, so the path is replaced by one
        // that cannot be started.
        if (c.launcherBody.empty()) options.launcher = "/nonexistent/pkexec";
        RecordingReport report;
        std::atomic<int> done{0};
        const RecoveryOutcome out = mendal::RunPrivilegedRecovery(report, done, options);
        // The flag is set on these failures as well, so whoever waits for it is not left waiting.
        EXPECT_EQ(done.load(), 1);
        EXPECT_FALSE(out.completed);
        EXPECT_EQ(out.failureLine, c.line);
        ASSERT_FALSE(report.list.empty());
        // The same line has to be the last one in the list the user sees, and not just part of the
        // outcome.
        EXPECT_EQ(report.list.back(), c.line);
        // One event is allowed for even where the helper sent none, so only more than one counts
        // as output that came from the helper.
        EXPECT_EQ(report.events.size() > 1, c.sawEvents);
        EXPECT_EQ(report.notices, 0);
    }
}

TEST(PrivilegedRun, EventReaderLeavesOutWhatIsNoEvent) {
    RecordingReport report;
    mendal::RecoveryEventReader reader(report);
    // Each line fails at a different point: no JSON, JSON that is no object, no event name, an
    // unknown event, text of the wrong type, and a progress event without its value.
    const char* ignored[] = {"",
                             "not json",
                             "[1,2]",
                             R"({"value":3})",
                             R"({"event":"dance"})",
                             R"({"event":"message","text":7})",
                             R"({"event":"progress"})"};
    for (const char* line : ignored) EXPECT_FALSE(reader.Feed(line)) << line;
    EXPECT_TRUE(report.events.empty());
    // Rejected lines leave this false, so a launcher's chatter is not mistaken for a helper that
    // has begun to report.
    EXPECT_FALSE(reader.SawEvent());

    // The two literals join into one line of JSON. The step arrives as a name and is turned back
    // into the enum value checked below.
    EXPECT_TRUE(reader.Feed(R"({"event":"result","ok":false,"status":77,)"
                            R"("step":"Trennic_GetCodeBankFiles","progress":25})"));
    EXPECT_TRUE(reader.SawResult());
    EXPECT_EQ(reader.Outcome().stoppedAt, RecoveryStep::GetCodeBankFiles);
    EXPECT_EQ(reader.Outcome().status, 77u);
    EXPECT_EQ(reader.Outcome().progress, 25);
    // The result line does not mention a file system choice, and the outcome then holds -1.
    EXPECT_EQ(reader.Outcome().fileSystemChoice, -1);
}

TEST(PrivilegedRun, OnlyAUserWithoutRightsOnRealDrivesNeedsTheHelper) {
    // The helper is needed only when both arguments are false; either one being true is enough to
    // do without it.
    EXPECT_TRUE(mendal::NeedsPrivilegedRun(false, false));
    EXPECT_FALSE(mendal::NeedsPrivilegedRun(true, false));
    EXPECT_FALSE(mendal::NeedsPrivilegedRun(false, true));
    EXPECT_FALSE(mendal::NeedsPrivilegedRun(true, true));
}

}  // namespace
