#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/linux/linux_host.h"
#include "platform/linux/usb_sysfs.h"
#include "tests/platform/fixtures.h"

namespace trennic::platform {
namespace {

using linuxhost::DriveEntry;
using testing::FakeSysfs;
using testing::TempDir;
using testing::WriteFile;

// Flattens the list to text such as "D=sdb E=sdc ", with a space after each entry. The device path
// stands in when there is no kernel name, as with "E=/dev/sr0 ".
std::string Letters(const std::vector<DriveEntry>& drives) {
    std::string out;
    for (const auto& d : drives) {
        out += d.letter;
        out += '=';
        out += d.kernelName.empty() ? d.devicePath : d.kernelName;
        out += ' ';
    }
    return out;
}

TEST(KernelNames, SortTheWayTheKernelCountsThem) {
    // Plain text order would put sdaa before sdb and sr10 before sr2. Here shorter letter suffixes
    // come first, and the sr numbers compare by value.
    std::vector<std::string> names = {"sr10", "sdaa", "sr0", "sdb", "sdz",
                                      "sdab", "sda",  "sr2", "sdba"};
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return linuxhost::KernelNameLess(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"sda", "sdb", "sdz", "sdaa", "sdab", "sdba", "sr0",
                                               "sr2", "sr10"}));
}

class FakeTree : public ::testing::Test {
  protected:
    // dir_ is declared before sys_ and so is built first; its path already exists when the fake
    // tree is created below it.
    FakeTree() : sys_(dir_.path() / "sys") {}
    std::string Sys() const { return sys_.root().string(); }
    TempDir dir_;
    FakeSysfs sys_;
};

TEST_F(FakeTree, LettersFromDOnGoToTheUsbDisksOnly) {
    // Disks are added out of order to show that letters follow kernel order. The two disks off the
    // USB bus get no letter and use none up, and the partition sdb1 gets none of its own.
    sys_.Add({"sda", false, "8:0", false, {{"sda1", "8:1"}}});  // the system disk
    sys_.Add({"sr0", true, "11:0", true, {}});
    sys_.Add({"sdc", true, "8:32", false, {}});
    sys_.Add({"sdb", true, "8:16", true, {{"sdb1", "8:17"}}});
    sys_.Add({"nvme0n1", false, "259:0", false, {}});
    const auto drives = linuxhost::DiscoverUsbDisks(Sys(), "/dev");
    EXPECT_EQ(Letters(drives), "D=sdb E=sdc F=sr0 ");
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].devicePath, "/dev/sdb");
    // sdb has its removable flag set and sdc does not, which separates Removable from Fixed; sr0
    // is a CdRom.
    EXPECT_EQ(drives[0].type, DriveType::Removable);
    EXPECT_EQ(drives[1].type, DriveType::Fixed);
    EXPECT_EQ(drives[2].type, DriveType::CdRom);
    EXPECT_FALSE(drives[0].overridden);
}

TEST_F(FakeTree, TwentyThreeLettersAtMost) {
    // sda..sdz and sdaa: the 24th disk and later get no letter.
    std::vector<std::string> names;
    for (char c = 'a'; c <= 'z'; ++c) names.push_back(std::string("sd") + c);
    names.push_back("sdaa");
    int minor = 0;
    // Added from sdaa back to sda, so creation order cannot produce the expected result by chance.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        sys_.Add({*it, true, "8:" + std::to_string(minor += 16), true, {}});
    }
    const auto drives = linuxhost::DiscoverUsbDisks(Sys(), "/dev");
    // D to Z is 23 letters. The 23rd disk in kernel order is sdw, so sdx, sdy, sdz and sdaa are
    // left out.
    ASSERT_EQ(drives.size(), 23u);
    EXPECT_EQ(drives.front().letter, 'D');
    EXPECT_EQ(drives.front().kernelName, "sda");
    EXPECT_EQ(drives.back().letter, 'Z');
    EXPECT_EQ(drives.back().kernelName, "sdw");
}

