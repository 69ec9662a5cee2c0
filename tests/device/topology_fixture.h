// The topology walk's fixture: a host that counts what the walk opens and
// closes around any backend, and the walk's result read as positions.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/topology.h"
#include "device_fixture.h"
#include "platform/host.h"
#include "sim/simulated_host.h"
#include "sim/usb_tree.h"
#include "trennic.h"

namespace trennic::testing {

// Forwards everything to `inner` and keeps the handles still open.
class CountingHost final : public platform::Host {
  public:
    explicit CountingHost(std::unique_ptr<platform::Host> inner) : inner_(std::move(inner)) {}

    platform::Handle OpenDevice(std::string_view path, uint32_t access, uint32_t share) override {
        const platform::Handle h = inner_->OpenDevice(path, access, share);
        // A failed open still counts as an attempt below, but has no handle to track. Opens() can
        // therefore exceed the number of handles ever held.
        if (h != platform::kInvalidHandle) open_.insert(h);
        ++opens_;
        return h;
    }
    bool CloseDevice(platform::Handle h) override {
        // Erasing a handle that is not in the set does nothing, and the inner host alone decides
        // the returned result.
        open_.erase(h);
        return inner_->CloseDevice(h);
    }
    bool Transfer(platform::Handle h, ScsiRequest& r) override { return inner_->Transfer(h, r); }
    bool LockVolume(platform::Handle h) override { return inner_->LockVolume(h); }
    platform::DriveType DriveTypeOf(std::string_view root) override {
        return inner_->DriveTypeOf(root);
    }
    std::string TraceName(platform::Handle h) override { return inner_->TraceName(h); }
    std::optional<platform::VersionRecord> QueryVersion(platform::VersionForm form) override {
        return inner_->QueryVersion(form);
    }
    std::unique_ptr<platform::NamedLock> CreateNamedLock(std::string_view n, bool o) override {
        return inner_->CreateNamedLock(n, o);
    }
    std::unique_ptr<platform::NamedLock> OpenNamedLock(std::string_view n) override {
        return inner_->OpenNamedLock(n);
    }
    void Sleep(uint32_t ms) override { inner_->Sleep(ms); }
    uint64_t TickMilliseconds() override { return inner_->TickMilliseconds(); }
    uint64_t TimeSeconds() override { return inner_->TimeSeconds(); }
    platform::LocalTime LocalNow() override { return inner_->LocalNow(); }
    platform::LegacyHost* Legacy() override { return inner_->Legacy(); }
    platform::UsbTreeSource* UsbTree() override { return inner_->UsbTree(); }

    size_t StillOpen() const { return open_.size(); }
    size_t Opens() const { return opens_; }

