// Discovery against virtual drives: what the controller answers decides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/channel/virtual_host.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

using ::testing::ElementsAre;

class VirtualDiscoveryTest : public VirtualHostTest {};

// The search leaves no handle behind: it reports a path, and a caller that wants the drive opens
// it as a second step. The second half of the test follows that route through
// Trennic_OpenUsbHandle and Trennic_LockVolume.
TEST_F(VirtualDiscoveryTest, FindsTheFirstVirtualDriveAndLeavesItClosed) {
    sim::HostSpec setup;
    setup.extraLetters = {{'D', sim::LetterType::CdRom}};
    // Both chips are ones the search accepts, so finding E shows that the lower letter wins.
    MakeHost(setup, {VirtualDrive('E', 0x28060100), VirtualDrive('G', 0x16030801)});
    _SDeviceInfo_4RecoveryAndUdate info{};
    ASSERT_EQ(Trennic_GetDrvName(&info), 0u);
    EXPECT_STREQ(info.szDrvName, "\\\\.\\E:");
    EXPECT_EQ(uint32_t{info.dwChipVer}, 0x28060100u);
    EXPECT_EQ(info.bUBlkIndex, 1);
    EXPECT_EQ(info.hDevice, TN_INVALID_HANDLE_VALUE);
    // One chip query to E is the whole trace. The CD-ROM letter D received no command, and G was
    // not queried once E had matched.
    EXPECT_THAT(TraceLines(), ElementsAre("E: ca 00 00 00 00 00 00 00 00 00 in 512 ok"));

    // The path found opens, and its volume locks while nothing holds it.
    TN_HANDLE h = Trennic_OpenUsbHandle(info.hDevice, info.szDrvName);
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Trennic_LockVolume(h), 0u);
    platform::ActiveHost().CloseDevice(platform::FromApi(h));
}

// Both chips belong to family 0x1603, so the CD-ROM type alone makes the search pass over E and go
// on to F.
TEST_F(VirtualDiscoveryTest, SkipsAControllerOnACdRomLetter) {
    MakeHost(
        {}, {VirtualDrive('E', 0x16030801, sim::LetterType::CdRom), VirtualDrive('F', 0x16031109)});
    _SDeviceInfo_4RecoveryAndUdate info{};
    ASSERT_EQ(Trennic_GetDrvName(&info), 0u);
    EXPECT_STREQ(info.szDrvName, "\\\\.\\F:");
    EXPECT_EQ(info.bUBlkIndex, 16);
}

TEST_F(VirtualDiscoveryTest, NoSupportedControllerGives66) {
    MakeHost({}, {VirtualDrive('E', 0x02010100)});
    _SDeviceInfo_4RecoveryAndUdate info{};
    EXPECT_EQ(Trennic_GetDrvName(&info), TN_ERR_NO_DRIVE);
    // The chip version stays in the record although the search failed. Callers must go by the
    // status or the empty name, not by a nonzero dwChipVer.
    EXPECT_EQ(uint32_t{info.dwChipVer}, 0x02010100u);
    EXPECT_STREQ(info.szDrvName, "");
}

TEST_F(VirtualDiscoveryTest, HeldVolumeDoesNotLock) {
    auto drive = VirtualDrive('E', 0x28060100);
    // Set before MakeHost, which is given the finished description of the drive. Opening a held
    // volume still works; the lock is what fails.
    drive.luns[0].volumeHeld = true;
    MakeHost({}, {drive});
    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Trennic_LockVolume(h), TN_ERR_LOCK_VOLUME);
    platform::ActiveHost().CloseDevice(platform::FromApi(h));
}

}  // namespace
}  // namespace trennic::testing
