// The shared virtual host fixture, with the channel and current-device state
// of a fresh process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "channel/current_device.h"
#include "sim/sim.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {

inline sim::DriveSpec VirtualDrive(char letter, uint32_t chipId,
                                   sim::LetterType type = sim::LetterType::Removable) {
    return Drive(letter, chipId, 0x20000, type);
}

class VirtualHostTest : public ::testing::Test {
  protected:
    // May be called again within a test. The new TempHost is built before the old one is
    // destroyed, and the resets follow so that no path or device chosen on earlier drives carries
    // over.
    void MakeHost(const sim::HostSpec& setup, const std::vector<sim::DriveSpec>& drives) {
        host = std::make_unique<TempHost>(drives, setup);
        channel::ResetChannelForTesting();
        channel::ResetCurrentDeviceForTesting();
    }
    // Needs a prior MakeHost, since host is null until then.
    std::vector<std::string> TraceLines() const { return host->TraceLines(); }

    std::unique_ptr<TempHost> host;
};

}  // namespace trennic::testing
