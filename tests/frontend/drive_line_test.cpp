// The line that names the drive a command is about to erase: what it says,
// and which drives it asks to say it.
#include "frontend/drive_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace mendal {
namespace {

using trennic::testing::Drive;
using trennic::testing::TempHost;

// E: on port 1 and F: on port 3 of one root hub.
TempHost TwoDrivesOnAHub() {
    // The hub's device entries refer to the drives by name, "drive-E" and "drive-F", so they have
    // to fit the letters given to the drives below.
    trennic::sim::HostSpec host;
    host.usb = {{"hubs", {{{"name", "root"}, {"ports", 4}}}},
                {"devices",
                 {{{"hub", "root"}, {"port", 1}, {"drive", "drive-E"}},
                  {{"hub", "root"}, {"port", 3}, {"drive", "drive-F"}}}}};
    // The two drives differ in size, serial and port, so a fact taken from the wrong drive shows
    // up in the checks.
    auto e = Drive('E', 0x28060100, 2048000);
    e.serial = "SN-E-0042";
    auto f = Drive('F', 0x16031109, 131072);
    f.serial = "SN-F-0007";
    return TempHost({e, f}, host);
}

TEST(DriveLine, NamesSizeSerialAndPortOfTheDriveAsked) {
    TempHost host = TwoDrivesOnAHub();
    const DriveFacts f = ReadDriveFacts('F', DriveLook::AllDrives);
    EXPECT_EQ(f.letter, 'F');
    ASSERT_TRUE(f.sectors.has_value());
    EXPECT_EQ(*f.sectors, 131072u);
    EXPECT_EQ(f.serial, "SN-F-0007");
    ASSERT_TRUE(f.position.has_value());
    EXPECT_EQ(f.portNumber, 3u);
    EXPECT_EQ(f.hubIndex, 0u);
    // 131072 sectors of 512 bytes are 67108864 bytes, hence 64.0 MiB. The USB position is taken
    // from the facts, while hub and port are fixed by the host set up above.
    EXPECT_EQ(DriveLine(f), "F: (\\\\.\\F:) 64.0 MiB, serial SN-F-0007, USB position " +
                                std::to_string(*f.position) + " (hub 0 port 3)");
    // The device path leads to the same line as the bare letter does.
    EXPECT_EQ(DescribeDrive("\\\\.\\F:", DriveLook::AllDrives), DriveLine(f));
}

TEST(DriveLine, AScriptedLookSendsNothingToOtherDrives) {
    TempHost host = TwoDrivesOnAHub();
    // Drops what setting up the host may have recorded, so the trace read below covers the look
    // alone.
    host.ClearTrace();
    const DriveFacts e = ReadDriveFacts('E', DriveLook::ThisDriveOnly);
    ASSERT_TRUE(e.sectors.has_value());
    EXPECT_EQ(*e.sectors, 2048000u);
    EXPECT_TRUE(e.serial.empty());
    EXPECT_FALSE(e.position.has_value());
    const auto trace = host.Trace();
    // Without this, an empty trace would let the loop below pass without checking a single line.
    EXPECT_FALSE(trace.empty());
    for (const auto& line : trace) EXPECT_EQ(line.drive, "E:");
    // Serial and USB position were not read, and their parts of the line vanish along with their
    // separators. 2048000 sectors make exactly 1000.0 MiB, still below the step to GiB.
    EXPECT_EQ(DriveLine(e), "E: (\\\\.\\E:) 1000.0 MiB");
}

TEST(DriveLine, SaysWhatItCouldNotLearn) {
    struct Case {
        DriveFacts facts;
        std::string line;
    };
    DriveFacts bare;
    bare.letter = 'G';
    DriveFacts node = bare;
    // 7864320 sectors are 3.75 GiB, which the line rounds to 3.8.
    node.sectors = 7864320;
    node.node = "/dev/sdc";
    const Case cases[] = {
        {bare, "G: (\\\\.\\G:) size unknown"},
        {node, "G: (\\\\.\\G:) 3.8 GiB, /dev/sdc"},
    };
    for (const Case& c : cases) EXPECT_EQ(DriveLine(c.facts), c.line);
    // A drive that is not there has neither size nor serial.
    TempHost host = TwoDrivesOnAHub();
    // A single letter is enough to name a drive, and it is written out in full even when no such
    // drive exists.
    EXPECT_EQ(DescribeDrive("Q", DriveLook::AllDrives), "Q: (\\\\.\\Q:) size unknown");
    // Text that cannot be read as a drive comes back unchanged.
    EXPECT_EQ(DescribeDrive("not a drive", DriveLook::AllDrives), "not a drive");
}

}  // namespace
}  // namespace mendal
