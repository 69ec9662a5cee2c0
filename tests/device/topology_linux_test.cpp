// The topology match through the Linux host on a made-up sysfs tree, and
// the same shape on the virtual host: the same positions either way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/linux_host.h"
#include "platform/linux/usb_sysfs.h"
#include "topology_fixture.h"

namespace trennic::testing {
namespace {

// Adds a second way to set up the walk, so that one test can run it first on the Linux host and
// then on the virtual one. Both setups describe the same tree, and a change to one needs the same
// change in the other.
class TopologyLinux : public TopologySim {
  protected:
    // Lays out the fixture and installs a Linux host reading it. Device
    // paths point into the fixture, where nothing opens: no real disk is
    // ever reached.
    void InstallLinuxFixture() {
        // The fixture script is found through this variable. When it is not set, the assertion
        // ends the helper before any host is installed.
        const char* source = std::getenv("TRENNIC_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        sysfs_ = root_ + "/sysfs";
        const std::string command =
            std::string("sh '") + source + "/tools/make-sysfs-fixture.sh' '" + sysfs_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        platform::linuxhost::Options options;
        // All three locations point into the fixture, so the host reads neither the machine's own
        // device tree nor its mount table.
        options.sysfsRoot = sysfs_;
        options.devRoot = sysfs_ + "/dev";
        options.mountInfoPath = sysfs_ + "/mountinfo";
        auto counting =
            std::make_unique<CountingHost>(platform::linuxhost::MakeHost(std::move(options)));
        counting_ = counting.get();
        platform::InstallHost(std::move(counting));
        platform::SetTraceFile(tracePath_);
    }
    std::string Dev(const std::string& name) const { return sysfs_ + "/dev/" + name; }

    // The tree of tools/make-sysfs-fixture.sh, in the terms of the virtual host.
    void MakeFixtureShape() {
        auto drive = [](char letter, uint32_t luns, sim::LetterType first) {
            sim::DriveSpec d = Drive(letter, 0x28060100);
            d.luns[0].type = first;
            // Starts at 1 because Drive already supplied the first unit. The added units have no
            // drive letter.
            for (uint32_t i = 1; i < luns; ++i) d.luns.push_back(sim::LunSpec{0x8000, 0});
            return d;
        };
        const auto removable = sim::LetterType::Removable;
        json keyboard = Plug("h7", 5, "");
        keyboard["serialString"] = false;
        // S has no serial string and T has a second unit that is not ready. Both are plugged in,
        // yet neither appears among the positions expected below.
        json noSerial = Plug("root2", 1, "drive-S");
        noSerial["serialString"] = false;
        json offline = Plug("root2", 3, "drive-T");
        offline["notReady"] = {1};
        Make({drive('K', 1, removable), drive('L', 2, removable), drive('M', 1, removable),
              drive('P', 2, sim::LetterType::CdRom), drive('R', 1, removable),
              drive('S', 1, removable), drive('T', 2, removable)},
             json::array({Hub("root1", 4), Hub("h7", 7, "root1", 1), Hub("h4", 4, "h7", 7),
                          Hub("root2", 4)}),
             json::array({Plug("h7", 1, "drive-K"), Plug("h7", 3, "drive-L"), keyboard,
                          Plug("h4", 2, "drive-M"), Plug("h4", 4, "drive-P"),
                          Plug("root1", 2, "drive-R"), noSerial, offline}));
    }

    std::string sysfs_;
};

TEST_F(TopologyLinux, SysfsTreeReadsAsTheUsbStackWouldReport) {
    InstallLinuxFixture();
    const auto tree = platform::linuxhost::ReadSysfsUsbTree(sysfs_, sysfs_ + "/dev");
    ASSERT_EQ(tree.controllers.size(), 2u);
    const auto& usb1 = *tree.controllers[0].rootHub;
    EXPECT_EQ(usb1.name, "usb1");
    ASSERT_EQ(usb1.ports.size(), 4u);
    // Ports are stored from index 0, so ports[0] is port 1. In the same way ports[2] is port 3,
    // and ports[6] with ports[3] below it is port 4 of the hub on port 7.
    ASSERT_EQ(usb1.ports[0].content, platform::UsbPortContent::Hub);
    const auto& seven = *usb1.ports[0].hub;
    EXPECT_EQ(seven.name, "1-1");
    ASSERT_EQ(seven.ports.size(), 7u);

    const auto& twoDisks = seven.ports[2].device;
    EXPECT_TRUE(twoDisks.hasSerialString);
    ASSERT_EQ(twoDisks.units.size(), 2u);
    EXPECT_EQ(twoDisks.units[1].interfacePaths, std::vector<std::string>{Dev("sdd")});

    const auto& keyboard = seven.ports[4].device;
    EXPECT_EQ(seven.ports[4].content, platform::UsbPortContent::Device);
    EXPECT_FALSE(keyboard.hasSerialString);
    EXPECT_TRUE(keyboard.units.empty());

    const auto& cdrom = seven.ports[6].hub->ports[3].device;
    ASSERT_EQ(cdrom.units.size(), 2u);
    // The optical unit comes first and has an sr node instead of an sd one. It is the unit whose
    // path the walk reports for this device.
    EXPECT_EQ(cdrom.units[0].kind, platform::UsbUnitKind::CdRom);
    EXPECT_EQ(cdrom.units[0].interfacePaths, std::vector<std::string>{Dev("sr0")});

    const auto& usb2 = *tree.controllers[1].rootHub;
    EXPECT_FALSE(usb2.ports[0].device.hasSerialString);
    EXPECT_FALSE(usb2.ports[2].device.units[1].ready);
    EXPECT_EQ(usb2.ports[1].content, platform::UsbPortContent::Empty);
}

TEST_F(TopologyLinux, SameShapeSamePositionsOnEitherHost) {
    InstallLinuxFixture();
    // Nothing in the fixture opens: every drive found is reported as one
    // whose path did not open, and nothing is sent anywhere.
    const auto linux = Present(CallGetDiskList2());
    // The deepest hub is numbered first and takes 0 to 3, so its ports 2 and 4 are positions 1 and
    // 3. The disks on the seven-port hub follow as 4 and 5, and the one on the first root hub is
    // 6. The keyboard takes no number.
    EXPECT_EQ(
        linux,
        (std::map<int, std::string>{
            {1, Dev("sde")}, {3, Dev("sr0")}, {4, Dev("sdb")}, {5, Dev("sdc")}, {6, Dev("sdg")}}));
    std::vector<std::vector<int>> linuxNumbers;
    for (size_t h = 0; h < device::Topology().hubs.size(); ++h) {
        linuxNumbers.push_back(PortNumbers(h));
        for (const auto& port : device::Topology().hubs[h].ports) {
            EXPECT_NE(port.state, device::PortState::Found);
        }
    }
    EXPECT_TRUE(Trace().empty());
    // Handles are balanced even though no device path could be opened.
    EXPECT_EQ(counting_->StillOpen(), 0u);

    // The table has to be cleared as well as the host. Numbers stay while the hubs look unchanged,
    // so leftovers from the Linux walk could make the second half agree for the wrong reason.
    platform::ResetHost();
    device::ResetTopologyForTesting();
    MakeFixtureShape();
    const auto virtualHost = Present(CallGetDiskList2());
    // Just the positions are compared, because the paths are device nodes on one host and image
    // files on the other.
    std::set<int> linuxPositions, virtualPositions;
    for (const auto& [position, path] : linux) linuxPositions.insert(position);
    for (const auto& [position, path] : virtualHost) virtualPositions.insert(position);
    EXPECT_EQ(virtualPositions, linuxPositions);
    std::vector<std::vector<int>> virtualNumbers;
    for (size_t h = 0; h < device::Topology().hubs.size(); ++h) {
        virtualNumbers.push_back(PortNumbers(h));
    }
    // Compares the port numbers hub by hub, so both hosts must also list the hubs in the same
    // order and with the same port counts.
    EXPECT_EQ(virtualNumbers, linuxNumbers);
    EXPECT_EQ(virtualHost.at(3), Path("drive-P"));  // the CD-ROM unit's path
}

}  // namespace
}  // namespace trennic::testing
