// A fresh channel on a fake host with one drive on E:, the trace in a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "channel/current_device.h"
#include "platform/host.h"
#include "tests/channel/fake_host.h"

namespace trennic::testing {

class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto fake = std::make_unique<FakeHost>();
        // The pointer is taken before the move, since fake gives up the host to the platform. It
        // stays usable until ResetHost in TearDown.
        host = fake.get();
        host->drives['E'] = FakeDrive{};
        platform::InstallHost(std::move(fake));
        // The mode and the current device live outside the fixture, so the test before would
        // otherwise leak into this one.
        channel::ResetChannelForTesting();
        channel::ResetCurrentDeviceForTesting();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("trace_") + info->test_suite_name() + "_" + info->name();
        // Parameterized tests have a slash in their names, which the file system would take for a
        // directory.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        tracePath = ::testing::TempDir() + name + ".txt";
        std::remove(tracePath.c_str());
        platform::SetTraceFile(tracePath);
    }
    void TearDown() override {
        platform::SetTraceFile("");
        std::remove(tracePath.c_str());
        platform::ResetHost();
    }

    std::vector<std::string> TraceLines() const {
        // The file is read anew on each call, and one that does not exist gives an empty list.
        std::vector<std::string> lines;
        std::ifstream in(tracePath);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    FakeHost* host = nullptr;
    platform::Handle e = FakeHost::kFirstHandle + ('E' - 'A');
    std::string tracePath;
};

}  // namespace trennic::testing
