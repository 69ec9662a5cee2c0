// `trennic recover --all` on towers of look-alike drives: which drive each
// position and each worker gets, what is refused, the parent stopped by a
// signal (no worker left behind, checked by process id), and look-alike
// drives interrupted after the erase, each finished from its own journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tool_host.h"

extern char** environ;

namespace {

using namespace mendal::testing;
using json = nlohmann::json;

json Lun(const char* letter, uint32_t capacity = 262144) {
    return {{"capacity", capacity}, {"letter", letter}};
}

json DriveOf(const std::string& letter, const char* chip, const json& extra = json::object()) {
    json d = {{"name", "drive-" + letter}, {"chipId", chip}, {"luns", {Lun(letter.c_str())}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
}

ToolHost::Description Tower(const json& hubs, const json& devices, const json& drives) {
    return ToolHost::Description{
        json{{"host", {{"usb", {{"hubs", hubs}, {"devices", devices}}}}}, {"drives", drives}}};
}

// E and F share a serial, G and H have none, K and L are of one model with
// serials of their own: seven drives on ports 1 to 7 of an 8-port leaf hub.
ToolHost::Description LookAlikeTower(uint32_t pace = 0) {
    const json blank = {{"device", {{"blankSerial", true}}}};
    const json drives = {DriveOf("E", "0x28060100", {{"serial", "SAME0001"}}),
                         DriveOf("F", "0x28060100", {{"serial", "SAME0001"}}),
                         DriveOf("G", "0x16031109", blank),
                         DriveOf("H", "0x16031109", blank),
                         DriveOf("I", "0x28060200"),
                         DriveOf("K", "0x28060100", {{"serial", "LOOK0001"}}),
                         DriveOf("L", "0x28060100", {{"serial", "LOOK0002"}})};
    json devices = json::array();
    for (size_t i = 0; i < drives.size(); ++i) {
        devices.push_back({{"hub", "tower"}, {"port", i + 1}, {"drive", drives[i]["name"]}});
    }
    const json hubs = {{{"name", "root"}, {"ports", 2}},
                       {{"name", "tower"}, {"ports", 8}, {"hub", "root"}, {"port", 1}}};
    json host = {{"usb", {{"hubs", hubs}, {"devices", devices}}}};
    if (pace > 0) host["speedFactor"] = pace;
    return {{{"host", host}, {"drives", drives}}};
}

std::vector<json> Events(const std::string& out) {
    std::vector<json> events;
    for (const auto& line : SplitLines(out)) {
        auto e = json::parse(line, nullptr, false);
        if (!e.is_discarded()) events.push_back(e);
    }
    return events;
}

// drive -> position of each drive the summary names (-1: none), and the summary.
std::map<std::string, int> SummaryDrives(const std::string& out, json* summary = nullptr) {
    std::map<std::string, int> drives;
    for (const auto& e : Events(out)) {
        if (e.value("event", "") != "summary") continue;
        if (summary != nullptr) *summary = e;
        for (const auto& d : e["drives"]) drives[d["drive"]] = d.value("position", -1);
    }
    return drives;
}

// Drives that a settings-sector write (0xD3) went to, by the trace.
std::set<std::string> SettingsWritten(const std::string& trace) {
    std::set<std::string> drives;
    for (const auto& line : SplitLines(ReadFile(trace))) {
        if (line.size() > 6 && line.compare(2, 4, " d3 ") == 0) drives.insert(line.substr(0, 2));
    }
    return drives;
}

std::string Codebank() {
    return SourceDir() + "/data";
}

// Before: E: was recovered as position 3 for --ports 1,3, --ports 0 found
// nothing, F: was never recovered and "" meant every drive.
TEST(RecoverAllTower, EachPositionAndEachDriveIsItsOwn) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::map<std::string, int> drives;  // what the summary names
    };
    const std::vector<Case> cases = {
        {{}, 0, {{"E:", 0}, {"F:", 1}, {"G:", 2}, {"H:", 3}, {"I:", 4}, {"K:", 5}, {"L:", 6}}},
        {{"--ports", "1,3"}, 0, {{"F:", 1}, {"H:", 3}}},
        {{"--ports", "0"}, 0, {{"E:", 0}}},
        {{"--ports", "5-6"}, 0, {{"K:", 5}, {"L:", 6}}},
        {{"--ports", "7"}, 1, {}},  // an empty port
        {{"--ports", ""}, 2, {}},
        {{"--ports", " "}, 2, {}},
        {{"--ports", "1,x"}, 2, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        ToolHost host(LookAlikeTower());
        ASSERT_TRUE(host.Made()) << host.err;
        std::vector<std::string> args = {"--trace", host.TracePath(), "--json",     "recover",
                                         "--all",   "--yes",          "--codebank", Codebank()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(host.Run(args, true), c.exit) << host.err;
        json summary;
        EXPECT_EQ(SummaryDrives(host.out, &summary), c.drives) << host.out;
        if (!c.drives.empty()) {
            EXPECT_EQ(summary["recovered"], c.drives.size());
        }
        // Settings sectors were written on the drives the summary names alone.
        std::set<std::string> expected;
        for (const auto& [drive, position] : c.drives) expected.insert(drive);
        EXPECT_EQ(SettingsWritten(host.TracePath()), expected);
    }
}

// A drive whose LUN 0 is an image LUN is recovered on its data LUN's
// letter in both forms (before: I: by position, J: without).
TEST(RecoverAllTower, AnImageLunDriveHasOneLetterInBothForms) {
    json image = {
        {"name", "drive-I"},
        {"chipId", "0x28060100"},
        {"luns",
         {{{"capacity", 8192}, {"letter", "I"}, {"type", "cdrom"}, {"status", 1}}, Lun("J")}}};
    const json drives = {DriveOf("E", "0x28060100"), image};
    const json devices = {{{"hub", "tower"}, {"port", 1}, {"drive", "drive-E"}},
                          {{"hub", "tower"}, {"port", 2}, {"drive", "drive-I"}}};
    const json hubs = {{{"name", "root"}, {"ports", 2}},
                       {{"name", "tower"}, {"ports", 4}, {"hub", "root"}, {"port", 1}}};
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{}, std::vector<std::string>{"--ports", "1"}}) {
        SCOPED_TRACE(form.empty() ? "every drive" : "--ports 1");
        ToolHost host(Tower(hubs, devices, drives));
        ASSERT_TRUE(host.Made()) << host.err;
        std::vector<std::string> args = {"--json", "recover",    "--all",
                                         "--yes",  "--codebank", Codebank()};
        args.insert(args.end(), form.begin(), form.end());
        host.Run(args, true);
        std::set<std::string> started;
        for (const auto& e : Events(host.out)) {
            if (e.value("event", "") == "started") started.insert(e["drive"]);
        }
        EXPECT_EQ(started.count("J:"), 1u) << host.out;
        EXPECT_EQ(started.count("I:"), 0u) << host.out;
        EXPECT_EQ(SummaryDrives(host.out).at("J:"), 1);
    }
}

// Drives straight on a root hub are numbered only while plugged in: one
// unplug and position 1 names another drive. Such a position is shown and
// asked for (--yes goes on); `ports` marks it.
TEST(RecoverAllTower, PositionsThatMoveAreShownAndNeedYes) {
    const json drives = {DriveOf("E", "0x28060100"), DriveOf("F", "0x28060100"),
                         DriveOf("G", "0x28060100"), DriveOf("K", "0x28060100")};
    const json devices = {{{"hub", "root"}, {"port", 1}, {"drive", "drive-E"}},
                          {{"hub", "root"}, {"port", 2}, {"drive", "drive-F"}},
                          {{"hub", "root"}, {"port", 3}, {"drive", "drive-G"}},
                          {{"hub", "tower"}, {"port", 1}, {"drive", "drive-K"}}};
    const json hubs = {{{"name", "root"}, {"ports", 4}},
                       {{"name", "tower"}, {"ports", 2}, {"hub", "root"}, {"port", 4}}};
    ToolHost host(Tower(hubs, devices, drives));
    ASSERT_TRUE(host.Made()) << host.err;

    ASSERT_EQ(host.Run({"--json", "ports"}, true), 0) << host.err;
    std::map<int, bool> moves;
    const json listed = json::parse(host.out);
    for (const auto& p : listed["positions"]) {
        if (p.value("present", false)) moves[p["position"]] = p["moves"];
    }
    // The leaf hub's ports (0, 1) stay; the root hub's drives come after.
    EXPECT_EQ(moves, (std::map<int, bool>{{0, false}, {2, true}, {3, true}, {4, true}}))
        << host.out;
    ASSERT_EQ(host.Run({"ports"}, true), 0);
    EXPECT_NE(host.out.find("  3* root"), std::string::npos) << host.out;

    ASSERT_EQ(host.Run({"sim", "unplug", host.HostDir(), "E"}), 0) << host.err;
    const std::vector<std::string> pick = {
        "--trace", host.TracePath(), "recover", "--all", "--ports", "3", "--codebank", Codebank()};
    EXPECT_EQ(host.Run(pick, true), 2) << host.out;
    EXPECT_NE(host.err.find("position 3: G: (hub root port 3)"), std::string::npos) << host.err;
    EXPECT_NE(host.err.find("give --yes"), std::string::npos) << host.err;
    EXPECT_TRUE(SettingsWritten(host.TracePath()).empty()) << "nothing written";

    std::vector<std::string> yes = pick;
    yes.push_back("--yes");
    EXPECT_EQ(host.Run(yes, true), 0) << host.err;
    EXPECT_NE(host.err.find("position 3: G: (hub root port 3)"), std::string::npos) << host.err;
    EXPECT_NE(host.out.find("1 of 1 drives recovered"), std::string::npos) << host.out;
    // Leaf-hub positions are not listed as positions that move.
    EXPECT_EQ(
        host.Run({"recover", "--all", "--ports", "0", "--yes", "--codebank", Codebank()}, true), 0)
        << host.err;
    EXPECT_EQ(host.err.find("position 0:"), std::string::npos) << host.err;
}

// The tool running `recover --all --json`, its events read as they come.
class LiveRun {
  public:
    LiveRun(const std::string& hostDir, const std::vector<std::string>& extra = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::vector<std::string> args = {TRENNIC_CLI_PATH, "--sim",      hostDir,
                                         "--json",         "recover",    "--all",
                                         "--yes",          "--codebank", Codebank()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&pid_, TRENNIC_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~LiveRun() {
        if (fd_ >= 0) ::close(fd_);
    }

    pid_t Pid() const { return pid_; }
    const std::vector<json>& Seen() const { return events_; }

    // Reads until `done` holds of the events so far; false at the end of output.
    template <typename F>
    bool ReadUntil(F&& done) {
        while (!done(events_)) {
            if (!ReadSome()) return false;
        }
        return true;
    }
    void ReadToEnd() {
        while (ReadSome()) {
        }
    }
    int Wait() const {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Worker process ids, by drive.
    std::map<std::string, pid_t> Workers() const {
        std::map<std::string, pid_t> pids;
        for (const auto& e : events_) {
            if (e.value("event", "") == "started") pids[e["drive"]] = e["pid"].get<pid_t>();
        }
        return pids;
    }

  private:
    bool ReadSome() {
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(n));
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            auto e = json::parse(pending_.substr(0, nl), nullptr, false);
            if (!e.is_discarded()) events_.push_back(e);
            pending_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    std::vector<json> events_;
};

// Every worker has begun its erase: from here a stop leaves a journal.
bool AllErasing(const std::vector<json>& events, size_t workers) {
    std::set<std::string> erasing;
    for (const auto& e : events) {
        if (e.value("event", "") == "message" && e.value("text", "") == "Start Erase UFD!!...") {
            erasing.insert(e["drive"]);
        }
    }
    return erasing.size() == workers;
}

bool Gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Two look-alikes (one model, serials of their own) on a paced host, with
// an erase long enough (2 s) that both are inside it when the stop comes.
ToolHost::Description PacedPair() {
    const json slowErase = {{"eraseMs", 40000}};
    const json drives = {
        DriveOf("K", "0x28060100", {{"serial", "LOOK0001"}, {"recovery", slowErase}}),
        DriveOf("L", "0x28060100", {{"serial", "LOOK0002"}, {"recovery", slowErase}})};
    const json devices = {{{"hub", "tower"}, {"port", 1}, {"drive", "drive-K"}},
                          {{"hub", "tower"}, {"port", 2}, {"drive", "drive-L"}}};
    const json hubs = {{{"name", "root"}, {"ports", 2}},
                       {{"name", "tower"}, {"ports", 4}, {"hub", "root"}, {"port", 1}}};
    return {{{"host", {{"usb", {{"hubs", hubs}, {"devices", devices}}}, {"speedFactor", 20}}},
             {"drives", drives}}};
}

std::array<uint8_t, 512> SettingsSector(const std::string& hostDir, const std::string& drive) {
    auto state = trennic::sim::DriveState::Open(hostDir, drive);
    EXPECT_TRUE(state) << drive;
    if (!state) return {};
    return (*state.value)->ReservedSector(1);
}

// The parent stopped by each signal: it says so, hands the stop on, waits
// for both workers, sums up and exits 4, and no worker outlives it. A worker
// stops before the erase (nothing written) or after its step with its
// journal kept; the next run finishes each drive from its own journal.
TEST(RecoverAllStopped, EachSignalStopsEveryWorkerAndTheNextRunFinishesThem) {
    ToolHost reference(PacedPair());
    ASSERT_TRUE(reference.Made()) << reference.err;
    ASSERT_EQ(reference.Run({"recover", "--all", "--yes", "--codebank", Codebank()}, true), 0)
        << reference.err;
    const auto wantK = SettingsSector(reference.HostDir(), "drive-K");
    const auto wantL = SettingsSector(reference.HostDir(), "drive-L");
    ASSERT_NE(wantK, wantL);

    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ToolHost host(PacedPair());
        ASSERT_TRUE(host.Made()) << host.err;
        LiveRun run(host.HostDir());
        ASSERT_GT(run.Pid(), 0);
        ASSERT_TRUE(run.ReadUntil([](const auto& e) { return AllErasing(e, 2); }));
        const auto workers = run.Workers();
        ASSERT_EQ(workers.size(), 2u);
        ::kill(run.Pid(), signal);
        run.ReadToEnd();
        EXPECT_EQ(run.Wait(), 4);
        for (const auto& [drive, pid] : workers) EXPECT_TRUE(Gone(pid)) << drive << " " << pid;

        const json& summary = run.Seen().back();
        ASSERT_EQ(summary.value("event", ""), "summary");
        EXPECT_EQ(summary["stopped"], 2) << summary.dump();
        EXPECT_EQ(summary["recovered"], 0);
        std::set<std::string> journals;
        for (const auto& d : summary["drives"]) {
            EXPECT_EQ(d.value("stopped", false), true) << d.dump();
            const std::string reason = d.value("reason", "");
            const bool erased = reason.rfind("Stopped on request after the erase.", 0) == 0;
            EXPECT_TRUE(erased || reason == "Stopped on request after preparing the controller.")
                << reason;
            EXPECT_EQ(d.contains("journal"), erased) << d.dump();
            if (erased) journals.insert(d["journal"].get<std::string>());
        }
        EXPECT_TRUE(std::any_of(run.Seen().begin(), run.Seen().end(),
                                [](const json& e) { return e.value("event", "") == "stopping"; }));

        ASSERT_EQ(host.Run({"--json", "recover", "--all", "--yes", "--codebank", Codebank()}, true),
                  0)
            << host.out << host.err;
        std::set<std::string> resumedFrom;
        for (const auto& e : Events(host.out)) {
            if (e.value("event", "") == "result" && e.value("resumed", false)) {
                resumedFrom.insert(e["drive"].get<std::string>());
            }
        }
        EXPECT_EQ(resumedFrom.size(), journals.size()) << host.out;
        EXPECT_EQ(SettingsSector(host.HostDir(), "drive-K"), wantK);
        EXPECT_EQ(SettingsSector(host.HostDir(), "drive-L"), wantL);
        ASSERT_EQ(host.Run({"journal", "list"}, true), 0);
        EXPECT_NE(host.out.find("no recovery journals"), std::string::npos) << host.out;
    }
}

// A parent killed outright cannot hand the stop on: its workers get it from
// the kernel and still end after their current step (exit 4, journal kept).
TEST(RecoverAllStopped, WorkersOfAKilledParentStopAfterTheirStep) {
    // Orphans come to this process, so that their end can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ToolHost host(PacedPair());
    ASSERT_TRUE(host.Made()) << host.err;
    LiveRun run(host.HostDir());
    ASSERT_TRUE(run.ReadUntil([](const auto& e) { return AllErasing(e, 2); }));
    const auto workers = run.Workers();
    ASSERT_EQ(workers.size(), 2u);
    ::kill(run.Pid(), SIGKILL);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);
    for (const auto& [drive, pid] : workers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid) << drive;
        EXPECT_TRUE(WIFEXITED(status)) << drive << " ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 4) << drive;
    }
    ASSERT_EQ(host.Run({"journal", "list"}, true), 0);
    EXPECT_EQ(std::count(host.out.begin(), host.out.end(), '\n') >= 2, true) << host.out;
    EXPECT_EQ(host.Run({"recover", "--all", "--yes", "--codebank", Codebank()}, true), 0)
        << host.err;
}

}  // namespace
