// Two processes on one host folder: each command sees what the other did,
// and interleaved writes are not lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/simulated_host.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

// Runs `body` in a child process with its own simulated host on `dir`;
// returns the child's exit status.
template <typename F>
pid_t Spawn(const std::string& dir, F&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        platform::InstallHost(sim::MakeSimulatedHost(dir));
        const int status = body() ? 0 : 1;
        platform::ResetHost();
        ::_exit(status);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteRegister(platform::Handle h, uint16_t a, uint8_t v) {
    return SendRaw(h, {0xC1, 0, uint8_t(a >> 8), uint8_t(a), v}, Direction::None, 0).delivered;
}

TEST(TwoProcesses, InterleavedRegisterWritesAreAllKept) {
    TempHost host({Drive('E')});
    // Each process writes its own 200 register bytes, one command at a time.
    auto writer = [&](uint16_t base, uint8_t value) {
        return [=] {
            const auto h = OpenLetter('E');
            if (h == platform::kInvalidHandle) return false;
            for (uint16_t i = 0; i < 200; ++i) {
                if (!WriteRegister(h, static_cast<uint16_t>(base + i), value)) return false;
            }
            return true;
        };
    };
    const pid_t child = Spawn(host.Dir(), writer(0x1000, 0xAA));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(writer(0x2000, 0xBB)());
    ASSERT_EQ(Wait(child), 0);
    auto state = host.State("drive-E");
    for (uint16_t i = 0; i < 200; ++i) {
        ASSERT_EQ(state->Registers()[0x1000 + i], 0xAA) << i;
        ASSERT_EQ(state->Registers()[0x2000 + i], 0xBB) << i;
    }
    EXPECT_EQ(host.Trace().size(), 400u);  // both processes wrote the one trace
}

TEST(TwoProcesses, AnotherProcessSeesWritesAndReboots) {
    TempHost host({Drive('E')});
    const auto h = OpenLetter('E');
    std::vector<uint8_t> data(512, 0x5A);
    ASSERT_TRUE(SendRaw(h, {0xD3, 0, 0, 0, 0, 1}, Direction::Out, 512, data).delivered);
    int rebooted[2], done[2];
    ASSERT_EQ(::pipe(rebooted), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = Spawn(host.Dir(), [&] {
        const auto ch = OpenLetter('E');
        auto read = SendRaw(ch, {0xD4, 0, 0, 0, 0, 1}, Direction::In, 512);
        if (!read.delivered || read.data != data) return false;
        // The child reboots the drive; its absence is the host's, not the process's.
        const bool sent = SendRaw(ch, {0xD8, 0x10, 0x60}, Direction::In, 0).delivered;
        char byte = 1;
        if (::write(rebooted[1], &byte, 1) != 1) return false;
        // It waits for the drive until the parent has seen it come back.
        return ::read(done[0], &byte, 1) == 1 && sent;
    });
    char byte = 0;
    ASSERT_EQ(::read(rebooted[0], &byte, 1), 1);
    EXPECT_FALSE(SendRaw(h, {0xCA}, Direction::In, 512).delivered);
    platform::ActiveHost().Sleep(3000);
    EXPECT_TRUE(SendRaw(h, {0xCA}, Direction::In, 512).delivered);
    ASSERT_EQ(::write(done[1], &byte, 1), 1);
    ASSERT_EQ(Wait(child), 0);
    for (const int fd : {rebooted[0], rebooted[1], done[0], done[1]}) ::close(fd);
}

// A process that sent the drive away and ended (killed in its wait) leaves
// nobody waiting: the drive is back at its return time for the next one.
TEST(TwoProcesses, ADriveSentAwayByAProcessThatEndedIsBack) {
    sim::DriveSpec drive = Drive('E');
    drive.rebootAbsentMs = 60000;
    TempHost host({drive});
    const uint64_t before = host.ClockMs();
    const pid_t child = Spawn(host.Dir(), [] {
        SendRaw(OpenLetter('E'), {0xD8, 0x10, 0x60}, Direction::In, 0);
        ::kill(::getpid(), SIGKILL);  // killed while the drive is away
        return false;
    });
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto h = OpenLetter('E');
    ASSERT_NE(h, platform::kInvalidHandle);
    EXPECT_TRUE(SendRaw(h, {0xCA}, Direction::In, 512).delivered);
    EXPECT_EQ(host.ClockMs(), before + 60000);
}

}  // namespace
}  // namespace trennic::testing
