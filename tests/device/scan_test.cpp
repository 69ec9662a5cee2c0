/*
 * Runs the exported drive scan over simulated hosts and checks which drives it lists, in what
 * order, and how each entry is filled in. Most tests describe drives, install them with MakeHost,
 * scan through ScanAll and compare letters, kinds or serials. The family mask and the vendor and
 * product check are library settings that filter the result, so they are set before the scan. The
 * last two tests skip the scan and call the per-device functions directly, setting the current
 * chip id by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "channel/current_device.h"
#include "device/scan.h"
#include "tests/device/device_fixture.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

using nlohmann::json;

class Scan : public DeviceHost {
  protected:
    // The returned list keeps its 24 entries whatever was found, so callers may read just the
    // first *count of them. Passing null for the result shows that this output is optional.
    std::vector<DiskList> ScanAll(uint32_t* count) {
        std::vector<DiskList> list(24);
        *count = Trennic_ScanDiskInfo(list.data(), nullptr);
        return list;
    }
};

// The length is bounded by the 26-byte field, so a serial without a terminator cannot make the
// read run past it.
std::string Serial(const DiskList& e) {
    return std::string(reinterpret_cast<const char*>(e.SerialNumber),
                       strnlen(reinterpret_cast<const char*>(e.SerialNumber), 26));
}

TEST_F(Scan, ListsSupportedDrivesInLetterOrder) {
    auto a = Drive('E', 0x16030801);
    a.serial = "SERIAL-0801";
    auto b = Drive('G', 0x02010100, json{{"readOnly", true}});
    b.serial = "SERIAL-0201";
    auto c = Drive('F', 0x12345678);  // no known family
    MakeHost({a, b, c});
    // Starts at a nonzero value so that the zero expected below proves the scan wrote it.
    uint32_t result = 99;
    std::vector<DiskList> list(24);
    const uint32_t n = Trennic_ScanDiskInfo(list.data(), &result);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(list[0].DevicePath, "\\\\.\\E:");
    EXPECT_EQ(Serial(list[0]), "SERIAL-0801");
    EXPECT_EQ(list[0].DriveKind, 3);
    EXPECT_EQ(list[0].LunIndex, 0);
    EXPECT_STREQ(list[1].DevicePath, "\\\\.\\G:");
    EXPECT_EQ(Serial(list[1]), "SERIAL-0201");
    EXPECT_EQ(list[1].DriveKind, 2);
}

TEST_F(Scan, NoSupportedDriveGivesZero) {
    MakeHost({Drive('E', 0x12345678)});
    uint32_t result = 7;
    std::vector<DiskList> list(24);
    EXPECT_EQ(Trennic_ScanDiskInfo(list.data(), &result), 0u);
    EXPECT_EQ(result, 0u);
}

TEST_F(Scan, MultiLunControllerGivesOneEntryPerLetter) {
    sim::DriveSpec d;
    d.chipId = 0x28060100;
    d.serial = "MULTI";
    // The units are given as H, then F, but entries come out by letter. Entry 0 is therefore F
    // with LUN index 1, and entry 1 is H with index 0. Both carry the serial of the one
    // controller.
    d.luns = {sim::LunSpec{0x8000, 'H'},
              sim::LunSpec{0x4000, 'F', sim::LetterType::Removable, 0x80}};
    MakeHost({d});
    uint32_t n = 0;
    auto list = ScanAll(&n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(list[0].DevicePath[4], 'F');
    EXPECT_EQ(list[0].LunIndex, 1);
    EXPECT_EQ(list[0].DriveKind, 2);
    EXPECT_EQ(list[1].DevicePath[4], 'H');
    EXPECT_EQ(list[1].LunIndex, 0);
    EXPECT_EQ(list[1].DriveKind, 3);
    EXPECT_EQ(Serial(list[0]), "MULTI");
    EXPECT_EQ(Serial(list[1]), "MULTI");
}

TEST_F(Scan, DriveKindFromTheLunStatusByte) {
    // Bits 0x01 and 0x04 each give kind 4 and win over 0x80, which alone gives 2. For example,
    // 0x85 is 0x80 + 0x04 + 0x01 and yields 4. A status with none of these bits, such as 0x10,
    // yields 3.
    struct Case {
        uint8_t status;
        uint8_t kind;
    } cases[] = {{0x00, 3}, {0x80, 2}, {0x01, 4}, {0x04, 4}, {0x85, 4}, {0x10, 3}};
    std::vector<sim::DriveSpec> drives;
    char letter = 'E';
    for (const auto& c : cases) {
        // Letters rise in case order and the scan sorts by letter, so list[i] belongs to cases[i].
        auto d = Drive(letter++, 0x16031109);
        d.luns[0].statusByte = c.status;
        drives.push_back(d);
    }
    MakeHost(drives);
    uint32_t n = 0;
    auto list = ScanAll(&n);
    ASSERT_EQ(n, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(list[i].DriveKind, cases[i].kind) << "status " << int(cases[i].status);
    }
}

TEST_F(Scan, MaskLeavesOutDisabledFamilies) {
    MakeHost({Drive('E', 0x16030801), Drive('F', 0x16031109), Drive('G', 0x28060100),
              Drive('H', 0x02010100), Drive('I', 0x05020100)});
    // Bit 0x01 covers both H and I, while G is listed when either 0x08 or 0x10 is set. Bits
    // combine: 0x06 is 0x02 for E plus 0x04 for F.
    struct Case {
        uint8_t mask;
        std::string letters;
    } cases[] = {{0xFF, "EFGHI"}, {0x04, "F"}, {0x01, "HI"}, {0x02, "E"},
                 {0x08, "G"},     {0x10, "G"}, {0x20, ""},   {0x06, "EF"}};
    for (const auto& c : cases) {
        gSetControllerType(c.mask);
        uint32_t n = 0;
        auto list = ScanAll(&n);
        std::string letters;
        // In a path such as \\.\E: the characters 0 to 3 are the prefix, so index 4 is the letter.
        for (uint32_t i = 0; i < n; ++i) letters += list[i].DevicePath[4];
        EXPECT_EQ(letters, c.letters) << "mask " << int(c.mask);
    }
}

TEST_F(Scan, VidPidCheckFiltersDrives) {
    MakeHost({Drive('E', 0x16030801, json{{"vid", 0x1111}, {"pid", 0x2222}}),
              Drive('F', 0x16031109, json{{"vid", 0x1111}, {"pid", 0x3333}}),
              Drive('G', 0x28060100, json{{"vid", 0x4444}, {"pid", 0x2222}}),
              Drive('H', 0x02010100, json{{"vid", 0x1111}, {"pid", 0x2222}})});
    // A zero leaves that half unchecked, and two nonzero values must both match. With 0x1111 and
    // 0x2222, F drops out for its product id and G for its vendor id, leaving E and H.
    struct Case {
        uint16_t vid, pid;
        std::string letters;
    } cases[] = {{0, 0, "EFGH"},
                 {0x1111, 0, "EFH"},
                 {0, 0x2222, "EGH"},
                 {0x1111, 0x2222, "EH"},
                 {0x9999, 0, ""}};
    for (const auto& c : cases) {
        gSetCheckVidPid(c.vid, c.pid);
        uint32_t n = 0;
        auto list = ScanAll(&n);
        std::string letters;
        for (uint32_t i = 0; i < n; ++i) letters += list[i].DevicePath[4];
        EXPECT_EQ(letters, c.letters) << c.vid << "/" << c.pid;
    }
}

TEST_F(Scan, SerialFieldsPerFamily) {
    // Leading zeros in the stored serial must not reach the entry, where the text starts at the
    // first byte.
    auto a = Drive('E', 0x16030801, json{{"serialLeadingZeros", 3}});
    a.serial = "LEADING";
    auto b = Drive('F', 0x28060100, json{{"blankSerial", true}});
    auto c = Drive('G', 0x05020100);
    c.serial = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // all 25 bytes
    MakeHost({a, b, c});
    uint32_t n = 0;
    auto list = ScanAll(&n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(Serial(list[0]), "LEADING");
    EXPECT_EQ(Serial(list[1]), "");
    EXPECT_EQ(Serial(list[2]), "ABCDEFGHIJKLMNOPQRSTUVWXY");
    // The 25 characters fill indexes 0 to 24, and the last byte of the field has to remain as
    // terminator.
    EXPECT_EQ(list[2].SerialNumber[25], 0);
}

// The commands a pass-through scan sends each drive, from the trace.
TEST_F(Scan, CommandsPerDrive) {
    MakeHost({Drive('E', 0x16030801), Drive('F', 0x16031109), Drive('G', 0x28060100),
              Drive('H', 0x02010100), Drive('I', 0x12345678),
              Drive('J', 0x16031109, json{{"vid", 0x7777}})});
    // Turning on the vendor check makes the scan read the ids, so those reads appear in the trace.
    // J is the drive given a different vendor id.
    gSetCheckVidPid(0x5E4D, 0);
    ClearTrace();
    uint32_t n = 0;
    ScanAll(&n);
    EXPECT_EQ(n, 4u);
    std::map<std::string, std::vector<std::string>> sent;
    // Eleven characters hold the first four command bytes: eight hex digits and three spaces.
    // Order within a drive is kept, so the comparison below also fixes the sequence.
    for (const auto& line : Trace()) sent[line.drive].push_back(line.cdb.substr(0, 11));
    const std::map<std::string, std::vector<std::string>> expected = {
        {"E:", {"ca 00 00 00", "c0 00 01 50", "c0 00 01 80", "c0 00 01 00"}},
        {"F:", {"ca 00 00 00", "c0 00 01 80", "d8 02 00 00", "c0 00 01 00"}},
        {"G:", {"ca 00 00 00", "c0 00 00 80", "d8 02 00 00", "c0 00 01 30"}},
        {"H:", {"ca 00 00 00", "c0 00 00 50", "c0 00 00 50", "c0 00 40 00", "d4 00 00 00"}},
        {"I:", {"ca 00 00 00"}},
        {"J:", {"ca 00 00 00", "c0 00 01 80"}},
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(Scan, FailedStatusPageLeavesTheDriveOut) {
    auto d = Drive('E', 0x28060100);
    // This fails the d8 02 command that the scan sends to this chip. The drive is left out as a
    // whole, not listed with partial data, and the scan still goes on to F.
    d.faults.push_back(sim::CommandFault{0xD8, 0x02, 1, true});
    MakeHost({d, Drive('F', 0x16030801)});
    uint32_t n = 0;
    auto list = ScanAll(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0].DevicePath[4], 'F');
}

TEST_F(Scan, ReadDeviceSerialStatuses) {
    auto d = Drive('E', 0x28060100);
    d.serial = "S2806";
    d.faults.push_back(sim::CommandFault{0xC0, std::nullopt, 2, false});
    MakeHost({d});
    const auto h = platform::ActiveHost().OpenDevice("\\\\.\\E:", platform::kGenericRead, 3);
    ASSERT_NE(h, platform::kInvalidHandle);
    auto& current = channel::Current();
    uint8_t out[26] = {};
    current.chipId = 0x12340000;
    // The fault hits the second register read, so this call must return without sending one.
    // Otherwise the next call would already fail.
    EXPECT_EQ(device::ReadDeviceSerial(h, out), 3u);
    current.chipId = 0x28060100;
    EXPECT_EQ(device::ReadDeviceSerial(h, out), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "S2806");
    uint8_t untouched[26];
    // The pattern shows whether a failed read touches the caller's buffer; its first byte must
    // survive.
    std::memset(untouched, 0xEE, sizeof untouched);
    EXPECT_EQ(device::ReadDeviceSerial(h, untouched), 10u);  // second register read fails
    EXPECT_EQ(untouched[0], 0xEE);
    platform::ActiveHost().CloseDevice(h);
}

TEST_F(Scan, QueryLunIndexPerChip) {
    sim::DriveSpec d;
    d.chipId = 0x28060100;
    d.luns = {sim::LunSpec{0x1000, 'E'}, sim::LunSpec{0x1000, 'F'}};
    MakeHost({d});
    const auto h = platform::ActiveHost().OpenDevice("\\\\.\\F:", platform::kGenericRead, 3);
    auto& current = channel::Current();
    // The handle stays on F, the second unit, and just the current chip id changes, so the id
    // decides how the index is found. Some families report 0 even for this handle, and an
    // unsupported chip gives 0xFF.
    struct Case {
        uint32_t chip;
        uint8_t lun;
    } cases[] = {{0x16030801, 0}, {0x16031109, 1}, {0x28060100, 1},
                 {0x02010100, 0}, {0x05020100, 0}, {0x16030100, 0xFF}};
    for (const auto& c : cases) {
        current.chipId = c.chip;
        EXPECT_EQ(device::QueryLunIndex(h), c.lun) << std::hex << c.chip;
    }
    platform::ActiveHost().CloseDevice(h);
}

}  // namespace
}  // namespace trennic::testing
