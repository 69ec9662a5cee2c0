// Letters of the Linux host across a drive's reboot: the drive comes back
// as another sdX behind a new SCSI host, at the same USB place, and must
// get its own letter back, never the letter of another drive.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/linux/linux_host.h"

namespace trennic::platform::testing {
namespace {

using linuxhost::DriveEntry;

std::vector<DriveEntry> Disks(const std::vector<std::string>& names) {
    std::vector<DriveEntry> found;
    char letter = 'D';
    for (const auto& n : names) {
        DriveEntry e;
        e.letter = letter++;  // what the kernel-name order gave
        e.kernelName = n;
        e.devicePath = "/dev/" + n;
        found.push_back(e);
    }
    return found;
}

std::string Lettered(const std::vector<DriveEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += std::string(1, e.letter) + "=" + e.kernelName + " ";
    return text;
}

TEST(LinuxLetters, ADriveBackFromItsRebootKeepsItsLetter) {
    std::map<std::string, char> remembered;
    struct Step {
        const char* what;
        std::vector<std::string> names, places;
        const char* expected;
    };
    const Step steps[] = {
        {"first look: kernel-name order", {"sda", "sdb"}, {"port1#0", "port2#0"}, "D=sda E=sdb "},
        {"sda away on its reboot", {"sdb"}, {"port2#0"}, "E=sdb "},
        {"a new drive meanwhile", {"sdb", "sdc"}, {"port2#0", "port3#0"}, "E=sdb F=sdc "},
        {"back as sdd",
         {"sdb", "sdc", "sdd"},
         {"port2#0", "port3#0", "port1#0"},
         "E=sdb F=sdc D=sdd "},
        {"a place unknown", {"sdb", "sde"}, {"port2#0", ""}, "E=sdb G=sde "},
    };
    for (const auto& step : steps) {
        auto kept = linuxhost::KeepLetters(Disks(step.names), step.places, remembered);
        std::sort(kept.begin(), kept.end(), [](const DriveEntry& a, const DriveEntry& b) {
            return linuxhost::KernelNameLess(a.kernelName, b.kernelName);
        });
        EXPECT_EQ(Lettered(kept), step.expected) << step.what;
    }
}

TEST(LinuxLetters, ThePlaceLeavesOutTheScsiHostNumber) {
    TempDir dir;
    const fs::path usb = dir.path() / "devices/pci0000:00/0000:00:02.0/usb1/1-1/1-1.1/1-1.1:1.0";
    const auto lay = [&](const std::string& name, const std::string& host, int lun) {
        const fs::path unit = usb / ("host" + host) / ("target" + host + ":0:0") /
                              (host + ":0:0:" + std::to_string(lun));
        fs::create_directories(unit / "block" / name);
        fs::create_directories(dir.path() / "block");
        fs::create_directory_symlink(unit, unit / "block" / name / "device");
        fs::create_directory_symlink(unit / "block" / name, dir.path() / "block" / name);
    };
    lay("sda", "0", 0);
    lay("sdb", "0", 1);
    lay("sdc", "3", 0);  // the first LUN, after a reboot
    const auto a = linuxhost::UsbPlaceOf(dir.str(), "sda");
    EXPECT_EQ(a, linuxhost::UsbPlaceOf(dir.str(), "sdc"));
    EXPECT_NE(a, linuxhost::UsbPlaceOf(dir.str(), "sdb"));
    EXPECT_EQ(a, usb.string() + "#0");
    EXPECT_EQ(linuxhost::UsbPlaceOf(dir.str(), "sdz"), "");
}

}  // namespace
}  // namespace trennic::platform::testing
