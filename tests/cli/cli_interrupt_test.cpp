// `trennic recover` stopped from outside: kill -9 at evenly spaced points of
// a paced run, SIGTERM, SIGINT and a reader that goes away. Whatever stops
// it, the next clean run finishes the drive with its own settings sector.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/frontend/recovery_support.h"
#include "trennic.h"

extern char** environ;

namespace {

using mendal::RecoveryOutcome;
using mendal::testing::DemoCodeBank;
using mendal::testing::ExpectCleanVolume;
using mendal::testing::kClosingLines;
using mendal::testing::RecordingReport;
using mendal::testing::Recover;
using mendal::testing::SourceDir;
using trennic::testing::Drive;
using trennic::testing::TempHost;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kCapacity = 262144;
// Virtual time runs this many times faster than real time: a run takes about a second.
constexpr uint32_t kPace = 40;

trennic::sim::HostSpec Paced() {
    trennic::sim::HostSpec spec;
    spec.speedFactor = kPace;
    return spec;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tool recovering the host's drive, its output in files beside the host
// (or into a pipe nobody reads, when `closedPipe`).
struct ToolRun {
    pid_t pid = -1;
    std::string out, err;

    ToolRun(const TempHost& host, const std::string& tag, bool closedPipe = false)
        : ToolRun(host, tag, {"recover", "--yes", "--codebank", SourceDir() + "/data"},
                  closedPipe) {}

    ToolRun(const TempHost& host, const std::string& tag, const std::vector<std::string>& command,
            bool closedPipe = false)
        : out(host.Dir() + "/../" + tag + ".out"), err(host.Dir() + "/../" + tag + ".err") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        int pipeFds[2] = {-1, -1};
        if (closedPipe && ::pipe(pipeFds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<std::string> args = {TRENNIC_CLI_PATH, "--sim", host.Dir()};
        args.insert(args.end(), command.begin(), command.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, TRENNIC_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (pipeFds[0] >= 0) {
            ::close(pipeFds[0]);  // the reader is gone before the first line
            ::close(pipeFds[1]);
        }
    }

    // The exit status, or 128 + the signal that ended it.
    int Wait() const {
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

uint8_t UblkIndex(uint32_t chipId) {
    return (chipId >> 16) == 0x1603 ? 16 : 1;
}

// What a clean run leaves in the settings sector of a fresh drive.
std::array<uint8_t, 512> ReferenceUblk() {
    TempHost host({Drive('E', 0x28060100, kCapacity)});
    RecordingReport report;
    EXPECT_TRUE(Recover(report, DemoCodeBank()).completed);
    return host.State()->ReservedSector(UblkIndex(0x28060100));
}

// A clean run in this process finishes the drive and removes its journal;
// true when it had to finish it from the journal.
bool ExpectFinishedByCleanRun(TempHost& host, const std::array<uint8_t, 512>& reference) {
    host.Reinstall();
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, DemoCodeBank());
    EXPECT_TRUE(out.completed) << "stopped at " << mendal::StepName(out.stoppedAt) << " status "
                               << out.status << ": "
                               << (report.list.empty() ? "" : report.list.front());
    EXPECT_EQ(report.list, kClosingLines);
    EXPECT_TRUE(out.journalPath.empty());
    EXPECT_EQ(host.State()->ReservedSector(UblkIndex(0x28060100)), reference);
    if (out.completed) ExpectCleanVolume(host);
    return out.resumed;
}

double PacedRunSeconds() {
    TempHost host({Drive('E', 0x28060100, kCapacity)}, Paced());
    const auto start = Clock::now();
    ToolRun run(host, "timing");
    EXPECT_EQ(run.Wait(), 0) << ReadText(run.err);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(RecoverInterrupted, KillNineAtEvenlySpacedPointsThenACleanRunFinishes) {
    const auto reference = ReferenceUblk();
    const double total = PacedRunSeconds();
    constexpr int kPoints = 8;
    int resumed = 0;
    for (int k = 1; k < kPoints; ++k) {
        SCOPED_TRACE(::testing::Message() << "killed at " << k << "/" << kPoints);
        TempHost host({Drive('E', 0x28060100, kCapacity)}, Paced());
        ToolRun run(host, "kill");
        std::this_thread::sleep_for(std::chrono::duration<double>(total * k / kPoints));
        ::kill(run.pid, SIGKILL);
        run.Wait();
        resumed += ExpectFinishedByCleanRun(host, reference) ? 1 : 0;
    }
    EXPECT_GT(resumed, 0) << "no kill landed between the erase and the U-block";
}

TEST(RecoverInterrupted, SignalsStopAfterTheStepWithTheJournalKept) {
    const auto reference = ReferenceUblk();
    const double total = PacedRunSeconds();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempHost host({Drive('E', 0x28060100, kCapacity)}, Paced());
        ToolRun run(host, "signal");
        // Once the erase is done the LLF passes run: well inside the window.
        const auto start = Clock::now();
        while (ReadText(run.out).find("Erase UFD Successfully!!") == std::string::npos &&
               Clock::now() - start < std::chrono::duration<double>(4 * total)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(run.pid, sig);
        ::kill(run.pid, sig);  // a second one changes nothing
        EXPECT_EQ(run.Wait(), 4) << ReadText(run.err);
        const std::string err = ReadText(run.err);
        EXPECT_NE(err.find("Do not unplug the drive"), std::string::npos) << err;
        EXPECT_NE(err.find("Stopped on request after"), std::string::npos) << err;
        char dir[512] = {};
        host.Reinstall();
        ASSERT_EQ(Trennic_GetJournalDir(dir, sizeof dir), 0u);
        uint32_t count = 0;
        ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &count), 0u);
        EXPECT_EQ(count, 1u) << "the journal stays for the next run";
        EXPECT_TRUE(ExpectFinishedByCleanRun(host, reference));
    }
}

// The format cannot be cut off: a signal during it is told so, the file
// system is finished and the run stops there, stopped on request.
TEST(RecoverInterrupted, SignalDuringTheFormatFinishesItAndSaysSo) {
    auto drive = Drive('E', 0x28060100, kCapacity);
    drive.transferSpeed = 400;  // KiB per second of virtual time: the format takes a while
    TempHost host({drive}, Paced());
    ToolRun run(host, "format-signal");
    const auto start = Clock::now();
    while (ReadText(run.out).find("Formatting UDF...!!") == std::string::npos &&
           Clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(run.Wait(), 4) << ReadText(run.err);
    const std::string err = ReadText(run.err);
    EXPECT_EQ(err.find("Stopping before anything more is written"), std::string::npos) << err;
    EXPECT_NE(err.find("the recovery stops once the format is done"), std::string::npos) << err;
    EXPECT_NE(err.find("Stopped on request after the format."), std::string::npos) << err;
    EXPECT_NE(ReadText(run.out).find("Formatting UDF Successfully!!"), std::string::npos);
    host.Reinstall();
    ExpectCleanVolume(host);
}

TEST(RecoverInterrupted, ClosedOutputPipeNeverStopsTheRun) {
    const auto reference = ReferenceUblk();
    TempHost host({Drive('E', 0x28060100, kCapacity)});
    ToolRun run(host, "pipe", true);
    EXPECT_EQ(run.Wait(), 0) << ReadText(run.err);
    host.Reinstall();
    EXPECT_EQ(host.State()->ReservedSector(UblkIndex(0x28060100)), reference);
    ExpectCleanVolume(host);
    uint32_t count = 7;
    ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &count), 0u);
    EXPECT_EQ(count, 0u) << "a finished run leaves no journal";
}

TEST(RecoverExclusive, TwoRecoversStartedTogetherAreOneRunAndOneRefusal) {
    TempHost host({Drive('E', 0x28060100, kCapacity)}, Paced());
    ToolRun first(host, "first");
    ToolRun second(host, "second");
    const int a = first.Wait();
    const int b = second.Wait();
    EXPECT_EQ(std::min(a, b), 0) << ReadText(first.err) << ReadText(second.err);
    EXPECT_EQ(std::max(a, b), 5) << ReadText(first.err) << ReadText(second.err);
    const std::string refused = ReadText(a == 0 ? second.err : first.err);
    EXPECT_NE(refused.find("in use by another recovery or format"), std::string::npos) << refused;
    host.Reinstall();
    ExpectCleanVolume(host);
}

TEST(RecoverExclusive, FormatDuringARecoveryIsRefused) {
    const double total = PacedRunSeconds();
    TempHost host({Drive('E', 0x28060100, kCapacity)}, Paced());
    ToolRun recover(host, "recover");
    std::this_thread::sleep_for(std::chrono::duration<double>(total / 3));
    ToolRun format(host, "format", {"format", "E", "--yes"});
    EXPECT_EQ(format.Wait(), 5) << ReadText(format.err);
    EXPECT_NE(ReadText(format.err).find("in use by another recovery or format"), std::string::npos);
    EXPECT_EQ(recover.Wait(), 0) << ReadText(recover.err);
    host.Reinstall();
    ExpectCleanVolume(host);
    // Once the recovery is over the drive can be formatted again.
    ToolRun again(host, "again", {"format", "E", "--yes"});
    EXPECT_EQ(again.Wait(), 0) << ReadText(again.err);
}

}  // namespace
