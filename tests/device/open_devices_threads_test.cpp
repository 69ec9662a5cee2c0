// Several threads and two processes open, select, query and close devices on
// one virtual host at once. The list must come out consistent and no lock
// frame's commands may interleave with another's in the trace.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "device/open_devices.h"
#include "tests/device/device_fixture.h"
#include "trennic.h"

extern char** environ;

namespace trennic::testing {
namespace {

using nlohmann::json;

struct Target {
    char letter;
    uint32_t chip;
    uint32_t capacity;
};
// 0x0201 frames send two capacity reads, 0x2806 frames one: a chip ID or
// address taken from another thread's frame would show as a wrong capacity.
const Target kTargets[] = {{'E', 0x02010100, 0x11111},
                           {'F', 0x28060100, 0x22222},
                           {'G', 0x05020100, 0x33333},
                           {'H', 0x28060100, 0x44444}};
constexpr int kRounds = 15;

const char* kChildHostVar = "TRENNIC_DEVICE_CHILD_HOST";
const char* kChildTraceVar = "TRENNIC_DEVICE_CHILD_TRACE";

// One worker: open, query, query again through selection, close.
int Work(const Target& t, int rounds) {
    int failures = 0;
    const std::string path = std::string("\\\\.\\") + t.letter + ":";
    for (int i = 0; i < rounds; ++i) {
        TN_HANDLE h = Trennic_OpenUSBDevice(path.c_str(), 3);
        if (h == TN_INVALID_HANDLE_VALUE) {
            ++failures;
            continue;
        }
        if (Trennic_GetMemoryCapacity(h) != t.capacity) ++failures;
        int readOnly = -1;
        if (Trennic_GetReadOnly(h, &readOnly) != 0 || readOnly != 0) ++failures;
        char letter = 0;
        if (Trennic_GetLUNDriveLetter(h, 0, &letter) != 0 || letter != t.letter) ++failures;
        if (Trennic_CloseUSBDevice(h) != 1) ++failures;
    }
    return failures;
}

int RunThreads(const std::vector<Target>& targets, int rounds) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const auto& t : targets) {
        threads.emplace_back([&failures, t, rounds] { failures += Work(t, rounds); });
    }
    for (auto& th : threads) th.join();
    return failures;
}

// The child process's half: runs only when the parent started it.
TEST(DeviceThreadsChild, Worker) {
    const char* host = std::getenv(kChildHostVar);
    if (host == nullptr) GTEST_SKIP() << "started by DeviceThreads.ThreadsAndProcesses";
    platform::InstallHost(sim::MakeSimulatedHost(host));
    const char* trace = std::getenv(kChildTraceVar);
    platform::SetTraceFile(trace != nullptr ? trace : "");
    EXPECT_EQ(RunThreads({kTargets[2], kTargets[3]}, kRounds), 0);
    EXPECT_TRUE(device::OpenDevices().empty());
}

// The list itself stays whole when threads change it without the kit lock
// (before any CreateKitLock, the frame runs unlocked).
TEST(OpenDeviceList, ConcurrentAppendFindRemove) {
    device::ResetOpenDevicesForTesting();
    constexpr int kThreads = 8, kNodes = 200;
    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &misses] {
            for (int i = 0; i < kNodes; ++i) {
                device::OpenDeviceNode node;
                node.handle = 0x1000 + t * kNodes + i;
                node.chipId = static_cast<uint32_t>(t);
                device::AppendOpenDevice(node);
                auto found = device::FindOpenDevice(node.handle);
                if (!found || found->chipId != node.chipId) ++misses;
            }
            for (int i = 0; i < kNodes; ++i) {
                if (!device::RemoveOpenDevice(0x1000 + t * kNodes + i)) ++misses;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(misses, 0);
    EXPECT_TRUE(device::OpenDevices().empty());
}

class DeviceThreads : public DeviceHost {};

TEST_F(DeviceThreads, ThreadsAndProcesses) {
    std::vector<sim::DriveSpec> drives;
    for (const auto& t : kTargets) {
        auto d = Drive(t.letter, t.chip, json{{"memoryCapacity", t.capacity}});
        if ((t.chip >> 16) == 0x2806) d.luns.push_back(sim::LunSpec{0x1000, 0});
        drives.push_back(d);
    }
    MakeHost(drives);
    device::CreateKitLock();

    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=DeviceThreadsChild.Worker";
    std::string hostVar = std::string(kChildHostVar) + "=" + hostDir_;
    std::string traceVar = std::string(kChildTraceVar) + "=" + tracePath_;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(hostVar.data());
    env.push_back(traceVar.data());
    env.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);

    const int failures = RunThreads({kTargets[0], kTargets[1], kTargets[2], kTargets[3]}, kRounds);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(device::OpenDevices().empty());

    // Every frame's commands follow one another on one drive.
    const auto lines = Trace();
    auto starts = [](const TraceLine& l, const char* prefix) {
        return l.cdb.compare(0, std::strlen(prefix), prefix) == 0;
    };
    size_t opens = 0, capacityFrames = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        if (starts(l, "c0 00 70 00")) {
            // only an open reads the geometry block: chip ID and, for 0x2806, the
            // status page before it; the serial read after it, all on one drive
            ++opens;
            const bool lunStatus = l.drive == "F:" || l.drive == "H:";
            ASSERT_GE(i, size_t{lunStatus ? 2u : 1u});
            ASSERT_LT(i + 1, lines.size());
            const auto& before = lines[i - 1];
            EXPECT_TRUE(lunStatus ? starts(before, "d8 02") : starts(before, "ca")) << i;
            EXPECT_EQ(before.drive, l.drive) << i;
            if (lunStatus) {
                EXPECT_TRUE(starts(lines[i - 2], "ca")) << i;
                EXPECT_EQ(lines[i - 2].drive, l.drive) << i;
            }
            EXPECT_EQ(lines[i + 1].drive, l.drive) << i;
            EXPECT_TRUE(starts(lines[i + 1], lunStatus ? "c0 00 01 30" : "c0 00 40 00")) << i;
        }
        if (starts(l, "c0 00 00 a0") && (l.drive == "E:" || l.drive == "G:")) {
            ++capacityFrames;
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].drive, l.drive) << "line " << i + 1;
            EXPECT_TRUE(starts(lines[i + 1], "c0 00 00 d0")) << "line " << i + 1;
        }
    }
    EXPECT_EQ(opens, size_t{(4 + 2) * kRounds});
    EXPECT_EQ(capacityFrames, size_t{(2 + 1) * kRounds});
}

}  // namespace
}  // namespace trennic::testing
