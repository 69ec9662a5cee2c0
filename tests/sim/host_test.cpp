// The simulated host around the drives: letters, handles, volume lock,
// version record, registry, device classes, time and named locks.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bytes.h"
#include "sim/internal.h"
#include "sim/simulated_host.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

using platform::DriveType;

// Letters come from two places: a drive's LUNs, and extraLetters, which give a letter a type with
// no drive behind it. That is why D: and K: report their type and still refuse to open.
TEST(SimHost, LettersAndTheirTypes) {
    sim::HostSpec desc;
    desc.extraLetters = {{'D', sim::LetterType::CdRom}, {'K', sim::LetterType::Fixed}};
    sim::DriveSpec hidden = Drive('X');
    // An Absent LUN hides the letter as a whole: X: reads as having no root directory and does not
    // open, just like F:, which nothing declares.
    hidden.luns[0].type = sim::LetterType::Absent;
    TempHost host({Drive('E'), Drive('G', 0x16030801, 1000, sim::LetterType::CdRom), hidden}, desc);
    auto& os = platform::ActiveHost();
    struct Case {
        const char* root;
        DriveType type;
        bool opens;
    };
    // E: appears twice to show that neither the case of the letter nor the trailing backslash
    // matters.
    for (const auto& c :
         {Case{"E:\\", DriveType::Removable, true}, Case{"e:", DriveType::Removable, true},
          Case{"G:\\", DriveType::CdRom, true}, Case{"D:\\", DriveType::CdRom, false},
          Case{"K:\\", DriveType::Fixed, false}, Case{"X:\\", DriveType::NoRootDir, false},
          Case{"F:\\", DriveType::NoRootDir, false}, Case{"C:\\", DriveType::NoRootDir, false}}) {
        EXPECT_EQ(os.DriveTypeOf(c.root), c.type) << c.root;
        const auto h = OpenLetter(c.root[0]);
        EXPECT_EQ(h != platform::kInvalidHandle, c.opens) << c.root;
    }
    // The drives of this host are not reachable by physical drive number, and an empty path opens
    // nothing.
    EXPECT_EQ(os.OpenDevice("\\\\.\\PhysicalDrive1", 0, 0), platform::kInvalidHandle);
    EXPECT_EQ(os.OpenDevice("", 0, 0), platform::kInvalidHandle);
}

// Each open gets a handle of its own, even on the same letter, and closing one leaves the others
// working.
TEST(SimHost, HandlesAreDistinctAndCloseOnce) {
    TempHost host({Drive('E')});
    auto& os = platform::ActiveHost();
    const auto a = OpenLetter('E'), b = OpenLetter('E');
    // Handle values start at 0x1000 and go up by 4 with each open, so the numbers of a fresh host
    // are predictable.
    EXPECT_EQ(a, 0x1000);
    EXPECT_EQ(b, 0x1004);
    EXPECT_EQ(os.TraceName(a), "E:");
    EXPECT_TRUE(os.CloseDevice(a));
    // A second close of the same handle reports failure, and a command on it is not delivered,
    // while b still reaches the same drive.
    EXPECT_FALSE(os.CloseDevice(a));
    EXPECT_FALSE(SendRaw(a, {0xCA}, Direction::In, 512).delivered);
    EXPECT_TRUE(SendRaw(b, {0xCA}, Direction::In, 512).delivered);
}

// The second LUN has no letter, so the path of its image file is the way to open it.
TEST(SimHost, NativePathOfALunImageOpensThatLun) {
    sim::DriveSpec drive = Drive('E', 0x28060100, 1000);
    sim::LunSpec unlettered;
    unlettered.capacitySectors = 300;
    drive.luns.push_back(unlettered);
    TempHost host({drive});
    const std::string path = host.State("drive-E")->LunImagePath(1);
    const auto h = platform::ActiveHost().OpenDevice(path, 0, 0);
    ASSERT_NE(h, platform::kInvalidHandle);
    // 0x25 is READ CAPACITY(10), whose reply begins with the big-endian address of the last
    // sector, not the count: 300 sectors give 299. The first LUN has 1000, so 299 also proves
    // which LUN answered.
    EXPECT_EQ(GetBe32(SendRaw(h, {0x25}, Direction::In, 8).data.data()), 299u);
    // The trace names the drive by the path it was opened with, since there is no letter to show.
    EXPECT_EQ(host.Trace().back().drive, path);
    // Being a file in the host folder is not enough: host.json exists but is no LUN image.
    EXPECT_EQ(platform::ActiveHost().OpenDevice(host.Dir() + "/host.json", 0, 0),
              platform::kInvalidHandle);
}