  private:
    std::unique_ptr<platform::Host> inner_;
    std::set<platform::Handle> open_;
    size_t opens_ = 0;
};

using DiskMap = std::array<SDiskMap2, device::kPositionCount>;

// One call of the exported function; the record is filled with a pattern
// first, so that every byte it leaves alone shows.
inline DiskMap CallGetDiskList2() {
    DiskMap map;
    std::memset(map.data(), 0xA5, sizeof(SDiskMap2) * map.size());
    // EXPECT is needed here because a fatal ASSERT returns no value and would not compile in a
    // function that returns the map.
    EXPECT_EQ(TN_GetDiskList2(map.data()), 0u);
    return map;
}

// The positions reported present, with their paths.
inline std::map<int, std::string> Present(const DiskMap& map) {
    std::map<int, std::string> present;
    // Reading the map also checks it. An entry not marked present must hold 0 and an all-zero
    // path, and since CallGetDiskList2 filled the record with 0xA5, a byte the walk forgot to
    // clear fails the test.
    for (size_t i = 0; i < map.size(); ++i) {
        const SDiskMap2& e = map[i];
        if (e.dwPresent == 1) {
            present[static_cast<int>(i)] =
                std::string(e.szDevicePath, strnlen(e.szDevicePath, sizeof e.szDevicePath));
            continue;
        }
        EXPECT_EQ(e.dwPresent, 0) << "position " << i;
        for (char c : e.szDevicePath) EXPECT_EQ(c, 0) << "position " << i;
    }
    return present;
}

// Port numbers of one hub of the current table, port 1 first (-1: none).
inline std::vector<int> PortNumbers(size_t hub) {
    // Reads the table left by the latest walk, so call it after CallGetDiskList2. An index past
    // the last hub gives an empty list, which no expected numbering can match by accident.
    std::vector<int> numbers;
    const auto& hubs = device::Topology().hubs;
    if (hub >= hubs.size()) return numbers;
    for (const auto& p : hubs[hub].ports) {
        numbers.push_back(p.number == device::kNoNumber ? -1 : static_cast<int>(p.number));
    }
    return numbers;
}

using json = nlohmann::json;

inline json Hub(const std::string& name, int ports, const std::string& parent = "", int port = 0) {
    json h = {{"name", name}, {"ports", ports}};
    // Without a parent both keys stay out, which makes the hub a root hub. A port given without a
    // parent is ignored.
    if (!parent.empty()) {
        h["hub"] = parent;
        h["port"] = port;
    }
    return h;
}

inline json Plug(const std::string& hub, int port, const std::string& drive) {
    json d = {{"hub", hub}, {"port", port}};
    // With no drive name the entry is a device without storage, such as a keyboard.
    if (!drive.empty()) d["drive"] = drive;
    return d;
}

class TopologySim : public DeviceHost {
  protected:
    // The topology table outlives a single walk and keeps its port numbers, so it is reset on both
    // sides of a test. Otherwise numbers from one test would carry into the next.
    void SetUp() override {
        DeviceHost::SetUp();
        device::ResetTopologyForTesting();
    }
    void TearDown() override {
        device::ResetTopologyForTesting();
        DeviceHost::TearDown();
    }

    // The order matters: the host directory must exist before drives can be added to it, and the
    // simulated host is built once both are in place. The device entries may name drives that are
    // added only afterwards. A failed ASSERT leaves just this helper, and the calling test runs
    // on.
    void Make(const std::vector<sim::DriveSpec>& drives, const json& hubs, const json& devices) {
        sim::HostSpec spec;
        spec.usb = {{"hubs", hubs}, {"devices", devices}};
        auto made = sim::CreateHost(hostDir_, spec);
        ASSERT_TRUE(made) << made.error->Describe();
        for (const auto& d : drives) {
            auto added = sim::AddDrive(hostDir_, d);
            ASSERT_TRUE(added) << added.error->Describe();
        }
        auto inner = sim::MakeSimulatedHost(hostDir_);
        ASSERT_NE(inner, nullptr);
        auto counting = std::make_unique<CountingHost>(std::move(inner));
        // Taken before the move, since InstallHost receives the ownership. The pointer is good
        // only as long as this host stays installed.
        counting_ = counting.get();
        platform::InstallHost(std::move(counting));
        platform::SetTraceFile(tracePath_);
    }

    std::string Path(const std::string& drive, uint32_t lun = 0) {
        const std::string image = OpenState(drive)->LunImagePath(lun);
        // Links in the image path are resolved so that it compares equal to the path the walk
        // reports. If resolving fails, for instance because the image does not exist, the path is
        // used unresolved.
        char real[PATH_MAX];
        return ::realpath(image.c_str(), real) ? std::string(real) : image;
    }

    // Commands the walk sent, by trace name.
    std::map<std::string, std::vector<std::string>> CommandsByDrive() const {
        std::map<std::string, std::vector<std::string>> sent;
        for (const auto& line : Trace()) sent[line.drive].push_back(line.cdb);
        return sent;
    }

    // Not owned; null until a host has been installed by the test.
    CountingHost* counting_ = nullptr;
};

}  // namespace trennic::testing
