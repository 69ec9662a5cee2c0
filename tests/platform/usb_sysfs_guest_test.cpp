// The sysfs USB reader on the tree a real kernel showed: a Debian kernel
// under QEMU with a qemu-xhci controller, a hub below another and two
// drives (tests/platform/data/guest-usb-sysfs.txt, made by the kernel
// suite's dump_usb_sysfs). The xHCI controller has two root hubs for the
// same ports; only the USB 2.0 one carries positions a drive can use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "platform/linux/usb_sysfs.h"

namespace trennic::platform::testing {
namespace {

// Lays the captured lines out under `root`.
void LayOut(const fs::path& root, const std::string& capture) {
    std::ifstream in(capture);
    ASSERT_TRUE(in) << capture;
    std::string line;
    std::vector<std::pair<fs::path, std::string>> links;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, path, rest;
        fields >> kind >> path;
        std::getline(fields >> std::ws, rest);
        if (kind == "D") fs::create_directories(root / path);
        if (kind == "F") WriteFile(root / path, rest + "\n");
        if (kind == "L") links.emplace_back(root / path, rest);
    }
    for (const auto& [link, target] : links) {
        // Driver links point out of the captured part: their target is made.
        const fs::path resolved =
            target.front() == '/' ? root / target.substr(5) : link.parent_path() / target;
        fs::create_directories(resolved);
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(target.front() == '/' ? resolved : fs::path(target), link);
    }
}

class GuestSysfs : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* source = std::getenv("TRENNIC_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        LayOut(dir_.path(), std::string(source) + "/tests/platform/data/guest-usb-sysfs.txt");
    }
    fs::path Usb() const { return dir_.path() / "devices/pci0000:00/0000:00:02.0"; }
    UsbTreeSnapshot Read() const { return linuxhost::ReadSysfsUsbTree(dir_.str(), "/dev"); }

    TempDir dir_;
};

TEST_F(GuestSysfs, TheCompanionRootHubTakesNoPositions) {
    ASSERT_TRUE(fs::exists(Usb() / "usb2/speed"));  // the kernel did show it
    const auto tree = Read();
    ASSERT_EQ(tree.controllers.size(), 1u);
    const UsbHub& root = *tree.controllers[0].rootHub;
    EXPECT_EQ(root.name, "usb1");
    ASSERT_EQ(root.ports.size(), 4u);
    ASSERT_EQ(root.ports[0].content, UsbPortContent::Hub);
    const UsbHub& outer = *root.ports[0].hub;
    EXPECT_EQ(outer.name, "1-1");
    ASSERT_EQ(outer.ports.size(), 8u);

    const UsbDevice& first = outer.ports[0].device;
    EXPECT_TRUE(first.hasSerialString);
    ASSERT_EQ(first.units.size(), 1u);
    EXPECT_EQ(first.units[0].kind, UsbUnitKind::Disk);
    EXPECT_TRUE(first.units[0].ready);
    EXPECT_EQ(first.units[0].interfacePaths, std::vector<std::string>{"/dev/sda"});

    ASSERT_EQ(outer.ports[1].content, UsbPortContent::Hub);
    const UsbHub& inner = *outer.ports[1].hub;
    EXPECT_EQ(inner.name, "1-1.2");
    ASSERT_EQ(inner.ports[2].content, UsbPortContent::Device);
    EXPECT_EQ(inner.ports[2].device.units.at(0).interfacePaths,
              std::vector<std::string>{"/dev/sdb"});
}

// A USB 3 hub shows twice: its USB 2.0 half on bus 1 and its SuperSpeed
// half on the companion bus. The half is made here the way the kernel
// lays it out (the QEMU hub is a USB 1.1 hub and has none).
TEST_F(GuestSysfs, SuperSpeedHubHalvesAreLeftOut) {
    const fs::path half = Usb() / "usb2/2-1";
    WriteFile(half / "bDeviceClass", "09\n");
    WriteFile(half / "maxchild", "4\n");
    WriteFile(half / "speed", "5000\n");
    fs::create_directory_symlink(half, dir_.path() / "bus/usb/devices/2-1");
    const auto tree = Read();
    ASSERT_EQ(tree.controllers.size(), 1u);
    EXPECT_EQ(tree.controllers[0].rootHub->name, "usb1");

    // A companion without `speed` (an older kernel) stays, as before.
    fs::remove(Usb() / "usb2/speed");
    const auto older = Read();
    ASSERT_EQ(older.controllers.size(), 2u);
    EXPECT_EQ(older.controllers[1].rootHub->ports.at(0).content, UsbPortContent::Hub);
}

}  // namespace
}  // namespace trennic::platform::testing