TEST(SimHost, VolumeLockFailsWhileHeld) {
    sim::DriveSpec held = Drive('F');
    held.luns[0].volumeHeld = true;
    TempHost host({Drive('E'), held});
    EXPECT_TRUE(platform::ActiveHost().LockVolume(OpenLetter('E')));
    EXPECT_FALSE(platform::ActiveHost().LockVolume(OpenLetter('F')));
    // A handle value that no open returned fails the lock in the same way as a held volume.
    EXPECT_FALSE(platform::ActiveHost().LockVolume(0x4242));
}

// Where each drive sits comes from the USB section: the port chain is the
// drive's for all its LUNs, the disk path is the LUN's own image.
TEST(SimHost, LocatesDrivesByTheirPortsAndLunImages) {
    sim::DriveSpec two = Drive('F');
    sim::LunSpec second;
    second.letter = 'G';
    second.capacitySectors = 300;
    two.luns.push_back(second);
    sim::DriveSpec away = Drive('J');
    away.rebootAbsentMs = 5000;
    sim::HostSpec desc;
    // A port path is the number of the top hub in list order, a dash, then the ports on the way
    // down joined by dots. drive-J sits on port 1 of inner, which is on port 4 of tower, which is
    // on port 2 of root: 1-2.4.1. The hub called second has no parent, so it starts a new tree and
    // drive-K gets 2-2.
    desc.usb = {{"hubs",
                 {{{"name", "root"}, {"ports", 4}},
                  {{"name", "tower"}, {"ports", 4}, {"hub", "root"}, {"port", 2}},
                  {{"name", "inner"}, {"ports", 2}, {"hub", "tower"}, {"port", 4}},
                  {{"name", "second"}, {"ports", 2}}}},
                {"devices",
                 {{{"hub", "root"}, {"port", 1}, {"drive", "drive-E"}},
                  {{"hub", "tower"}, {"port", 3}, {"drive", "drive-F"}},
                  {{"hub", "inner"}, {"port", 1}, {"drive", "drive-J"}},
                  {{"hub", "second"}, {"port", 2}, {"drive", "drive-K"}}}}};
    TempHost host({Drive('E'), two, away, Drive('K'), Drive('L')}, desc);
    auto& os = platform::ActiveHost();
    // The expected path is made canonical because the test compares strings, and a link in the
    // temporary folder's path would otherwise make equal places look different.
    const auto image = [&](const std::string& drive, uint32_t lun) {
        return std::filesystem::canonical(host.State(drive)->LunImagePath(lun)).string();
    };
    struct Case {
        std::string path;
        std::string port;
        std::string disk;
    };
    const Case cases[] = {
        {"\\\\.\\E:", "1-1", image("drive-E", 0)},
        {"\\\\.\\f:", "1-2.3", image("drive-F", 0)},
        {"\\\\.\\G:", "1-2.3", image("drive-F", 1)},
        {"\\\\.\\J:", "1-2.4.1", image("drive-J", 0)},
        {"\\\\.\\K:", "2-2", image("drive-K", 0)},
        {"\\\\.\\L:", "", image("drive-L", 0)},  // on no port
        {image("drive-F", 1), "1-2.3", image("drive-F", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto where = os.LocateDrive(c.path);
        ASSERT_TRUE(where);
        EXPECT_EQ(where->portPath, c.port);
        EXPECT_EQ(where->diskPath, c.disk);
        // The drive folder, the one that holds the LUN's image.
        EXPECT_EQ(where->device,
                  std::filesystem::path(c.disk).parent_path().parent_path().string());
    }
    // F: and G: are two LUNs of one drive, so they share a device although their disk paths
    // differ.
    EXPECT_EQ(os.LocateDrive("\\\\.\\G:")->device, os.LocateDrive("\\\\.\\F:")->device);
    EXPECT_NE(os.LocateDrive("\\\\.\\E:")->device, os.LocateDrive("\\\\.\\F:")->device);
    for (const char* none : {"\\\\.\\M:", "\\\\.\\PhysicalDrive1", ""}) {
        EXPECT_FALSE(os.LocateDrive(none)) << none;
    }
    // A rebooting drive is nowhere until it is back, then on its old port.
    ASSERT_TRUE(SendRaw(OpenLetter('J'), {0xD8, 0x10, 0x60}, Direction::In, 0).delivered);
    EXPECT_FALSE(os.LocateDrive("\\\\.\\J:"));
    // Sleep moves the virtual clock by exactly rebootAbsentMs, so this also checks the boundary:
    // at 5000 ms the drive is already back.
    os.Sleep(5000);
    ASSERT_TRUE(os.LocateDrive("\\\\.\\J:"));
    EXPECT_EQ(os.LocateDrive("\\\\.\\J:")->portPath, "1-2.4.1");
}

// The first four values of the record come back as platform id, major, minor and build. With the
// two flags set as here the extended query yields nothing while the plain one still answers, the
// case in which a caller has to fall back.
TEST(SimHost, VersionRecordAndItsFailures) {
    sim::HostSpec desc;
    desc.version = {1, 4, 10, 2222, true, false};
    TempHost host(std::vector<sim::DriveSpec>{}, desc);
    auto& os = platform::ActiveHost();
    EXPECT_FALSE(os.QueryVersion(platform::VersionForm::Extended));
    auto plain = os.QueryVersion(platform::VersionForm::Plain);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->platformId, 1u);
    EXPECT_EQ(plain->major, 4u);
    EXPECT_EQ(plain->minor, 10u);
    EXPECT_EQ(plain->build, 2222u);
}

TEST(SimHost, RegistryValuesAndSubkeys) {
    sim::HostSpec desc;
    // In this raw string each doubled backslash is a JSON escape, so the keys hold single
    // backslashes, as do the C++ literals below once compiled.
    desc.registry = nlohmann::json::parse(R"({
        "Enum\\SCSI\\VELMORA_DISK": {"subkeys": ["5&1A2B&0&000"]},
        "Enum\\SCSI\\VELMORA_DISK\\5&1A2B&0&000": {"values": {"Driver": "DiskDrive\\0001"}},
        "Enum\\SCSI\\VELMORA_DISK\\OTHER": {"values": {"Driver": "DiskDrive\\0002"}}
    })");
    TempHost host(std::vector<sim::DriveSpec>{}, desc);
    auto& os = platform::ActiveHost();
    // Key paths and value names are matched without regard to case.
    EXPECT_EQ(os.Legacy()->ReadRegistryValue("enum\\scsi\\velmora_disk\\5&1a2b&0&000", "driver"),
              std::optional<std::string>("DiskDrive\\0001"));
    // A missing value under an existing key and a missing key both read as no value.
    EXPECT_FALSE(os.Legacy()->ReadRegistryValue("Enum\\SCSI\\VELMORA_DISK\\OTHER", "HardwareID"));
    EXPECT_FALSE(os.Legacy()->ReadRegistryValue("Enum\\SCSI\\NONE", "Driver"));
    auto subkeys = os.Legacy()->EnumerateRegistrySubkeys("Enum\\SCSI\\VELMORA_DISK");
    ASSERT_TRUE(subkeys);
    // Subkeys are the union of the "subkeys" list and the keys implied by longer paths. The first
    // name comes from both sources and is listed once; OTHER comes from its path alone.
    EXPECT_EQ(*subkeys, (std::vector<std::string>{"5&1A2B&0&000", "OTHER"}));
    auto parents = os.Legacy()->EnumerateRegistrySubkeys("Enum\\SCSI");
    ASSERT_TRUE(parents);
    // Enum\SCSI has no entry of its own. It exists because longer keys start with it, and the
    // three of them add up to one child.
    EXPECT_EQ(*parents, (std::vector<std::string>{"VELMORA_DISK"}));
    // A key that nothing mentions gives no list at all, which differs from an empty list.
    EXPECT_FALSE(os.Legacy()->EnumerateRegistrySubkeys("Enum\\USB"));
}