TEST_F(FakeTree, OverrideReplacesTheWholeMap) {
    sys_.Add({"sdb", true, "8:16", true, {}});
    sys_.Add({"sdc", true, "8:32", false, {}});
    // Spaces are trimmed and "g" becomes G. "bad" has no equals sign, the second E loses to the
    // first, 1 is no letter and F has no path, so those four are dropped. The rest keep the order
    // in which they were written.
    const auto drives = linuxhost::ParseDriveOverride(
        " g=/dev/sdc , E=/dev/sr0,bad,E=/dev/sdb,1=/dev/sdd,F=,H=/dev/sdb", Sys());
    EXPECT_EQ(Letters(drives), "G=sdc E=/dev/sr0 H=sdb ");
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].type, DriveType::Fixed);
    // sr0 is not in the fake tree, so this type cannot have come from a sysfs entry.
    EXPECT_EQ(drives[1].type, DriveType::CdRom);
    EXPECT_EQ(drives[2].type, DriveType::Removable);
    EXPECT_TRUE(drives[0].overridden);
}

TEST_F(FakeTree, DriveTypesOfRoots) {
    sys_.Add({"sdb", true, "8:16", true, {}});
    sys_.Add({"sr0", true, "11:0", true, {}});
    linuxhost::Options o;
    o.sysfsRoot = Sys();
    auto host = linuxhost::MakeHost(o);
    // sdb takes D and sr0 takes E. A root is a letter and a colon with at most one slash of either
    // kind; a longer path, a bare letter or an unassigned letter gives NoRootDir.
    const std::pair<const char*, DriveType> cases[] = {
        {"D:", DriveType::Removable},    {"d:\\", DriveType::Removable},
        {"E:/", DriveType::CdRom},       {"E:", DriveType::CdRom},
        {"F:", DriveType::NoRootDir},    {"C:", DriveType::NoRootDir},
        {"D:\\x", DriveType::NoRootDir}, {"", DriveType::NoRootDir},
        {"D", DriveType::NoRootDir},
    };
    for (const auto& [root, type] : cases) {
        EXPECT_EQ(host->DriveTypeOf(root), type) << root;
    }
}

TEST_F(FakeTree, OpenTouchesOnlyUsbDisksOrOverrideEntries) {
    sys_.Add({"sda", false, "8:0", false, {}});
    sys_.Add({"sdb", true, "8:16", true, {}});
    const auto dev = dir_.path() / "dev";
    WriteFile(dev / "sda", "system disk");
    WriteFile(dev / "sdb", "not a block device");
    WriteFile(dir_.path() / "image", "");
    std::filesystem::create_directories(dev / "by-id");
    // A second name for the system disk, to show that a link does not get round the refusal.
    std::filesystem::create_symlink(dev / "sda", dev / "by-id" / "ata-disk");

    linuxhost::Options o;
    o.sysfsRoot = Sys();
    o.devRoot = dev.string();
    auto lettered = linuxhost::MakeHost(o);
    const auto rw = kGenericRead | kGenericWrite;
    // sdb is on D: by sysfs, but what /dev holds there is no block device.
    EXPECT_EQ(lettered->OpenDevice("\\\\.\\D:", rw, 3), kInvalidHandle);
    EXPECT_EQ(lettered->OpenDevice((dev / "sdb").string(), rw, 3), kInvalidHandle);
    // The file exists, but sda is not on the USB bus in the fake tree.
    EXPECT_EQ(lettered->OpenDevice((dev / "sda").string(), rw, 3), kInvalidHandle);
    EXPECT_EQ(lettered->OpenDevice((dev / "by-id" / "ata-disk").string(), rw, 3), kInvalidHandle);
    EXPECT_EQ(lettered->OpenDevice("\\\\.\\E:", rw, 3), kInvalidHandle);
    EXPECT_EQ(lettered->OpenDevice("\\\\.\\PhysicalDrive0", rw, 3), kInvalidHandle);
    EXPECT_EQ(lettered->OpenDevice("sdb", rw, 3), kInvalidHandle);
    EXPECT_EQ(lettered->OpenDevice("", rw, 3), kInvalidHandle);

    // An override entry lifts both limits: these are plain files, and the image does not appear in
    // sysfs at all.
    o.drives = "E=" + (dev / "sdb").string() + ",F=" + (dir_.path() / "image").string();
    auto named = linuxhost::MakeHost(o);
    const Handle e = named->OpenDevice("\\\\.\\E:", rw, 3);
    EXPECT_NE(e, kInvalidHandle);
    EXPECT_NE(named->OpenDevice((dev / "sdb").string(), kGenericRead, 3), kInvalidHandle);
    EXPECT_NE(named->OpenDevice((dir_.path() / "image").string(), rw, 3), kInvalidHandle);
    // Naming one disk does not open the others.
    EXPECT_EQ(named->OpenDevice((dev / "sda").string(), rw, 3), kInvalidHandle);
    EXPECT_EQ(named->OpenDevice((dev / "by-id" / "ata-disk").string(), rw, 3), kInvalidHandle);
    // sdb had D under discovery, but the override replaces the map, so the letter is gone.
    EXPECT_EQ(named->OpenDevice("\\\\.\\D:", rw, 3), kInvalidHandle);
}

