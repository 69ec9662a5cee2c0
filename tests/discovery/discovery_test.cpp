/*
 * Checks the drive search, the explicit open and the volume lock against a fake host whose drives
 * map each test fills before it calls the API. The search goes through the letters D to Z, opens
 * each volume, asks for its chip version, asks for the drive type once the chip is a supported
 * one, and stops at the first match. The fake logs opened paths, type queries and commands, so the
 * tests can check which calls were made, in what order, and which were left out. A search closes
 * what it opened, whether it succeeds or fails, and reports the result through the record alone.
 */
#include "device/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/channel/channel_fixture.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

using platform::DriveType;
using ::testing::ElementsAre;

class DiscoveryTest : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        // Cleared after the base set-up, so that the map holds just the drives a test adds. A
        // letter without an entry fails to open.
        host->drives.clear();
        // The 0xAB fill makes untouched fields stand out: a zero or an empty string found after a
        // search must have been written by that search.
        std::memset(static_cast<void*>(&info), 0xAB, sizeof info);
    }
    // Both checks are needed. The count shows that the opens were matched by closes, and the field
    // shows that the record does not pass on a handle that is already closed.
    void ExpectNothingLeftOpen() const {
        EXPECT_EQ(host->openHandles, 0);
        EXPECT_EQ(info.hDevice, TN_INVALID_HANDLE_VALUE);
    }
    // Builds the expected open log from a string of letters, so "DE" gives the paths of D and E in
    // that order. It uses VolumePath itself, whose format VolumePathTest pins down separately.
    std::vector<std::string> OpenedPaths(const char* letters) const {
        std::vector<std::string> paths;
        for (const char* p = letters; *p != '\0'; ++p) paths.push_back(device::VolumePath(*p));
        return paths;
    }
    _SDeviceInfo_4RecoveryAndUdate info{};
};

TEST(VolumePathTest, NamesTheVolumeOfALetter) {
    EXPECT_EQ(device::VolumePath('E'), "\\\\.\\E:");
    EXPECT_EQ(device::VolumePath('Z'), "\\\\.\\Z:");
}

TEST_F(DiscoveryTest, FirstSupportedDriveWins) {
    host->drives['E'] = FakeDrive{0x28060100};
    host->drives['G'] = FakeDrive{0x16030801};
    ASSERT_EQ(Trennic_GetDrvName(&info), 0u);
    EXPECT_STREQ(info.szDrvName, "\\\\.\\E:");
    EXPECT_EQ(uint32_t{info.dwChipVer}, 0x28060100u);
    EXPECT_EQ(info.bUBlkIndex, 1);
    // Later drives are not looked at.
    EXPECT_EQ(host->opened, OpenedPaths("DE"));
    // The search itself just reads, yet it opens for reading and writing. Sharing both ways lets
    // the open succeed while another program has the volume open in a compatible way.
    EXPECT_EQ(host->lastAccess, platform::kGenericRead | platform::kGenericWrite);
    EXPECT_EQ(host->lastShare, platform::kShareRead | platform::kShareWrite);
    ExpectNothingLeftOpen();
    // D was opened first but has no drive, so the single command went to E.
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"E: ca 00 00 00 00 00 00 00 00 00 in 512 ok"});
}

TEST_F(DiscoveryTest, RecordIsClearedBeyondTheFieldsFound) {
    host->drives['F'] = FakeDrive{0x16031109};
    ASSERT_EQ(Trennic_GetDrvName(&info), 0u);
    EXPECT_EQ(info.bUBlkIndex, 16);
    EXPECT_EQ(uint32_t{info.dwChipVer}, 0x16031109u);
    EXPECT_EQ(uint32_t{info.dwCodeBankFileCount}, 0u);
    EXPECT_EQ(info.bUBlkState, 0);
    EXPECT_EQ(uint32_t{info.LLFParam.dwValid}, 0u);
    // The path takes indexes 0 to 5, so index 6 is its terminator. Index 9 lies beyond that and
    // would still hold 0xAB if the record were not cleared as a whole.
    EXPECT_EQ(info.szDrvName[6], '\0');
    EXPECT_EQ(info.szDrvName[9], '\0');
    ExpectNothingLeftOpen();
}

TEST_F(DiscoveryTest, CdRomLetterIsSkippedRemovableTaken) {
    host->drives['E'] = FakeDrive{0x16030801, DriveType::CdRom};
    host->drives['F'] = FakeDrive{0x16030801, DriveType::Removable};
    ASSERT_EQ(Trennic_GetDrvName(&info), 0u);
    EXPECT_STREQ(info.szDrvName, "\\\\.\\F:");
    EXPECT_EQ(info.bUBlkIndex, 16);
    // Both chips are supported, so both letters get as far as the type query. That query takes the
    // form "E:", not the device path used for opening.
    EXPECT_THAT(host->typeQueries, ElementsAre("E:", "F:"));
    ExpectNothingLeftOpen();
}

// The type check turns away CD-ROM letters; it does not insist on removable ones.
TEST_F(DiscoveryTest, FixedDiskWithASupportedChipIsTaken) {
    host->drives['H'] = FakeDrive{0x28060200, DriveType::Fixed};
    ASSERT_EQ(Trennic_GetDrvName(&info), 0u);
    EXPECT_STREQ(info.szDrvName, "\\\\.\\H:");
}

