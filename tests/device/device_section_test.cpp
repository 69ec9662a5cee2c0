// The drive description's "device" section: what the virtual controller
// takes from it, and what it refuses.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "sim/firmware.h"
#include "tests/device/device_fixture.h"

namespace trennic::testing {
namespace {

using nlohmann::json;

// Each row breaks one rule and expects the path of the offending field. An array of the wrong
// length is reported as device.geometry, a bad element with its index, as in device.geometry[4]. A
// spare block equal to the main block is refused under the spare's name.
TEST(DeviceSection, RefusalsNameFileAndField) {
    struct Case {
        json section;
        std::string field;
    } cases[] = {
        {json{{"bogus", 1}}, "device.bogus"},
        {json{{"vid", 0x10000}}, "device.vid"},
        {json{{"pid", -1}}, "device.pid"},
        {json{{"pid", "0xZZ"}}, "device.pid"},
        {json{{"readOnly", 1}}, "device.readOnly"},
        {json{{"serialLeadingZeros", 25}}, "device.serialLeadingZeros"},
        {json{{"geometry", json::array({1, 2, 3})}}, "device.geometry"},
        {json{{"geometry", json::array({1, 2, 3, 4, 17})}}, "device.geometry[4]"},
        {json{{"store", {{"blocks", 1}}}}, "device.store.blocks"},
        {json{{"store", {{"block", 5}, {"spare", 5}}}}, "device.store.spare"},
        {json{{"store", {{"badWrites", true}}}}, "device.store.badWrites"},
        {json::array(), "device"},
    };
    for (const auto& c : cases) {
        auto error = sim::ValidateDeviceSection(c.section, "drive.json");
        // Stops here when there is no error, since the next lines read through it.
        ASSERT_TRUE(error.has_value()) << c.section.dump();
        EXPECT_EQ(error->file, "drive.json");
        EXPECT_EQ(error->field, c.field) << c.section.dump();
    }
    // All fields are optional, so an empty object is valid, while the empty array in the table is
    // not.
    EXPECT_FALSE(sim::ValidateDeviceSection(json::object(), "drive.json"));
    // Numbers may be given as hexadecimal text or as plain numbers.
    EXPECT_FALSE(sim::ValidateDeviceSection(
        json{{"vid", "0x1234"},
             {"pid", 17},
             {"geometry", json::array({1, 0, 0, 2, 3})},
             {"store", {{"block", 0x300}, {"spare", 0x301}, {"prefill", false}}}},
        "drive.json"));
}

class DeviceSectionHost : public DeviceHost {};

TEST_F(DeviceSectionHost, AddDriveRefusesAnUnknownField) {
    auto made = sim::CreateHost(hostDir_, sim::HostSpec{});
    ASSERT_TRUE(made);
    // AddDrive applies the same check, so a mistyped key stops the drive from being made instead
    // of being ignored.
    auto added = sim::AddDrive(hostDir_, Drive('E', 0x28060100, json{{"vidd", 1}}));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error->field, "device.vidd");
}

TEST_F(DeviceSectionHost, FactoryRegisterBlocks) {
    sim::DriveSpec d;
    d.chipId = 0x28060100;
    d.serial = "REGS";
    d.luns = {sim::LunSpec{0x1000, 'E'}, sim::LunSpec{0x2000, 'F'}};
    d.device = json{
        {"vid", 0x1234}, {"pid", 0x5678}, {"needsFlashLevel", true}, {"extendedSecurity", true}};
    MakeHost({d});
    // A drive without a name goes by the letter of its first LUN.
    auto state = OpenState("drive-E");
    const auto& r = state->Registers();
    EXPECT_EQ(GetBe16(&r[0x0080 + 20]), 0x1234);
    EXPECT_EQ(GetBe16(&r[0x0080 + 22]), 0x5678);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[0x0130 + 2]), 4), "REGS");
    // The total over both LUNs, 0x1000 plus 0x2000, stored with the high byte first.
    EXPECT_EQ(GetBe32(&r[0x00A0 + 11]), 0x3000u);
    EXPECT_TRUE(r[0x4000 + 14] & 0x10);
    EXPECT_TRUE(r[0x0064] & 0x10);
    const auto& settings = state->ReservedSector(1);
    // 0x12 is 18, the same place where the ASPI test plants its long serial.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&settings[0x12]), 4), "REGS");
    EXPECT_EQ(GetBe32(&settings[65]), 0x1000u);  // LUN record 0, public size
    // LUN records are 13 bytes apart, so record 1 begins at byte 78.
    EXPECT_EQ(GetBe32(&settings[65 + 13]), 0x2000u);
}

}  // namespace
}  // namespace trennic::testing
