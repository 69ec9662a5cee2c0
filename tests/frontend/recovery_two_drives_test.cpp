// The recovery run on a host with two drives, one of which reboots: the run
// stays on its own drive whatever letter each comes back on, and stops
// rather than guess when nothing tells them apart.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frontend/recovery.h"
#include "frontend/texts.h"
#include "platform/host.h"
#include "sim/simulated_host.h"
#include "tests/frontend/recording_report.h"
#include "tests/frontend/recovery_support.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace {

using mendal::RecoveryOutcome;
using mendal::RecoveryStep;
using mendal::testing::DemoCodeBank;
using mendal::testing::Event;
using mendal::testing::RecordingReport;
using mendal::testing::Recover;
using trennic::testing::Drive;
using trennic::testing::TempHost;
using Sector = std::array<uint8_t, 512>;

constexpr uint8_t kSettingsIndex = 1;  // the U-block of the 0x2806 family
constexpr size_t kStateByte = 59;      // 2 and above: reboot after the low-level format

// A host that cannot tell where any drive sits (no port, no disk path), as
// one without a USB tree to read: everything else goes to the virtual host.
class UnplacedHost final : public trennic::platform::Host {
  public:
    explicit UnplacedHost(std::unique_ptr<trennic::platform::Host> inner)
        : inner_(std::move(inner)) {}
    trennic::platform::Handle OpenDevice(std::string_view p, uint32_t a, uint32_t s) override {
        return inner_->OpenDevice(p, a, s);
    }
    bool CloseDevice(trennic::platform::Handle h) override { return inner_->CloseDevice(h); }
    bool Transfer(trennic::platform::Handle h, trennic::ScsiRequest& r) override {
        return inner_->Transfer(h, r);
    }
    bool LockVolume(trennic::platform::Handle h) override { return inner_->LockVolume(h); }
    trennic::platform::DriveType DriveTypeOf(std::string_view root) override {
        return inner_->DriveTypeOf(root);
    }
    std::string TraceName(trennic::platform::Handle h) override { return inner_->TraceName(h); }
    std::optional<trennic::platform::VersionRecord> QueryVersion(
        trennic::platform::VersionForm form) override {
        return inner_->QueryVersion(form);
    }
    std::unique_ptr<trennic::platform::NamedLock> CreateNamedLock(std::string_view n,
                                                                  bool o) override {
        return inner_->CreateNamedLock(n, o);
    }
    std::unique_ptr<trennic::platform::NamedLock> OpenNamedLock(std::string_view n) override {
        return inner_->OpenNamedLock(n);
    }
    void Sleep(uint32_t ms) override { inner_->Sleep(ms); }
    uint64_t TickMilliseconds() override { return inner_->TickMilliseconds(); }
    uint64_t TimeSeconds() override { return inner_->TimeSeconds(); }
    trennic::platform::LocalTime LocalNow() override { return inner_->LocalNow(); }
    std::string StateDirectory() override { return inner_->StateDirectory(); }

  private:
    std::unique_ptr<trennic::platform::Host> inner_;
};

// E and F on two ports of one hub (or on none).
trennic::sim::HostSpec TwoPorts(bool usb) {
    trennic::sim::HostSpec spec;
    if (!usb) return spec;
    spec.usb = {{"hubs", {{{"name", "root"}, {"ports", 4}}}},
                {"devices",
                 {{{"hub", "root"}, {"port", 2}, {"drive", "drive-E"}},
                  {{"hub", "root"}, {"port", 3}, {"drive", "drive-F"}}}}};
    return spec;
}

Sector SettingsSector(const TempHost& host, const std::string& drive) {
    Sector copy{};
    if (auto state = host.State(drive)) copy = state->ReservedSector(kSettingsIndex);
    return copy;
}

// Commands per drive name in the trace from line `from` on.
std::map<std::string, int> CommandsFrom(const TempHost& host, size_t from) {
    std::map<std::string, int> counts;
    const auto trace = host.Trace();
    for (size_t i = from; i < trace.size(); ++i) ++counts[trace[i].drive];
    return counts;
}

struct Case {
    const char* name;
    char rebooting;     // the drive whose settings sector asks for the reboot
    char option;        // --drive; 0: the first drive found
    char comesBackOn;   // 0: its own letter
    uint32_t absentMs;  // how long it is away
};

const Case kCases[] = {
    {"--drive F, back on F", 'F', 'F', 0, 3000},
    {"--drive F, back on D before E", 'F', 'F', 'D', 3000},
    {"--drive F, slow to come back", 'F', 'F', 0, 40000},
    {"--drive E, back on G after F", 'E', 'E', 'G', 3000},
    {"first found (E), slow to come back", 'E', 0, 0, 40000},
    {"first found (E), back on H after F", 'E', 0, 'H', 3000},
};