TEST_F(FakeTree, HandlesRiseInStepsOfFourAndTraceTheirNames) {
    const auto image = (dir_.path() / "image").string();
    WriteFile(image, "");
    linuxhost::Options o;
    o.sysfsRoot = Sys();
    o.drives = "E=" + image;
    auto host = linuxhost::MakeHost(o);
    const auto rw = kGenericRead | kGenericWrite;
    const Handle a = host->OpenDevice("\\\\.\\E:", rw, 3);
    // Opened while the first handle is still open, and by path, so the trace shows the path where
    // the first shows the letter.
    const Handle b = host->OpenDevice(image, kGenericRead, 3);
    EXPECT_EQ(a, 0x1000);
    EXPECT_EQ(b, 0x1004);
    EXPECT_EQ(host->TraceName(a), "E:");
    EXPECT_EQ(host->TraceName(b), image);
    EXPECT_TRUE(host->CloseDevice(a));
    // A second close of the same value fails.
    EXPECT_FALSE(host->CloseDevice(a));
    const Handle c = host->OpenDevice("\\\\.\\e:", rw, 3);
    EXPECT_EQ(c, 0x1008);  // a closed handle's value is not handed out again
    EXPECT_EQ(host->TraceName(c), "E:");
}

// The port chain is the USB device's, whatever lies above the sysfs root or
// below the device; disks elsewhere have none.
TEST_F(FakeTree, LocatesDisksByTheirUsbPortChain) {
    sys_.Add({"sda", false, "8:0", false, {}});
    sys_.Add({"sdb", true, "8:16", true, {}, "2.3", 1});
    sys_.Add({"sdc", true, "8:32", true, {}, "4", 2});
    sys_.Add({"sdd", true, "8:48", true, {}, "1.4.2", 1});
    const auto image = (dir_.path() / "image").string();
    WriteFile(image, "");
    struct Case {
        std::string path;
        std::string port;
        std::string disk;
    };
    const auto located = [&](Host& host, const Case& c) {
        SCOPED_TRACE(c.path);
        const auto where = host.LocateDrive(c.path);
        ASSERT_TRUE(where);
        EXPECT_EQ(where->portPath, c.port);
        EXPECT_EQ(where->diskPath, c.disk);
        EXPECT_EQ(where->device, c.port.empty() ? c.disk : c.port);
    };
    linuxhost::Options o;
    o.sysfsRoot = Sys();
    auto host = linuxhost::MakeHost(o);
    for (const auto& c :
         {Case{"\\\\.\\D:", "1-2.3", "/dev/sdb"}, Case{"\\\\.\\e:", "2-4", "/dev/sdc"},
          Case{"\\\\.\\F:", "1-1.4.2", "/dev/sdd"}}) {
        located(*host, c);
    }
    EXPECT_FALSE(host->LocateDrive("\\\\.\\G:"));
    EXPECT_FALSE(host->LocateDrive("/dev/sda"));  // not a USB disk: never placed
    EXPECT_EQ(linuxhost::UsbPortPathOfDisk(Sys(), "sda"), "");
    EXPECT_EQ(linuxhost::UsbPortPathOfDisk(Sys(), "../block/sdb"), "");

    o.drives = "E=" + image + ",F=/dev/sdc";
    auto named = linuxhost::MakeHost(o);
    located(*named, {"\\\\.\\E:", "", image});  // a file the kernel does not list
    located(*named, {"\\\\.\\F:", "2-4", "/dev/sdc"});
}

TEST_F(FakeTree, EnvironmentChoosesTheSysfsRootAndTheOverride) {
    sys_.Add({"sdb", true, "8:16", true, {}});
    sys_.Add({"sr0", true, "11:0", true, {}});
    ::setenv("TRENNIC_SYSFS_ROOT", Sys().c_str(), 1);
    ::unsetenv("TRENNIC_DRIVES");
    // TRENNIC_DRIVES is cleared beforehand, because a value inherited from the shell would replace
    // the discovered letters.
    auto discovered = MakeLinuxHost();
    EXPECT_EQ(discovered->DriveTypeOf("D:"), DriveType::Removable);
    EXPECT_EQ(discovered->DriveTypeOf("E:"), DriveType::CdRom);

    ::setenv("TRENNIC_DRIVES", "K=/dev/sr0", 1);
    // The environment is read when a host is made, so a new host is needed to see the override.
    auto overridden = MakeLinuxHost();
    EXPECT_EQ(overridden->DriveTypeOf("D:"), DriveType::NoRootDir);
    EXPECT_EQ(overridden->DriveTypeOf("K:"), DriveType::CdRom);
}

