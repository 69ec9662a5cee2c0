// A virtual host in a fresh folder for device and reserved-sector tests, with
// the kit's process-wide state back at its start and the trace readable.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "channel/current_device.h"
#include "device/open_devices.h"
#include "device/settings.h"
#include "platform/host.h"
#include "platform/posix_io.h"
#include "sim/sim.h"
#include "sim/simulated_host.h"

namespace trennic::testing {

// Describes a drive with a single LUN. The name is left unset, and such a drive is then found by
// its letter, as in drive-E.
inline sim::DriveSpec Drive(char letter, uint32_t chip,
                            nlohmann::json device = nlohmann::json::object(),
                            uint64_t capacity = 0x10000) {
    sim::DriveSpec d;
    d.chipId = chip;
    d.luns.push_back(sim::LunSpec{capacity, letter});
    d.device = std::move(device);
    return d;
}

// The ten command bytes of a trace line, as text ("ca 00 00 ...").
struct TraceLine {
    std::string drive;
    std::string cdb;
    bool ok = false;
};

// Each test gets its own folder, and tests call MakeHost before using a device. Helpers with
// ASSERT macros return void, as those macros demand.
class DeviceHost : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/trennic-device-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        hostDir_ = root_ + "/host";
        tracePath_ = root_ + "/trace.txt";
        device::ResetSettingsForTesting();
        device::ResetOpenDevicesForTesting();
        channel::ResetCurrentDeviceForTesting();
        channel::ResetChannelForTesting();
    }

    void TearDown() override {
        // The open list, the trace and the host are let go before the folder they work in is
        // removed.
        device::ResetOpenDevicesForTesting();
        platform::SetTraceFile("");
        platform::ResetHost();
        // With an error code remove_all does not throw, so a leftover folder cannot fail a test.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Makes the host with its drives and installs it for this process.
    void MakeHost(const std::vector<sim::DriveSpec>& drives, const sim::HostSpec& host = {}) {
        auto made = sim::CreateHost(hostDir_, host);
        ASSERT_TRUE(made) << made.error->Describe();
        for (const auto& d : drives) {
            auto added = sim::AddDrive(hostDir_, d);
            ASSERT_TRUE(added) << added.error->Describe();
        }
        InstallHost();
    }

    void InstallHost() {
        auto backend = sim::MakeSimulatedHost(hostDir_);
        ASSERT_NE(backend, nullptr);
        platform::InstallHost(std::move(backend));
        // Tracing starts with the installed host, so the trace also holds the commands of opens;
        // tests that count lines call ClearTrace first.
        platform::SetTraceFile(tracePath_);
    }

    // Gives access to the stored drive beside the running host. Changes made through it take
    // effect once Save is called.
    std::unique_ptr<sim::DriveState> OpenState(const std::string& drive) {
        auto state = sim::DriveState::Open(hostDir_, drive);
        EXPECT_TRUE(state) << state.error->Describe();
        return std::move(*state.value);
    }

    std::vector<TraceLine> Trace() const {
        std::vector<TraceLine> lines;
        std::ifstream in(tracePath_);
        std::string text;
        while (std::getline(in, text)) {
            TraceLine line;
            const auto space = text.find(' ');
            line.drive = text.substr(0, space);
            // Ten bytes of two digits with nine spaces between them make 29 characters.
            line.cdb = text.substr(space + 1, 29);
            // The size test comes first because size minus 2 would wrap around on a shorter line.
            line.ok = text.size() >= 2 && text.compare(text.size() - 2, 2, "ok") == 0;
            lines.push_back(line);
        }
        return lines;
    }
    void ClearTrace() const { std::ofstream(tracePath_, std::ios::trunc); }

    std::string root_, hostDir_, tracePath_;
};

}  // namespace trennic::testing