TEST_F(DiscoveryTest, OtherFamiliesAndSilentDrivesAreSkipped) {
    host->drives['D'] = FakeDrive{0x02010000};
    host->drives['E'] = FakeDrive{0x05020000};
    FakeDrive silent{0x28060100};
    // F would match by its version, but its chip command fails. The search treats that like an
    // unsupported chip and moves on instead of returning an error.
    silent.chipCommandFails = true;
    host->drives['F'] = silent;
    host->drives['K'] = FakeDrive{0x28060100};
    ASSERT_EQ(Trennic_GetDrvName(&info), 0u);
    EXPECT_STREQ(info.szDrvName, "\\\\.\\K:");
    // A skipped drive's type is never asked for.
    EXPECT_THAT(host->typeQueries, ElementsAre("K:"));
    ExpectNothingLeftOpen();
}

TEST_F(DiscoveryTest, NoDriveGives66AfterTheLettersDToZ) {
    EXPECT_EQ(Trennic_GetDrvName(&info), TN_ERR_NO_DRIVE);
    EXPECT_EQ(host->opened, OpenedPaths("DEFGHIJKLMNOPQRSTUVWXYZ"));
    EXPECT_EQ(host->opened.size(), 23u);
    EXPECT_TRUE(host->typeQueries.empty());
    // No volume opened, so no command could be sent and no type was asked for.
    EXPECT_TRUE(host->sent.empty());
    EXPECT_STREQ(info.szDrvName, "");
    EXPECT_EQ(uint32_t{info.dwChipVer}, 0u);
    ExpectNothingLeftOpen();
}

TEST_F(DiscoveryTest, DrivesBeforeDAreNeverFound) {
    host->drives['A'] = FakeDrive{0x28060100};
    host->drives['C'] = FakeDrive{0x16030801, DriveType::Fixed};
    EXPECT_EQ(Trennic_GetDrvName(&info), TN_ERR_NO_DRIVE);
    for (const auto& path : host->opened) {
        // Index 4 is the letter, after the four characters of the device prefix. A type query has
        // its letter at index 0.
        EXPECT_GE(path[4], 'D') << path;
    }
    for (const auto& root : host->typeQueries) EXPECT_GE(root[0], 'D') << root;
    // Only an explicit path reaches such a drive.
    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\C:");
    EXPECT_NE(h, TN_INVALID_HANDLE_VALUE);
}

// The version is stored as soon as a chip answers, before the drive is accepted. E has a supported
// chip on a CD-ROM letter, then M overwrites its version with 0x02010100. The U-block index stays
// 0, so nothing remains of E's match on the chip.
TEST_F(DiscoveryTest, FailedSearchKeepsTheLastChipTried) {
    host->drives['E'] = FakeDrive{0x28060100, DriveType::CdRom};
    host->drives['M'] = FakeDrive{0x02010100};
    EXPECT_EQ(Trennic_GetDrvName(&info), TN_ERR_NO_DRIVE);
    EXPECT_EQ(uint32_t{info.dwChipVer}, 0x02010100u);
    EXPECT_STREQ(info.szDrvName, "");
    EXPECT_EQ(info.bUBlkIndex, 0);
    ExpectNothingLeftOpen();
}

TEST_F(DiscoveryTest, NullRecordFindsNothing) {
    host->drives['E'] = FakeDrive{0x28060100};
    EXPECT_EQ(Trennic_GetDrvName(nullptr), TN_ERR_NO_DRIVE);
    // The null record is refused before the first open, even though E would have matched.
    EXPECT_TRUE(host->opened.empty());
}

TEST_F(DiscoveryTest, OpenUsbHandleOpensOnlyWhenAskedTo) {
    host->drives['E'] = FakeDrive{0x28060100};
    TN_HANDLE given = platform::ToApi(0x4242);
    // A handle other than the invalid value comes back unchanged, and the path is not opened even
    // though E exists.
    EXPECT_EQ(Trennic_OpenUsbHandle(given, "\\\\.\\E:"), given);
    EXPECT_TRUE(host->opened.empty());

    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    EXPECT_EQ(platform::FromApi(h), host->HandleOf('E'));
    EXPECT_THAT(host->opened, ElementsAre("\\\\.\\E:"));
    EXPECT_EQ(host->lastAccess, platform::kGenericRead | platform::kGenericWrite);
    EXPECT_EQ(host->lastShare, platform::kShareRead | platform::kShareWrite);

    // An absent drive and a null path both give the invalid handle, so a caller has one value to
    // test for.
    EXPECT_EQ(Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\Q:"), TN_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, nullptr), TN_INVALID_HANDLE_VALUE);
}

TEST_F(DiscoveryTest, LockVolumeReportsTheHostsAnswer) {
    host->drives['E'] = FakeDrive{0x28060100};
    TN_HANDLE h = platform::ToApi(host->HandleOf('E'));
    EXPECT_EQ(Trennic_LockVolume(h), 0u);
    host->lockSucceeds = false;
    EXPECT_EQ(Trennic_LockVolume(h), TN_ERR_LOCK_VOLUME);
    host->lockSucceeds = true;
    // The fake would grant the lock again here, so this failure comes from the invalid handle.
    EXPECT_EQ(Trennic_LockVolume(TN_INVALID_HANDLE_VALUE), TN_ERR_LOCK_VOLUME);
}

}  // namespace
}  // namespace trennic::testing