TEST_F(FakeTree, VolumeLockFailsWhileAPartitionIsMountedOrHeld) {
    // The numbers matter: mountinfo identifies a mount by its major:minor field, so 8:18 means
    // sdb2 and 8:16 the whole disk.
    const auto block = sys_.Add({"sdb", true, "8:16", true, {{"sdb1", "8:17"}, {"sdb2", "8:18"}}});
    sys_.Add({"sdc", true, "8:32", true, {}});
    const auto dev = dir_.path() / "dev";
    WriteFile(dev / "sdb", "");
    const auto mountinfo = dir_.path() / "mountinfo";
    const std::string rootLine = "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";

    struct Case {
        const char* what;
        std::string mounts;
        const char* holder;  // a holder of this partition ("" none)
        bool locks;
    };
    // The root line, on 259:2, is present in each case and must not block the lock. A mount on
    // 8:32 belongs to sdc and leaves sdb lockable, while a holder blocks it with nothing of sdb
    // mounted.
    const Case cases[] = {
        {"nothing mounted", rootLine, "", true},
        {"a partition mounted",
         rootLine + "95 22 8:18 / /media/stick rw,nosuid shared:50 - vfat /dev/sdb2 rw\n", "",
         false},
        {"the whole disk mounted", rootLine + "95 22 8:16 / /mnt rw - vfat /dev/sdb rw\n", "",
         false},
        {"another disk mounted", rootLine + "95 22 8:32 / /mnt rw - vfat /dev/sdc rw\n", "", true},
        {"a partition held by a mapper", rootLine, "sdb1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(mountinfo, c.mounts);
        // The tree is shared by all rounds, so a holder left from an earlier one would make the
        // next lock fail. Emptying sdb1 is enough, as no case puts a holder elsewhere.
        std::filesystem::remove_all(block / "sdb1" / "holders");
        std::filesystem::create_directories(block / "sdb1" / "holders");
        if (*c.holder != '\0') WriteFile(block / c.holder / "holders" / "dm-0", "");

        linuxhost::Options o;
        o.sysfsRoot = Sys();
        o.mountInfoPath = mountinfo.string();
        o.drives = "E=" + (dev / "sdb").string();
        // A new host for each case, so no lock or handle carries over.
        auto host = linuxhost::MakeHost(o);
        const Handle h = host->OpenDevice("\\\\.\\E:", kGenericRead | kGenericWrite, 3);
        ASSERT_NE(h, kInvalidHandle);
        EXPECT_EQ(host->LockVolume(h), c.locks);
        // Handles rise in steps of four, so h + 4 is a value this host has not given out yet.
        EXPECT_FALSE(host->LockVolume(h + 4));
    }
}

TEST(LinuxHostBasics, VersionIsNtFamilyForBothRecordSizes) {
    auto host = linuxhost::MakeHost({});
    // Both record forms have to report the same platform and version numbers.
    for (const VersionForm form : {VersionForm::Extended, VersionForm::Plain}) {
        const auto v = host->QueryVersion(form);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->platformId, 2u);
        EXPECT_EQ(v->major, 10u);
        EXPECT_EQ(v->minor, 0u);
    }
    // The legacy part belongs to the old ASPI hosts only.
    EXPECT_EQ(host->Legacy(), nullptr);
}

TEST(LinuxHostBasics, ClocksMove) {
    auto host = linuxhost::MakeHost({});
    const uint64_t before = host->TickMilliseconds();
    host->Sleep(5);
    // At least 5 ms must pass; a longer sleep is fine, since the scheduler may wake the thread
    // late.
    EXPECT_GE(host->TickMilliseconds(), before + 5);
    // This many seconds after the Unix epoch falls in late 2023, so a clock counting from boot
    // would fail. The year check below uses the same lower bound.
    EXPECT_GT(host->TimeSeconds(), 1700000000u);
    const LocalTime now = host->LocalNow();
    EXPECT_GE(now.year, 2023);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
}

}  // namespace
}  // namespace trennic::platform