TEST(SimHost, DeviceClasses) {
    sim::HostSpec desc;
    // A class maps to a list of devices, or to the string "fail" to make its enumeration fail.
    // Class ids are matched without regard to case, as the lower-case query below shows.
    desc.classDevices = nlohmann::json::parse(R"({
        "{4D36E967-E325-11CE-BFC1-08002BE10318}": [
            {"description": "Velmora USB DISK", "hardwareKey": {"CurrentDriveLetterAssignment": "E", "SCSILUN": "0"}},
            {"descriptionFails": true},
            {}
        ],
        "{4D36E965-E325-11CE-BFC1-08002BE10318}": "fail"
    })");
    TempHost host(std::vector<sim::DriveSpec>{}, desc);
    auto& os = platform::ActiveHost();
    auto disks = os.Legacy()->EnumerateClassDevices("{4d36e967-e325-11ce-bfc1-08002be10318}");
    ASSERT_TRUE(disks);
    ASSERT_EQ(disks->size(), 3u);
    EXPECT_EQ((*disks)[0].description, std::optional<std::string>("Velmora USB DISK"));
    EXPECT_EQ((*disks)[0].hardwareKey.at("CurrentDriveLetterAssignment"), "E");
    // A description that fails to read and one that is simply absent are kept apart, so code under
    // test can meet both.
    EXPECT_TRUE((*disks)[1].descriptionFails);
    EXPECT_FALSE((*disks)[2].description);
    EXPECT_FALSE(os.Legacy()->EnumerateClassDevices("{4D36E965-E325-11CE-BFC1-08002BE10318}"));
    // An unlisted class succeeds with an empty list, unlike the failing class above.
    auto none = os.Legacy()->EnumerateClassDevices("{00000000-0000-0000-0000-000000000000}");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(SimHost, VirtualClockStartsAtAFixedDateAndSleepMovesIt) {
    TempHost host(std::vector<sim::DriveSpec>{});
    auto& os = platform::ActiveHost();
    EXPECT_EQ(os.TickMilliseconds(), 0u);
    const auto start = os.LocalNow();
    EXPECT_EQ(start.year, 2009);
    EXPECT_EQ(start.month, 3);
    EXPECT_EQ(start.day, 2);
    EXPECT_EQ(start.hour, 9);
    // Ninety minutes and 1500 ms make 5401500 ms. TimeSeconds drops the half second and gives the
    // epoch plus 5401, and local time goes from nine o'clock to 10:30.
    os.Sleep(90 * 60 * 1000 + 1500);
    EXPECT_EQ(os.TickMilliseconds(), 90u * 60 * 1000 + 1500);
    EXPECT_EQ(os.TimeSeconds(), sim::kClockEpochSeconds + 90 * 60 + 1);
    EXPECT_EQ(os.LocalNow().hour, 10);
    EXPECT_EQ(os.LocalNow().minute, 30);
    EXPECT_EQ(host.ClockMs(), 90u * 60 * 1000 + 1500);
    // Another process (a second host on the folder) sees the same clock.
    host.Reinstall();
    EXPECT_EQ(platform::ActiveHost().TickMilliseconds(), 90u * 60 * 1000 + 1500);
}