TEST(RecoveryTwoDrives, TheRunStaysOnTheDriveThatRebooted) {
    for (const bool usb : {true, false}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (usb ? " (USB tree)" : " (no USB tree)"));
            auto e = Drive('E');
            auto f = Drive('F');
            auto& rebooting = c.rebooting == 'E' ? e : f;
            rebooting.recovery["ublkState"] = 2;
            rebooting.rebootLetter = c.comesBackOn;
            rebooting.rebootAbsentMs = c.absentMs;
            TempHost host({e, f}, TwoPorts(usb));
            const std::string own = std::string("drive-") + c.rebooting;
            const std::string other = c.rebooting == 'E' ? "drive-F" : "drive-E";
            const Sector ownBefore = SettingsSector(host, own);
            const Sector otherBefore = SettingsSector(host, other);

            RecordingReport report;
            size_t afterFdm = SIZE_MAX;
            report.onEvent = [&](const Event& ev) {
                if (ev.kind == Event::Line && ev.text == mendal::texts::kLlfDone) {
                    afterFdm = host.TraceLines().size();
                }
            };
            auto options = DemoCodeBank();
            options.driveLetter = c.option;
            const RecoveryOutcome out = Recover(report, options);
            ASSERT_TRUE(out.completed) << mendal::StepName(out.stoppedAt) << " " << out.status;
            ASSERT_NE(afterFdm, SIZE_MAX);

            const char back = c.comesBackOn ? c.comesBackOn : c.rebooting;
            const std::string otherName = std::string(1, c.rebooting == 'E' ? 'F' : 'E') + ":";
            const auto counts = CommandsFrom(host, afterFdm);
            EXPECT_EQ(counts.count(otherName), 0u) << "commands to the other drive";
            EXPECT_GT(counts.count(std::string(1, back) + ":"), 0u);
            // Its own, byte for byte, but for the reboot request a finished run clears.
            Sector expected = ownBefore;
            expected[kStateByte] = 1;
            EXPECT_EQ(SettingsSector(host, own), expected);
            EXPECT_EQ(SettingsSector(host, other), otherBefore);
        }
    }
}

// Two drives on a host that cannot place them: after the reboot nothing
// says which one is the run's, so it stops before writing again and keeps
// the journal; with one drive the search finds it as before.
TEST(RecoveryTwoDrives, UnplacedDrivesStopTheRunAtTheReboot) {
    for (const bool second : {true, false}) {
        SCOPED_TRACE(second ? "E and F" : "F alone");
        auto f = Drive('F');
        f.recovery["ublkState"] = 2;
        std::vector<trennic::sim::DriveSpec> drives = {f};
        if (second) drives.push_back(Drive('E'));
        TempHost host(drives);
        trennic::platform::InstallHost(
            std::make_unique<UnplacedHost>(trennic::sim::MakeSimulatedHost(host.Dir())));
        const Sector before = SettingsSector(host, "drive-F");
        RecordingReport report;
        size_t afterFdm = SIZE_MAX;
        report.onEvent = [&](const Event& ev) {
            if (ev.kind == Event::Line && ev.text == mendal::texts::kLlfDone) {
                afterFdm = host.TraceLines().size();
            }
        };
        auto options = DemoCodeBank();
        options.driveLetter = 'F';
        const RecoveryOutcome out = Recover(report, options);
        if (!second) {
            EXPECT_TRUE(out.completed) << mendal::StepName(out.stoppedAt) << " " << out.status;
            Sector expected = before;
            expected[kStateByte] = 1;
            EXPECT_EQ(SettingsSector(host, "drive-F"), expected);
            continue;
        }
        EXPECT_FALSE(out.completed);
        EXPECT_EQ(out.stoppedAt, RecoveryStep::Reboot);
        EXPECT_EQ(out.status, uint32_t{TN_ERR_REBOOT_AMBIGUOUS});
        ASSERT_FALSE(out.journalPath.empty());
        EXPECT_TRUE(std::filesystem::exists(out.journalPath));
        EXPECT_NE(std::find(report.list.begin(), report.list.end(),
                            std::string(mendal::texts::kRebootAmbiguous)),
                  report.list.end());
        const auto trace = host.Trace();
        ASSERT_LT(afterFdm, trace.size());
        for (size_t i = afterFdm; i < trace.size(); ++i) {
            EXPECT_NE(trace[i].direction, trennic::Direction::Out) << "a write after the reboot";
        }
    }
}

// The letter is checked before every step after the reboot: here the other
// drive takes F: while the run is verifying.
TEST(RecoveryTwoDrives, ALetterThatNowNamesAnotherDriveStopsTheRun) {
    auto f = Drive('F');
    f.recovery["ublkState"] = 2;
    TempHost host({Drive('E'), f}, TwoPorts(true));
    const Sector eBefore = SettingsSector(host, "drive-E");
    RecordingReport report;
    size_t swapped = SIZE_MAX;
    report.onEvent = [&](const Event& ev) {
        if (ev.kind != Event::Line || ev.text != mendal::texts::kVerify) return;
        host.EditSpec("drive-F", [](trennic::sim::DriveSpec& d) { d.luns[0].letter = 'J'; });
        host.EditSpec("drive-E", [](trennic::sim::DriveSpec& d) { d.luns[0].letter = 'F'; });
        swapped = host.TraceLines().size();
    };
    auto options = DemoCodeBank();
    options.driveLetter = 'F';
    const RecoveryOutcome out = Recover(report, options);
    EXPECT_FALSE(out.completed);
    EXPECT_EQ(out.stoppedAt, RecoveryStep::Validation);
    EXPECT_EQ(out.status, uint32_t{TN_ERR_DRIVE_CHANGED});
    EXPECT_FALSE(out.journalPath.empty());
    ASSERT_NE(swapped, SIZE_MAX);
    EXPECT_TRUE(CommandsFrom(host, swapped).empty());
    EXPECT_EQ(SettingsSector(host, "drive-E"), eBefore);
}

}  // namespace
