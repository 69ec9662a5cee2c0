/*
 * Tests how drives are found and opened through ASPI on a simulated Windows 98 or Me host. A
 * letter starts from a class device entry, whose Driver and HardwareID lead to a SCSI enum key in
 * the registry; the name of that key gives a serial and, on Me, the LUN, and these decide which
 * adapter is addressed. The fixture tests call Make before anything else, and some hand it their
 * own class entries or registry to see where that chain stops.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "channel/channel.h"
#include "channel/current_device.h"
#include "device/open_devices.h"
#include "device/scan.h"
#include "tests/device/device_fixture.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

using nlohmann::json;

// One class device entry as the scan meets it. The driver value ties it to a registry subkey with
// the same Driver, so the two must agree for the letter to be bound.
json Device(const char* letter, const char* lun, const char* driver, const char* hardwareId) {
    return json{{"description", "USB flash disk"},
                {"hardwareKey",
                 {{"CurrentDriveLetterAssignment", letter},
                  {"SCSITargetID", "0"},
                  {"SCSILUN", lun},
                  {"Driver", driver},
                  {"HardwareID", hardwareId}}}};
}

// Three controllers behind four ASPI adapters: a two-LUN 0x2806 on E: and F:,
// a 0x0201 on G: and a 0x1109 whose medium shows as the CD-ROM H:.
class Aspi : public DeviceHost {
  protected:
    // Null picks the default entries or registry. An empty array or object is not null and is used
    // as it stands. The function returns void because the ASSERT macros in it need that.
    void Make(bool windowsMe, json disks = nullptr, json registry = nullptr) {
        sim::DriveSpec multi;
        multi.name = "multi";
        multi.chipId = 0x28060100;
        multi.serial = "ASPI2806";
        multi.luns = {sim::LunSpec{0x8000, 'E'},
                      sim::LunSpec{0x4000, 'F', sim::LetterType::Removable, 0x80}};
        auto plain = Drive('G', 0x02010100);
        plain.name = "plain";
        plain.serial = "ASPI0201";
        auto cd = Drive('H', 0x16031109);
        cd.name = "cd";
        cd.serial = "ASPI1109";
        cd.luns[0].type = sim::LetterType::CdRom;

        sim::HostSpec host;
        // Version 4.90 is Windows Me and 4.10 is Windows 98; the key names below must follow the
        // same choice.
        host.version = sim::VersionSpec{1, 4, windowsMe ? 90u : 10u, 1998};
        host.aspi.present = true;
        // The position in this list is the host adapter number the tests expect: G is 0, E is 1, F
        // is 2 and H is 3.
        host.aspi.adapters = {{"plain", 0, 0}, {"multi", 0, 0}, {"multi", 1, 0}, {"cd", 0, 0}};
        // On Me the key name ends in the LUN, so E and F can share the prefix 7. Windows 98 names
        // carry no LUN, and since both LUNs have one serial, F needs the prefix 8 to keep its key
        // apart from E's.
        const char* e = windowsMe ? "7&ASPI2806&0" : "7&ASPI2806";
        const char* f = windowsMe ? "7&ASPI2806&1" : "8&ASPI2806";
        const char* g = windowsMe ? "3&ASPI0201&0" : "3&ASPI0201";
        const char* h = windowsMe ? "2&ASPI1109&0" : "2&ASPI1109";
        if (disks.is_null()) {
            disks = json::array(
                {json{{"hardwareKey", {{"CurrentDriveLetterAssignment", "Z"}}}},  // no description
                 json{{"description", "no letter"}, {"hardwareKey", json::object()}},
                 Device("E", "0", "DiskDrive\\0001", "VELMORA_FLASH,GenDisk"),
                 Device("F", "1", "DiskDrive\\0002", "VELMORA_FLASH"),
                 Device("G", "0", "DiskDrive\\0003", "VELMORA_OTHER")});
        }
        host.classDevices[device::kDiskClass] = disks;
        host.classDevices[device::kCdRomClass] =
            json::array({Device("H", "0", "CDROM\\0001", "VELMORA_CD")});
        if (registry.is_null()) {
            registry = json::object();
            registry["Enum\\SCSI\\VELMORA_FLASH"] = {{"subkeys", json::array({e, f})}};
            registry[std::string("Enum\\SCSI\\VELMORA_FLASH\\") + e] = {
                {"values", {{"Driver", "DiskDrive\\0001"}}}};
            registry[std::string("Enum\\SCSI\\VELMORA_FLASH\\") + f] = {
                {"values", {{"Driver", "DiskDrive\\0002"}}}};
            registry[std::string("Enum\\SCSI\\VELMORA_OTHER\\") + g] = {
                {"values", {{"Driver", "DiskDrive\\0003"}}}};
            registry[std::string("Enum\\SCSI\\VELMORA_CD\\") + h] = {
                {"values", {{"Driver", "CDROM\\0001"}}}};
        }
        host.registry = registry;
        MakeHost({multi, plain, cd}, host);
        ASSERT_EQ(LoadWin98(), 1);
        // The scans and opens below depend on this mode; OtherModesFindNothing switches it off and
        // gets no drive.
        ASSERT_EQ(channel::ChannelMode(), channel::Mode::Aspi);
    }

    // Packs each found entry into letter, LUN, drive kind and serial, so E03:ASPI2806 is E with
    // LUN 0 and kind 3. Index 4 is the letter in a path such as \\.\E: and the order of the text
    // is the order of the scan.
    std::string Letters(uint32_t* count = nullptr) {
        // Twenty entries are enough for two passes of at most ten each.
        std::vector<DiskList> list(20);
        const uint32_t n = Trennic_ScanDiskInfo(list.data(), nullptr);
        if (count) *count = n;
        std::string out;
        for (uint32_t i = 0; i < n; ++i) {
            out += list[i].DevicePath[4];
            out += std::to_string(list[i].LunIndex);
            out += std::to_string(list[i].DriveKind);
            out += ":";
            out += reinterpret_cast<const char*>(list[i].SerialNumber);
            out += " ";
        }
        return out;
    }
};

TEST_F(Aspi, Windows98ScanBothClasses) {
    Make(false);
    EXPECT_EQ(Letters(), "E03:ASPI2806 F12:ASPI2806 G03:ASPI0201 H03:ASPI1109 ");
}

TEST_F(Aspi, WindowsMeScanBothClasses) {
    Make(true);
    EXPECT_EQ(Letters(), "E03:ASPI2806 F12:ASPI2806 G03:ASPI0201 H03:ASPI1109 ");
}

TEST_F(Aspi, BindingSetsTheAdapterAddress) {
    Make(true);
    struct Case {
        char letter;
        uint8_t adapter;
        uint32_t chip;
    } cases[] = {
        {'E', 1, 0x28060100}, {'F', 2, 0x28060100}, {'G', 0, 0x02010100}, {'H', 3, 0x16031109}};
    for (const auto& c : cases) {
        // The result is 1 for each letter here, however many were opened before; the running
        // numbers come from Trennic_OpenUSBDevice.
        EXPECT_EQ(device::OpenDriveByLetter(c.letter), 1) << c.letter;
        EXPECT_EQ(channel::Current().aspi.hostAdapter, c.adapter) << c.letter;
        EXPECT_EQ(channel::Current().chipId, c.chip) << c.letter;
    }
    EXPECT_EQ(device::OpenDriveByLetter('e'), platform::kInvalidHandle);  // case matters
    EXPECT_EQ(device::OpenDriveByLetter('K'), platform::kInvalidHandle);
}

TEST_F(Aspi, PseudoHandlesCountUp) {
    Make(false);
    TN_HANDLE a = Trennic_OpenUSBDevice("\\\\.\\E:", 3);
    TN_HANDLE b = Trennic_OpenUSBDevice("\\\\.\\G:", 3);
    TN_HANDLE c = Trennic_OpenUSBDevice("\\\\.\\F:", 3);
    EXPECT_EQ(platform::FromApi(a), 1);
    EXPECT_EQ(platform::FromApi(b), 2);
    EXPECT_EQ(platform::FromApi(c), 3);
    EXPECT_EQ(Trennic_OpenUSBDevice("\\\\.\\K:", 3), TN_INVALID_HANDLE_VALUE);
    // Selection restores each device's address; its own letter for its LUN.
    char letter = 0;
    // The handle belongs to F, which is LUN 1, but the question is about LUN 0 of the same
    // controller, so the answer is E.
    EXPECT_EQ(Trennic_GetLUNDriveLetter(c, 0, &letter), 0u);
    EXPECT_EQ(letter, 'E');
    int readOnly = -1;
    EXPECT_EQ(Trennic_GetReadOnly(c, &readOnly), 0u);
    EXPECT_EQ(readOnly, 1);
    // Queries on c and then on a move the current adapter from 2 to 1, which shows that each call
    // loads the address of its own handle first.
    EXPECT_EQ(channel::Current().aspi.hostAdapter, 2);
    EXPECT_EQ(Trennic_GetReadOnly(a, &readOnly), 0u);
    EXPECT_EQ(readOnly, 0);
    EXPECT_EQ(channel::Current().aspi.hostAdapter, 1);
    // This leaves the nodes 1 and 3, so the next handle is 4 and the freed 2 is not used again.
    EXPECT_EQ(Trennic_CloseUSBDevice(b), 1);
    TN_HANDLE d = Trennic_OpenUSBDevice("\\\\.\\H:", 3);
    EXPECT_EQ(platform::FromApi(d), 4);  // one above the last node
}

TEST_F(Aspi, FailingDescriptionEndsThePass) {
    json disks = json::array(
        {Device("E", "0", "DiskDrive\\0001", "VELMORA_FLASH"), json{{"descriptionFails", true}}});
    Make(false, disks);
    uint32_t n = 99;
    // E came before the failing entry and is dropped with it, while the CD-ROM class is a pass of
    // its own and still yields H.
    EXPECT_EQ(Letters(&n), "H03:ASPI1109 ");  // the disk pass counts 0
}

// The result tells whether the search could be made, and the path whether a subkey had the wanted
// Driver: DiskDrive\9999 gives true with an empty path. Only the part of HardwareID before the
// comma names the key. A missing value, an unknown key or a Driver of 260 characters gives false.
TEST_F(Aspi, ScsiEnumKeyWalk) {
    Make(false);
    struct Case {
        std::map<std::string, std::string> key;
        bool found;
        std::string path;
    } cases[] = {
        {{{"Driver", "DiskDrive\\0002"}, {"HardwareID", "VELMORA_FLASH,Other"}},
         true,
         "Enum\\SCSI\\VELMORA_FLASH\\8&ASPI2806"},
        {{{"Driver", "DiskDrive\\9999"}, {"HardwareID", "VELMORA_FLASH"}}, true, ""},
        {{{"Driver", "DiskDrive\\0002"}, {"HardwareID", "NO_SUCH_KEY"}}, false, ""},
        {{{"HardwareID", "VELMORA_FLASH"}}, false, ""},
        {{{"Driver", "DiskDrive\\0002"}}, false, ""},
        {{{"Driver", std::string(260, 'x')}, {"HardwareID", "VELMORA_FLASH"}}, false, ""},
    };
    for (const auto& c : cases) {
        char path[device::kRegistryPathBytes] = {};
        EXPECT_EQ(device::FindScsiEnumKey(c.key, path), c.found) << c.path;
        EXPECT_EQ(std::string(path), c.path);
    }
}

// E's entry names DiskDrive\0001 but the only key under its hardware ID holds DiskDrive\0777, so
// no path is found and the open fails.
TEST_F(Aspi, UnmatchedDriverLeavesTheLetterUnbound) {
    json registry = json::object();
    registry["Enum\\SCSI\\VELMORA_FLASH\\7&ASPI2806"] = {
        {"values", {{"Driver", "DiskDrive\\0777"}}}};
    Make(false, nullptr, registry);
    EXPECT_EQ(device::OpenDriveByLetter('E'), platform::kInvalidHandle);
}

// The identifier follows the first ampersand of the last path element and is cut to 25 characters.
// Without the Me flag the LUN stays the 7 passed in; with it the LUN comes from after the last
// ampersand and is 0 when no digit stands there. An empty identifier is refused only in the form
// 5&&1.
TEST(InstancePath, IdentifierRules) {
    struct Case {
        const char* path;
        bool me;
        bool usable;
        std::string id;
        uint8_t lun;
    } cases[] = {
        {"Enum\\SCSI\\X\\5&SERIAL1", false, true, "SERIAL1", 7},
        {"Enum\\SCSI\\X\\5&ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", false, true,
         "ABCDEFGHIJKLMNOPQRSTUVWXY", 7},
        {"Enum\\SCSI\\X\\NOAMP", false, true, "", 7},
        {"Enum\\SCSI\\X\\5&SERIAL1&2", true, true, "SERIAL1", 2},
        {"Enum\\SCSI\\X\\5&SERIAL1&x", true, true, "SERIAL1", 0},
        {"Enum\\SCSI\\X\\5&SERIAL1&", true, true, "SERIAL1", 0},
        {"Enum\\SCSI\\X\\5&&1", true, false, "", 1},
        {"Enum\\SCSI\\X\\SERIAL1&3", true, true, "", 3},
        {"Enum\\SCSI\\X\\NOAMP", true, true, "", 0},
        {"Enum\\SCSI\\X\\5&ABCDEFGHIJKLMNOPQRSTUVWXYZ0123&1", true, true,
         "ABCDEFGHIJKLMNOPQRSTUVWXY", 1},
        {"", true, true, "", 0},
    };
    for (const auto& c : cases) {
        device::InstanceId id;
        EXPECT_EQ(device::ParseInstancePath(c.path, c.me, 7, id), c.usable) << c.path;
        // Output is compared for usable paths alone, so the identifier and LUN in the refused row
        // are not checked.
        if (!c.usable) continue;
        EXPECT_EQ(std::string(id.identifier), c.id) << c.path;
        EXPECT_EQ(id.wantedLun, c.lun) << c.path;
    }
}

TEST_F(Aspi, LongWindows98IdentifierComparesItsFirst25) {
    const std::string serial = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // all 25 bytes of the field
    json registry = json::object();
    registry["Enum\\SCSI\\VELMORA_OTHER\\3&" + serial + "EXTRA"] = {
        {"values", {{"Driver", "DiskDrive\\0003"}}}};
    Make(false, json::array({Device("G", "0", "DiskDrive\\0003", "VELMORA_OTHER")}), registry);
    {
        auto state = OpenState("plain");
        // Puts the serial at byte 18 of reserved sector 1. The key name goes on with EXTRA, so the
        // two match only because the identifier is cut to 25 characters. Save has to come before
        // the open, which reads the stored drive.
        std::memcpy(state->ReservedSector(1).data() + 18, serial.data(), 25);
        ASSERT_TRUE(state->Save());
    }
    EXPECT_EQ(device::OpenDriveByLetter('G'), 1);
}

TEST_F(Aspi, EachPassHoldsAtMostTenEntries) {
    json disks = json::array();
    for (int i = 0; i < 12; ++i) {
        // The same letter twelve times over: repeated entries are not merged, so they fill all ten
        // places of the pass.
        disks.push_back(Device("E", "0", "DiskDrive\\0001", "VELMORA_FLASH"));
    }
    Make(false, disks);
    std::vector<DiskList> list(20);
    const uint32_t n = Trennic_ScanDiskInfo(list.data(), nullptr);
    ASSERT_EQ(n, 11u);  // ten of the disk class, then the CD-ROM
    EXPECT_EQ(list[9].DevicePath[4], 'E');
    EXPECT_EQ(list[10].DevicePath[4], 'H');
}

TEST_F(Aspi, OtherModesFindNothing) {
    Make(false);
    // Has to come after Make, which sets the mode to Aspi.
    channel::SetChannelMode(channel::Mode::None);
    std::vector<DiskList> list(20);
    uint32_t result = 55;
    EXPECT_EQ(Trennic_ScanDiskInfo(list.data(), &result), 0u);
    EXPECT_EQ(result, 55u);  // nothing written
    EXPECT_EQ(device::OpenDriveByLetter('E'), platform::kInvalidHandle);
    EXPECT_EQ(Trennic_OpenUSBDevice("\\\\.\\E:", 3), TN_INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace trennic::testing