// The first argument of CreateEvent selects manual reset, the second the initial state. A manual
// event stays set through several waits until ResetEvent; an automatic one is used up by the first
// wait that succeeds.
TEST(SimHost, EventsManualAndAutoReset) {
    TempHost host(std::vector<sim::DriveSpec>{});
    auto& os = platform::ActiveHost();
    const auto manual = os.Legacy()->CreateEvent(true, false),
               automatic = os.Legacy()->CreateEvent(false, true);
    EXPECT_NE(manual, platform::kNoEvent);
    EXPECT_FALSE(os.Legacy()->WaitEvent(manual, 250));
    EXPECT_EQ(os.TickMilliseconds(), 250u);  // nothing could signal it: the wait ran out
    os.Legacy()->SignalEvent(manual);
    EXPECT_TRUE(os.Legacy()->WaitEvent(manual, 1000));
    EXPECT_TRUE(os.Legacy()->WaitEvent(manual, 1000));
    os.Legacy()->ResetEvent(manual);
    EXPECT_FALSE(os.Legacy()->WaitEvent(manual, 0));
    EXPECT_TRUE(os.Legacy()->WaitEvent(automatic, 0));
    EXPECT_FALSE(os.Legacy()->WaitEvent(automatic, 0));
    // Waits on a set event and waits of zero length take no virtual time, so the clock still shows
    // the 250 ms of the first wait.
    EXPECT_EQ(os.TickMilliseconds(), 250u);
    os.Legacy()->CloseEvent(manual);
    // Waiting on a closed event fails instead of blocking.
    EXPECT_FALSE(os.Legacy()->WaitEvent(manual, 0));
}

TEST(SimHost, NamedLockLivesUnderTheHostFolder) {
    TempHost host(std::vector<sim::DriveSpec>{});
    auto& os = platform::ActiveHost();
    EXPECT_EQ(os.OpenNamedLock("TrenUSBD"), nullptr);
    // Passing true makes the creator own the lock from the start. The Wait below is therefore a
    // second hold, and it takes both Release calls to free the lock.
    auto lock = os.CreateNamedLock("TrenUSBD", true);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->Wait());  // recursive for its owner
    lock->Release();
    lock->Release();
    auto opened = os.OpenNamedLock("TrenUSBD");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->Wait());
    opened->Release();
    bool inHostFolder = false;
    for (const auto& entry : std::filesystem::directory_iterator(host.Dir() + "/locks")) {
        // The test looks for the name anywhere in the file name, so it does not depend on a prefix
        // or extension.
        inHostFolder |= entry.path().filename().string().find("TrenUSBD") != std::string::npos;
    }
    EXPECT_TRUE(inHostFolder);
}

TEST(SimHost, NoHostJsonMeansNoHost) {
    // A folder without a description gives a null pointer, not an empty host.
    EXPECT_EQ(sim::MakeSimulatedHost("/nonexistent/trennic-host"), nullptr);
}

}  // namespace
}  // namespace trennic::testing
