/*
 * Tests opening, selecting and closing drives by letter and the queries on an open handle.
 * Trennic_OpenUSBDevice adds a node to the list of open devices, and a query uses the node of its
 * handle to load the process-wide current device before it sends commands; the tests therefore
 * look at the node list, channel::Current() and the trace. The TN_ functions keep no list but
 * write the same current device. Both follow the controller mask set by gSetControllerType.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "channel/current_device.h"
#include "device/open_devices.h"
#include "tests/device/device_fixture.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

using nlohmann::json;

class OpenClose : public DeviceHost {
  protected:
    static TN_HANDLE Open(char letter) {
        const std::string path = std::string("\\\\.\\") + letter + ":";
        return Trennic_OpenUSBDevice(path.c_str(), TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
    }
};

TEST_F(OpenClose, OpenFillsTheNode) {
    sim::DriveSpec d;
    d.chipId = 0x28060100;
    d.serial = "NODE-SERIAL";
    d.luns = {sim::LunSpec{0x1000, 'E'}, sim::LunSpec{0x1000, 'F'}};
    MakeHost({d});
    TN_HANDLE h = Open('F');
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    auto nodes = device::OpenDevices();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].handle, platform::FromApi(h));
    EXPECT_EQ(nodes[0].driveLetter, 'F');
    EXPECT_EQ(nodes[0].defaultReservedIndex, 1);
    // F is the second LUN of the drive, so its index is 1.
    EXPECT_EQ(nodes[0].lunIndex, 1);
    EXPECT_EQ(nodes[0].chipId, 0x28060100u);
    EXPECT_STREQ(reinterpret_cast<const char*>(nodes[0].serial.data()), "NODE-SERIAL");
    EXPECT_EQ(Trennic_CloseUSBDevice(h), 1);
    EXPECT_TRUE(device::OpenDevices().empty());
}

// The second open overwrites the current device, so selecting the first handle has to bring back
// its chip, its reserved index and its letter together. A command sent without that selection
// would go out with the values of the other drive.
TEST_F(OpenClose, SelectingTheFirstOfTwoLoadsItsState) {
    MakeHost({Drive('E', 0x16031109), Drive('F', 0x02010100)});
    TN_HANDLE first = Open('E');
    TN_HANDLE second = Open('F');
    ASSERT_NE(first, TN_INVALID_HANDLE_VALUE);
    ASSERT_NE(second, TN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(channel::Current().chipId, 0x02010100u);
    // A start value that is no real LUN, so the 0 checked below must have been written by the
    // selection.
    uint8_t lun = 0xEE;
    ASSERT_TRUE(device::SelectOpenDevice(platform::FromApi(first), &lun));
    EXPECT_EQ(channel::Current().chipId, 0x16031109u);
    EXPECT_EQ(channel::Current().defaultReservedIndex, 16);
    EXPECT_EQ(channel::Current().driveLetter, 'E');
    EXPECT_EQ(lun, 0);
    Trennic_CloseUSBDevice(first);
    Trennic_CloseUSBDevice(second);
}

TEST_F(OpenClose, UnknownHandleGivesSixAndChangesNothing) {
    MakeHost({Drive('E', 0x28060100)});
    TN_HANDLE h = Open('E');
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    // A copy, not a reference, because a reference would follow the very changes this test looks
    // for.
    const channel::CurrentDevice before = channel::Current();
    // Removes the commands of the open, so that an empty trace at the end means the refused calls
    // sent nothing.
    ClearTrace();
    TN_HANDLE never = platform::ToApi(0x7777);
    int readOnly = 42;
    char letter = 'Q';
    EXPECT_EQ(Trennic_GetReadOnly(never, &readOnly), 6u);
    EXPECT_EQ(readOnly, 42);
    // This function has no separate status, so the 6 comes back where a size would be.
    EXPECT_EQ(Trennic_GetMemoryCapacity(never), 6u);
    EXPECT_EQ(Trennic_GetLUNDriveLetter(never, 0, &letter), 6u);
    EXPECT_EQ(letter, 'Q');
    uint8_t lun = 9;
    EXPECT_FALSE(device::SelectOpenDevice(0x7777, &lun));
    EXPECT_EQ(lun, 9);
    EXPECT_TRUE(Trace().empty());
    const auto& after = channel::Current();
    EXPECT_EQ(after.chipId, before.chipId);
    EXPECT_EQ(after.defaultReservedIndex, before.defaultReservedIndex);
    EXPECT_EQ(after.driveLetter, before.driveLetter);
    EXPECT_EQ(after.flashLevelFlag, before.flashLevelFlag);
    Trennic_CloseUSBDevice(h);
}

// Each chip needs its own bit in the mask. 0xFD is 0xFF without 0x02 and refuses 0x16030801; 0xFB
// lacks 0x04 and refuses 0x16031109. Either 0x08 or 0x10 admits 0x2806, and 0x01 admits both
// 0x0201 and 0x0502. 0x16030100 is refused even with all bits set. Accepted 0x1603 chips get
// reserved index 16, the others 1.
TEST_F(OpenClose, AcceptanceUnderTheMask) {
    MakeHost({Drive('E', 0x16030801), Drive('F', 0x16031109), Drive('G', 0x28060100),
              Drive('H', 0x02010100), Drive('I', 0x05020100), Drive('J', 0x16030100)});
    struct Case {
        char letter;
        uint8_t mask;
        bool accepted;
        uint8_t index;
    } cases[] = {
        {'E', 0xFF, true, 16}, {'E', 0xFD, false, 0}, {'F', 0x04, true, 16}, {'F', 0xFB, false, 0},
        {'G', 0x08, true, 1},  {'G', 0x10, true, 1},  {'G', 0x07, false, 0}, {'H', 0x01, true, 1},
        {'H', 0x02, false, 0}, {'I', 0x01, true, 1},  {'J', 0xFF, false, 0},
    };
    for (const auto& c : cases) {
        gSetControllerType(c.mask);
        TN_HANDLE h = Open(c.letter);
        EXPECT_EQ(h != TN_INVALID_HANDLE_VALUE, c.accepted) << c.letter << " mask " << int(c.mask);
        if (h != TN_INVALID_HANDLE_VALUE) {
            // The last node is the one just opened, since each round closes its handle. The index
            // in refused rows is not checked.
            EXPECT_EQ(device::OpenDevices().back().defaultReservedIndex, c.index);
            Trennic_CloseUSBDevice(h);
        }
    }
    EXPECT_TRUE(device::OpenDevices().empty());
}

TEST_F(OpenClose, RefusedChipHandleIsClosed) {
    MakeHost({Drive('E', 0x02010100)});
    // 0x0201 needs bit 0x01, so this mask refuses it. The single trace line shows that the refusal
    // comes right after the chip ID, before the geometry and serial are read.
    gSetControllerType(0x02);
    ClearTrace();
    EXPECT_EQ(Open('E'), TN_INVALID_HANDLE_VALUE);
    const auto lines = Trace();
    ASSERT_EQ(lines.size(), 1u);  // the chip ID only
    EXPECT_EQ(lines[0].cdb.substr(0, 2), "ca");
    EXPECT_TRUE(device::OpenDevices().empty());
}

TEST_F(OpenClose, CapacityAndReadOnlyPerFamily) {
    MakeHost({Drive('E', 0x16030801, json{{"readOnly", true}}, 0x3000),
              Drive('F', 0x16031109, json::object(), 0x4000),
              Drive('G', 0x02010100, json{{"memoryCapacity", 0x123456}}),
              Drive('H', 0x28060100, json{{"readOnly", true}}, 0x5000)});
    // Without memoryCapacity in the description the size is that of the LUN. G sets it and reports
    // 0x123456, although its LUN has the default 0x10000 sectors.
    struct Case {
        char letter;
        uint32_t capacity;
        int readOnly;
    } cases[] = {{'E', 0x3000, 1}, {'F', 0x4000, 0}, {'G', 0x123456, 0}, {'H', 0x5000, 1}};
    for (const auto& c : cases) {
        TN_HANDLE h = Open(c.letter);
        ASSERT_NE(h, TN_INVALID_HANDLE_VALUE) << c.letter;
        EXPECT_EQ(Trennic_GetMemoryCapacity(h), c.capacity) << c.letter;
        int readOnly = -1;
        EXPECT_EQ(Trennic_GetReadOnly(h, &readOnly), 0u);
        EXPECT_EQ(readOnly, c.readOnly) << c.letter;
        Trennic_CloseUSBDevice(h);
    }
}

TEST_F(OpenClose, FailedCapacityReadGivesZero) {
    auto d = Drive('E', 0x02010100);
    MakeHost({d});
    TN_HANDLE h = Open('E');
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    auto state = OpenState("drive-E");
    // Added after the open, because opening sends 0xC0 commands too and would fail on it. The
    // capacity then comes back as 0, and the handle stays usable for the read-only query.
    state->MutableDescription().faults.push_back(sim::CommandFault{0xC0, std::nullopt, 1, true});
    ASSERT_TRUE(state->Save());
    EXPECT_EQ(Trennic_GetMemoryCapacity(h), 0u);
    int readOnly = -1;
    EXPECT_EQ(Trennic_GetReadOnly(h, &readOnly), 0u);
    EXPECT_EQ(readOnly, 0);
    Trennic_CloseUSBDevice(h);
}

// The handle's own LUN, not the controller's memory capacity; a failed
// read is a status, not a size.
TEST_F(OpenClose, LunCapacityOfTheHandle) {
    MakeHost({Drive('G', 0x02010100, json{{"memoryCapacity", 0x123456}}, 0x2000)});
    TN_HANDLE h = Open('G');
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    uint32_t sectors = 7;
    EXPECT_EQ(Trennic_GetLunCapacity(h, &sectors), 0u);
    EXPECT_EQ(sectors, 0x2000u);
    EXPECT_EQ(Trennic_GetMemoryCapacity(h), 0x123456u);
    // A null result pointer gives the capacity error, a handle that is not open gives
    // TN_ERR_NOT_OPEN.
    EXPECT_EQ(Trennic_GetLunCapacity(h, nullptr), uint32_t{TN_ERR_CAPACITY});
    EXPECT_EQ(Trennic_GetLunCapacity(TN_INVALID_HANDLE_VALUE, &sectors), uint32_t{TN_ERR_NOT_OPEN});
    auto state = OpenState("drive-G");
    // 0x25 is the SCSI READ CAPACITY command. When it fails, the output is set to 0, so the 0x2000
    // of the earlier call does not remain.
    state->MutableDescription().faults.push_back(sim::CommandFault{0x25, std::nullopt, 1, true});
    ASSERT_TRUE(state->Save());
    EXPECT_EQ(Trennic_GetLunCapacity(h, &sectors), uint32_t{TN_ERR_CAPACITY});
    EXPECT_EQ(sectors, 0u);
    Trennic_CloseUSBDevice(h);
}

TEST_F(OpenClose, FlashLevelFlagFromTheGeometryBlock) {
    // byte 21 less one must be at least 3, with the correction bit set
    struct Case {
        // Goes in as the fourth geometry value. 4 less one is 3 and passes, 3 gives 2 and fails,
        // and 0 passes because the subtraction wraps around to a large number.
        uint8_t g21;
        bool correction;
        uint8_t flag;
    } cases[] = {{4, true, 1}, {3, true, 0}, {0, true, 1}, {5, false, 0}};
    std::vector<sim::DriveSpec> drives;
    char letter = 'E';
    for (const auto& c : cases) {
        drives.push_back(Drive(letter++, 0x28060100,
                               json{{"geometry", json::array({0, 0, 0, c.g21, 2})},
                                    {"geometryCorrection", c.correction}}));
    }
    MakeHost(drives);
    // Starts again at E so that each case meets the drive built from it.
    letter = 'E';
    for (const auto& c : cases) {
        TN_HANDLE h = Open(letter);
        ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
        EXPECT_EQ(channel::Current().flashLevelFlag, c.flag) << letter;
        Trennic_CloseUSBDevice(h);
        ++letter;
    }
}

TEST_F(OpenClose, CloseOfAnUnlistedHandleStillClosesIt) {
    MakeHost({Drive('E', 0x16030801)});
    // The older open adds no node, which makes this handle unknown to the list that
    // Trennic_CloseUSBDevice looks in.
    TN_HANDLE h = TN_OpenUSBDevice('E');
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Trennic_CloseUSBDevice(h), 1);
    EXPECT_EQ(TN_CloseUSBDevice(h), 0);  // already closed
    // Closing the invalid handle counts as success in both families, unlike closing a real handle
    // twice.
    EXPECT_EQ(TN_CloseUSBDevice(TN_INVALID_HANDLE_VALUE), 1);
    EXPECT_EQ(Trennic_CloseUSBDevice(TN_INVALID_HANDLE_VALUE), 1);
}

TEST_F(OpenClose, OlderFamily) {
    MakeHost({Drive('D', 0x02010100), Drive('E', 0x16031109), Drive('F', 0x05020100),
              Drive('G', 0x12345678), Drive('Z', 0x28060100)});
    char letters[24] = {};
    // Letters come in alphabetical order. G is left out because its chip ID belongs to no known
    // family.
    EXPECT_EQ(TN_GetDiskList(letters), 0u);
    EXPECT_STREQ(letters, "DEFZ");
    EXPECT_EQ(channel::Current().chipId, 0x28060100u);  // the last drive that opened

    gSetControllerType(0x01);
    // Wipes the earlier DEFZ, so the comparison does not depend on the call ending its text
    // itself; D and F written over it would otherwise read DFFZ.
    std::memset(letters, 0, sizeof letters);
    TN_GetDiskList(letters);
    EXPECT_STREQ(letters, "DF");

    gSetControllerType(0xFB);
    // The mask lacks bit 0x04, so E is refused, yet its chip ID has already been stored in the
    // current device and stays there.
    EXPECT_EQ(TN_OpenUSBDevice('E'), TN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(channel::Current().chipId, 0x16031109u);

    // Lets E's chip in again; with the mask above this open would be refused too.
    gSetControllerType(0xFF);
    TN_HANDLE h = TN_OpenUSBDevice2("\\\\.\\E:");
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(channel::Current().defaultReservedIndex, 16);
    EXPECT_TRUE(device::OpenDevices().empty());  // the older family keeps no list
    EXPECT_EQ(TN_CloseUSBDevice(h), 1);
    EXPECT_EQ(TN_OpenUSBDevice('Q'), TN_INVALID_HANDLE_VALUE);
}

TEST_F(OpenClose, LunDriveLetter) {
    sim::DriveSpec multi;
    multi.chipId = 0x16031109;
    multi.serial = "MULTI-1109";
    multi.luns = {sim::LunSpec{0x1000, 'G'}, sim::LunSpec{0x1000, 'E'}};
    auto other = Drive('F', 0x16031109);
    other.serial = "MULTI-1109-OTHER";  // begins with the first one's serial: a later letter
    auto single = Drive('H', 0x16030801);
    auto plain = Drive('I', 0x02010100);
    MakeHost({multi, other, single, plain});
    TN_HANDLE h = Open('G');
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    struct Case {
        uint32_t lun;
        uint32_t status;
        // The search goes through the letters in order and compares only as many characters as the
        // handle's own serial has. For LUN 0 it meets F, whose serial begins with MULTI-1109,
        // before G. LUN 1 is E. For a LUN not found the status is 12 and the handle's own letter
        // is written. 256 must not be cut to a byte, or it would be taken for LUN 0.
        char letter;
    } cases[] = {{0, 0, 'F'}, {1, 0, 'E'}, {2, 12, 'G'}, {256, 12, 'G'}};
    for (const auto& c : cases) {
        char letter = 0;
        EXPECT_EQ(Trennic_GetLUNDriveLetter(h, c.lun, &letter), c.status) << c.lun;
        EXPECT_EQ(letter, c.letter) << c.lun;
    }
    TN_HANDLE s = Open('H');
    char letter = 0;
    // These two chips answer with the handle's own letter whatever LUN is asked for, here 5 and
    // then 1.
    EXPECT_EQ(Trennic_GetLUNDriveLetter(s, 5, &letter), 0u);
    EXPECT_EQ(letter, 'H');
    TN_HANDLE p = Open('I');
    EXPECT_EQ(Trennic_GetLUNDriveLetter(p, 1, &letter), 0u);
    EXPECT_EQ(letter, 'I');
    Trennic_CloseUSBDevice(h);
    Trennic_CloseUSBDevice(s);
    Trennic_CloseUSBDevice(p);
}

TEST_F(OpenClose, LunDriveLetterWithBlankSerialTakesTheFirstLunMatch) {
    sim::DriveSpec blank;
    blank.chipId = 0x28060100;
    blank.device = json{{"blankSerial", true}};
    // With no serial to tell controllers apart, only the LUN number decides. In letter order the
    // LUNs are E 0, F 1, G 1 and H 0, so both answers come from the other drive.
    blank.luns = {sim::LunSpec{0x1000, 'H'}, sim::LunSpec{0x1000, 'G'}};
    sim::DriveSpec other;
    other.chipId = 0x28060100;
    other.luns = {sim::LunSpec{0x1000, 'E'}, sim::LunSpec{0x1000, 'F'}};
    MakeHost({blank, other});
    TN_HANDLE h = Open('H');
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    char letter = 0;
    EXPECT_EQ(Trennic_GetLUNDriveLetter(h, 1, &letter), 0u);
    EXPECT_EQ(letter, 'F');  // another controller's LUN 1 comes first in letter order
    EXPECT_EQ(Trennic_GetLUNDriveLetter(h, 0, &letter), 0u);
    EXPECT_EQ(letter, 'E');
    Trennic_CloseUSBDevice(h);
}

TEST_F(OpenClose, LockRunsWithoutTheNamedMutexBeforeItIsCreated) {
    MakeHost({Drive('E', 0x16030801)});
    {
        // Before CreateKitLock the object can be made but holds nothing. The inner scope ends it
        // before the mutex exists.
        device::KitLock lock;
        EXPECT_FALSE(lock.Held());
    }
    device::CreateKitLock();
    device::KitLock lock;
    EXPECT_TRUE(lock.Held());
    device::KitLock nested;  // recursive for its owner
    EXPECT_TRUE(nested.Held());
}

}  // namespace
}  // namespace trennic::testing
