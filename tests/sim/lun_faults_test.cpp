// Counterfeit capacity, bad sectors and paced transfers on the logical-sector
// path, and the description fields and sim options that ask for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/bytes.h"
#include "sim/internal.h"
#include "sim/lun_faults.h"
#include "tests/cli/cli_run.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// The capacity that most drives here claim, in sectors: 4096 of 512 bytes, or 2 MiB. Counterfeit
// drives hold less than this.
constexpr uint64_t kCapacity = 4096;

// Sector contents that tell which write (tag) of which logical sector they are.
std::vector<uint8_t> Sectors(uint64_t first, uint32_t count, uint8_t tag) {
    std::vector<uint8_t> data(size_t{count} * sim::kSector);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* sector = data.data() + size_t{i} * sim::kSector;
        // The pattern counts up from the tag and wraps at 256, so two writes of one sector differ
        // by their tag. PutBe32 then puts the sector number over the first four bytes, which tells
        // apart sectors of the same write.
        for (uint32_t b = 0; b < sim::kSector; ++b) sector[b] = static_cast<uint8_t>(tag + b);
        PutBe32(sector, static_cast<uint32_t>(first + i));
    }
    return data;
}

// Returns a copy of one sector; index counts from the start of data, not from sector 0 of the LUN,
// and data must reach that far.
std::vector<uint8_t> SectorOf(const std::vector<uint8_t>& data, uint32_t index) {
    const auto at = data.begin() + static_cast<long>(index) * sim::kSector;
    return {at, at + sim::kSector};
}

// READ(10)/WRITE(10), or the vendor 0xD8 0x07/0x08 forms.
Sent Logical(platform::Handle h, bool write, uint64_t lba, uint32_t count, bool vendor = false,
             const std::vector<uint8_t>& out = {}) {
    // Both command forms carry a 32-bit sector number and a 16-bit count, so larger values would
    // be cut. Sector 3000 goes out as 00 00 0B B8 and a count of 128 as 00 80.
    const auto l = static_cast<uint32_t>(lba);
    const uint8_t op0 = vendor ? 0xD8 : (write ? 0x2A : 0x28);
    // The vendor form has one opcode for both directions and tells them apart in the second byte.
    // Address and count sit at the same offsets as in READ(10) and WRITE(10), so one layout serves
    // both forms.
    const uint8_t op1 = vendor ? (write ? 0x08 : 0x07) : 0;
    return SendRaw(h,
                   {op0, op1, static_cast<uint8_t>(l >> 24), static_cast<uint8_t>(l >> 16),
                    static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l), 0,
                    static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)},
                   write ? Direction::Out : Direction::In, count * sim::kSector, out);
}
bool Write(platform::Handle h, uint64_t lba, const std::vector<uint8_t>& data,
           bool vendor = false) {
    // The count follows from the size of the data, which should be whole sectors.
    return Logical(h, true, lba, static_cast<uint32_t>(data.size() / sim::kSector), vendor, data)
        .delivered;
}
Sent Read(platform::Handle h, uint64_t lba, uint32_t count, bool vendor = false) {
    return Logical(h, false, lba, count, vendor);
}

// Builds a drive that claims kCapacity but holds `real` sectors. Writes past that wrap around to
// the start, or are lost when `drop` is set.
sim::DriveSpec Counterfeit(uint64_t real, bool drop = false) {
    sim::DriveSpec drive = Drive('E', 0x28060100, kCapacity);
    drive.luns[0].fakeCapacity = real;
    drive.luns[0].fakeDrop = drop;
    return drive;
}

// The LUN image holds nothing from byte `from` on.
bool ImageEmptyFrom(const std::string& image, uint64_t from) {
    // An image that ends before `from` counts as empty, because the first read already meets the
    // end of the file. Zero bytes past that point are allowed too.
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    char c = 0;
    while (in.get(c)) {
        if (c != 0) return false;
    }
    return true;
}

// One real size together with the command form to test it with; the name becomes part of the
// test's name.
struct WrapCase {
    const char* name;
    uint64_t real;
    bool vendor;
};

// GoogleTest finds this function by its name and prints the case by it in place of the raw bytes
// of the struct.
void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameterized tests are registered as Sizes/Wrap, so the plain test further down that also
// uses the name Wrap is a separate suite and runs once.
class Wrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, SectorsBeyondTheRealSizeLandAtTheirNumberModuloIt) {
    const uint64_t n = GetParam().real;
    const bool vendor = GetParam().vendor;
    TempHost host({Counterfeit(n)});
    const auto h = OpenLetter('E');
    // A write beyond N changes what its sector modulo N reads, and back.
    for (const uint64_t s : {n + 7, 3 * n + 5, kCapacity - 1}) {
        // Not each of these sectors fits under the claimed capacity for each size: with a real
        // size of 2048, 3 * n + 5 is 6149 and is skipped.
        if (s >= kCapacity) continue;
        const auto data = Sectors(s, 1, static_cast<uint8_t>(s));
        ASSERT_TRUE(Write(h, s, data, vendor)) << s;
        // The data carries the number s, so finding it at s % n proves where the write landed.
        // With n = 1001, sector 4095 lands at 91.
        EXPECT_EQ(Read(h, s % n, 1, vendor).data, data) << s;
        EXPECT_EQ(Read(h, s, 1, vendor).data, data) << s;
    }
    // The same the other way round: a write to low sector 3 shows up at n + 3, since both numbers
    // name one place in the flash.
    const auto low = Sectors(3, 1, 0x77);
    ASSERT_TRUE(Write(h, 3, low, vendor));
    EXPECT_EQ(Read(h, n + 3, 1, vendor).data, low);

    // A 128-sector command across N, split at N.
    const auto across = Sectors(n - 64, 128, 0x40);
    ASSERT_TRUE(Write(h, n - 64, across, vendor));
    const auto head = Read(h, n - 64, 64, vendor);
    const auto wrapped = Read(h, 0, 64, vendor);
    // Delivery has to be checked first, because std::equal over an empty reply would be true and
    // hide a failed read.
    ASSERT_TRUE(head.delivered && wrapped.delivered);
    EXPECT_TRUE(std::equal(head.data.begin(), head.data.end(), across.begin()));
    EXPECT_TRUE(
        std::equal(wrapped.data.begin(), wrapped.data.end(), across.begin() + 64 * sim::kSector));
    EXPECT_EQ(Read(h, n - 64, 128, vendor).data, across);

    // The claimed capacity still bounds the commands.
    EXPECT_FALSE(Read(h, kCapacity - 1, 2, vendor).delivered);
    // Wrapped writes must not leave a copy at their claimed position, so the image is empty from
    // the real size on.
    EXPECT_TRUE(ImageEmptyFrom(host.State()->LunImagePath(0), n * sim::kSector));
}

// 2048 and 512 divide the claimed capacity and are powers of two; 1001 and 777 are neither, so
// masking bits instead of taking a true modulo would fail there. Each kind runs once with the
// standard commands and once with the vendor ones.
INSTANTIATE_TEST_SUITE_P(Sizes, Wrap,
                         ::testing::Values(WrapCase{"Half", kCapacity / 2, false},
                                           WrapCase{"Eighth", kCapacity / 8, true},
                                           WrapCase{"Odd", 1001, false},
                                           WrapCase{"OddVendorForm", 777, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Wrap, OneCommandOverSeveralWrapsKeepsTheLastWriteOfEachPlace) {
    constexpr uint64_t kReal = 10;
    TempHost host({Counterfeit(kReal)});
    const auto h = OpenLetter('E');
    const auto data = Sectors(5, 128, 0x11);
    ASSERT_TRUE(Write(h, 5, data));
    std::map<uint64_t, uint32_t> last;  // flash sector -> index of its last write
    // Later indexes replace earlier ones, which is the order the drive has to write in. Of the 128
    // sectors from 5 on, index 127 is the last at place 2 and index 118 the last at place 3.
    for (uint32_t i = 0; i < 128; ++i) last[(5 + i) % kReal] = i;
    const auto flash = Read(h, 0, kReal);
    ASSERT_TRUE(flash.delivered);
    for (const auto& [at, index] : last) {
        EXPECT_EQ(SectorOf(flash.data, static_cast<uint32_t>(at)), SectorOf(data, index)) << at;
    }
    const auto back = Read(h, 5, 128);
    ASSERT_TRUE(back.delivered);
    for (uint32_t i = 0; i < 128; ++i) {
        // Reading the same range back does not return what was sent, but the final content of each
        // place: index 0 is place 5, last written by index 120.
        EXPECT_EQ(SectorOf(back.data, i), SectorOf(data, last[(5 + i) % kReal])) << i;
    }
    EXPECT_TRUE(ImageEmptyFrom(host.State()->LunImagePath(0), kReal * sim::kSector));
}

TEST(Drop, WritesBeyondTheRealSizeAreLostAndReadZeros) {
    constexpr uint64_t kReal = 1024;
    TempHost host({Counterfeit(kReal, true)});
    const auto h = OpenLetter('E');
    // 2000 % 1024 is 976, the place where a wrapping drive would put sector 2000. Filling it first
    // shows that the dropped write leaves it alone.
    const auto below = Sectors(2000 % kReal, 1, 0x21);
    ASSERT_TRUE(Write(h, 2000 % kReal, below));
    ASSERT_TRUE(Write(h, 2000, Sectors(2000, 1, 0x22)));  // accepted
    EXPECT_EQ(Read(h, 2000, 1).data, std::vector<uint8_t>(sim::kSector, 0));
    EXPECT_EQ(Read(h, 2000 % kReal, 1).data, below);
    // Across N: the part below is kept, the rest lost.
    const auto across = Sectors(kReal - 24, 48, 0x23);
    ASSERT_TRUE(Write(h, kReal - 24, across));
    const auto back = Read(h, kReal - 24, 48);
    ASSERT_TRUE(back.delivered);
    EXPECT_TRUE(
        std::equal(back.data.begin(), back.data.begin() + 24 * sim::kSector, across.begin()));
    EXPECT_TRUE(std::all_of(back.data.begin() + 24 * sim::kSector, back.data.end(),
                            [](uint8_t b) { return b == 0; }));
    // Sector 0 is where 1024 would land if the lost half had wrapped; nothing wrote it, so it
    // still reads zeros.
    EXPECT_EQ(Read(h, 0, 1).data, std::vector<uint8_t>(sim::kSector, 0));
    EXPECT_TRUE(ImageEmptyFrom(host.State()->LunImagePath(0), kReal * sim::kSector));
}

TEST(BadSectors, WrongSectorsReadChangedOnceAndNeighboursExact) {
    sim::DriveSpec drive = Drive('E', 0x28060100, kCapacity);
    // 102 lies in both ranges and is changed once all the same.
    drive.luns[0].badSectors = {{100, 3, false}, {102, 2, false}};
    TempHost host({drive});
    const auto h = OpenLetter('E');
    const auto data = Sectors(96, 16, 0x31);
    ASSERT_TRUE(Write(h, 96, data));
    for (const bool vendor : {false, true}) {
        const auto back = Read(h, 96, 16, vendor);
        ASSERT_TRUE(back.delivered);
        for (uint32_t i = 0; i < 16; ++i) {
            auto expected = SectorOf(data, i);
            // The two ranges cover 100 to 102 and 102 to 103. The change is an exclusive or, so
            // applying it once per range would cancel out at 102 and make that sector read
            // correctly.
            if (96 + i >= 100 && 96 + i < 104) expected[sim::kWrongSectorByte] ^= 0x10;
            EXPECT_EQ(SectorOf(back.data, i), expected) << 96 + i;
        }
    }
    // The flash keeps what was written.
    std::ifstream image(host.State()->LunImagePath(0), std::ios::binary);
    // Reads the image file directly, past the fault handling. This LUN has no fake capacity, so
    // sector 96 lies at byte 96 * 512.
    std::vector<uint8_t> stored(16 * sim::kSector);
    image.seekg(96 * sim::kSector);
    image.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    EXPECT_EQ(stored, data);
}

TEST(BadSectors, AReadTouchingAFailingRangeFailsAndOneBesideItWorks) {
    sim::DriveSpec drive = Counterfeit(2048);
    // Logical numbers: 3000 fails although its flash sector 952 is sound.
    drive.luns[0].badSectors = {{200, 4, true}, {3000, 1, true}};
    TempHost host({drive});
    const auto h = OpenLetter('E');
    EXPECT_TRUE(Write(h, 200, Sectors(200, 4, 0x41)));  // writes are taken
    // Reads 190 to 199 and stops just short of the failing range 200 to 203. The next reads touch
    // it with their last sector, at its own last sector, and by spanning it whole.
    EXPECT_TRUE(Read(h, 190, 10).delivered);
    EXPECT_FALSE(Read(h, 196, 5).delivered);
    EXPECT_FALSE(Read(h, 203, 1).delivered);
    EXPECT_FALSE(Read(h, 100, 128, true).delivered);
    EXPECT_TRUE(Read(h, 204, 1).delivered);
    EXPECT_TRUE(Read(h, 201, 0).delivered);  // touches no sector
    EXPECT_FALSE(Read(h, 3000, 1).delivered);
    // Sector 3000 on a real size of 2048 is stored at 952. Faults are matched by the number in the
    // command, so reading the same place as 952 works.
    EXPECT_TRUE(Read(h, 952, 1).delivered);
    const auto trace = host.Trace();
    ASSERT_FALSE(trace.empty());
    // A refused read is traced as well: the last two entries are the failed read of 3000 and the
    // good one of 952.
    EXPECT_FALSE(trace[trace.size() - 2].ok);
    EXPECT_TRUE(trace.back().ok);
}

TEST(TransferSpeed, ManySmallTransfersAddUpOnTheVirtualClock) {
    sim::DriveSpec drive = Drive('E', 0x28060100, kCapacity);
    drive.transferSpeed = 4000;  // KiB/s
    TempHost host({drive, Drive('F', 0x28060100, kCapacity)});
    const auto h = OpenLetter('E');
    const uint64_t start = host.ClockMs();
    const auto one = Sectors(0, 1, 0x51);
    // The clock shows whole milliseconds, so rounding each transfer by itself would add up to 0 or
    // 500 ms. The fractions have to be carried from one command to the next, across both
    // directions and both command forms.
    for (uint32_t i = 0; i < 250; ++i) {
        ASSERT_TRUE(Write(h, i, one));
        ASSERT_TRUE(Read(h, i, 1, true).delivered);
    }
    // 500 x 512 bytes at 4000 KiB/s: 62.5 ms, though each alone is 0.125 ms.
    EXPECT_NEAR(static_cast<double>(host.ClockMs() - start), 62.5, 1.0);
    ASSERT_TRUE(Read(h, 0, 2048).delivered);  // 1 MiB: 256 ms more
    EXPECT_NEAR(static_cast<double>(host.ClockMs() - start), 318.5, 1.0);
    // A drive without a speed moves no clock.
    const auto f = OpenLetter('F');
    const uint64_t before = host.ClockMs();
    for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(Read(f, 0, 2048).delivered);
    // 200 commands' worth of data would show at once if a speed of zero were taken as a rate; it
    // means that transfers take no time.
    EXPECT_EQ(host.ClockMs(), before);
}

// The LLF may cut a LUN to whole flash blocks; its faults must still describe it.
TEST(FitLunFaults, AShrunkLunKeepsALoadableDescription) {
    sim::DriveSpec drive = Drive('E', 0x28060100, 1000);
    drive.luns[0].fakeCapacity = 1000 - 24;
    drive.luns[0].fakeDrop = true;
    drive.luns[0].badSectors = {{10, 2, false}, {950, 40, true}, {980, 20, false}};
    // The new capacity is set before the call, because FitLunFaults fits the faults to the
    // capacity it finds in the LUN.
    drive.luns[0].capacitySectors = 976;
    sim::FitLunFaults(drive.luns[0]);
    // The real size of 976 now equals the capacity, so the LUN is no longer counterfeit. The drop
    // flag goes with it, since a description may ask for dropped writes only along with a fake
    // capacity.
    EXPECT_EQ(drive.luns[0].fakeCapacity, 0u);
    EXPECT_FALSE(drive.luns[0].fakeDrop);
    // The range at 10 is untouched, 950 to 989 is cut to 950 to 975, which is 26 sectors, and the
    // one at 980 lies wholly past the end and disappears.
    EXPECT_EQ(drive.luns[0].badSectors,
              (std::vector<sim::BadSectorRange>{{10, 2, false}, {950, 26, true}}));
    auto reparsed = sim::ParseDriveSpec(sim::DriveSpecToJson(drive), "drive.json");
    ASSERT_TRUE(reparsed) << reparsed.error->Describe();
    EXPECT_EQ(*reparsed.value, drive);
    // A real size still below the capacity stays.
    drive.luns[0].fakeCapacity = 500;
    sim::FitLunFaults(drive.luns[0]);
    EXPECT_EQ(drive.luns[0].fakeCapacity, 500u);
}

// ---- Description fields and sim options ------------------------------------

struct TempFolder {
    // The process id keeps test programs that run at the same time out of each other's folder.
    fs::path path = fs::temp_directory_path() / ("trennic-lunfaults-" + std::to_string(::getpid()));
    TempFolder() {
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Runs also when a failed ASSERT leaves the test early, so the folder goes away in that case
    // too.
    ~TempFolder() { fs::remove_all(path); }
};

TEST(FaultFields, RoundTripThroughTheDriveFileAndShow) {
    TempFolder dir;
    const std::string file = (dir.path / "desc.json").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is loaded. Numbers may be given as JSON numbers or as decimal or hex strings.
    std::ofstream(file) << R"({"drives": [{"name": "c", "transferSpeed": "0x400", "luns": [
        {"capacity": 8192, "letter": "E", "fakeCapacity": "1024", "fakeWrites": "drop",
         "badSectors": [{"first": "0x10", "count": 2}, {"first": 8191, "fault": "fail"}]},
        {"capacity": 4096, "fakeCapacity": 4095}]}]})";
    const std::string hostDir = (dir.path / "host").string();
    auto made = sim::CreateHostFromFile(hostDir, file);
    ASSERT_TRUE(made) << made.error->Describe();
    auto loaded = sim::LoadDriveSpec(hostDir, "c");
    ASSERT_TRUE(loaded) << loaded.error->Describe();
    const sim::DriveSpec& d = *loaded.value;
    EXPECT_EQ(d.transferSpeed, 1024u);
    EXPECT_EQ(d.luns[0].fakeCapacity, 1024u);
    EXPECT_TRUE(d.luns[0].fakeDrop);
    // Fills in the defaults: the first range names no fault and reads wrong, the second names no
    // count and covers one sector.
    EXPECT_EQ(d.luns[0].badSectors,
              (std::vector<sim::BadSectorRange>{{16, 2, false}, {8191, 1, true}}));
    // 4095 is the largest real size a LUN of 4096 can have, as it must stay below the capacity.
    EXPECT_EQ(d.luns[1].fakeCapacity, 4095u);
    EXPECT_FALSE(d.luns[1].fakeDrop);
    EXPECT_TRUE(d.luns[1].badSectors.empty());
    auto again = sim::ParseDriveSpec(sim::DriveSpecToJson(d), "again");
    ASSERT_TRUE(again) << again.error->Describe();
    EXPECT_EQ(*again.value, d);

    auto shown = Tool("sim show --json " + hostDir);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto j = nlohmann::json::parse(shown.out)["drives"][0];
    EXPECT_EQ(j["transferSpeed"], 1024);
    EXPECT_EQ(j["luns"][0]["fakeCapacity"], 1024);
    EXPECT_EQ(j["luns"][0]["fakeWrites"], "drop");
    // The count is shown although the description left it out, and numbers given as strings come
    // out as plain numbers.
    EXPECT_EQ(j["luns"][0]["badSectors"][1],
              (nlohmann::json{{"first", 8191}, {"count", 1}, {"fault", "fail"}}));
    // A LUN without bad sectors omits the field instead of showing an empty list.
    EXPECT_FALSE(j["luns"][1].contains("badSectors"));
}

TEST(FaultOptions, CreateAndAddDescribeLunZeroAndTheSpeed) {
    TempFolder dir;
    const std::string host = (dir.path / "host").string();
    // One value per --bad-sectors: the host folder after it stays the host folder.
    auto made = Tool("sim create --bad-sectors 10+2 " + host +
                     " --capacity 8192 --fake-capacity 0x400"
                     " --bad-sectors 0x100+1:fail --bad-sectors 20+3:wrong --transfer-speed 512");
    ASSERT_EQ(made.status, 0) << made.err;
    auto added = Tool("sim add " + host +
                      " --letter F --capacity 4096 --fake-capacity 100 --fake-writes drop");
    ASSERT_EQ(added.status, 0) << added.err;
    auto e = sim::LoadDriveSpec(host, "drive-E");
    auto f = sim::LoadDriveSpec(host, "drive-F");
    ASSERT_TRUE(e && f);
    EXPECT_EQ(e.value->transferSpeed, 512u);
    EXPECT_EQ(e.value->luns[0].fakeCapacity, 1024u);
    EXPECT_FALSE(e.value->luns[0].fakeDrop);
    // Ranges keep the order of the command line and are not sorted, so 256 stands before 20.
    EXPECT_EQ(e.value->luns[0].badSectors,
              (std::vector<sim::BadSectorRange>{{10, 2, false}, {256, 1, true}, {20, 3, false}}));
    EXPECT_EQ(f.value->luns[0].fakeCapacity, 100u);
    EXPECT_TRUE(f.value->luns[0].fakeDrop);
    EXPECT_EQ(f.value->transferSpeed, 0u);
    auto human = Tool("sim show " + host);
    EXPECT_NE(human.out.find("LUN 0 counterfeit: holds 1024 sectors"), std::string::npos)
        << human.out;
    // The option takes first and count, while this display shows first and last inclusive: 10+2
    // becomes 10-11.
    EXPECT_NE(human.out.find("LUN 0 bad sectors: 10-11 wrong 256-256 fail 20-22 wrong"),
              std::string::npos)
        << human.out;
    EXPECT_NE(human.out.find("transfer speed: 512 KiB/s"), std::string::npos) << human.out;
}

TEST(FaultOptions, BadValuesAreUsageErrorsNamingTheOption) {
    TempFolder dir;
    const std::string host = (dir.path / "host").string();
    struct Case {
        std::string args;
        std::string mention;
    };
    // The limits are tried at their edges: a fake capacity equal to the capacity is no
    // counterfeit, a count of zero covers nothing, and 4095+2 reaches one sector past the end of
    // 4096.
    for (const auto& c :
         {Case{"--capacity 4096 --fake-capacity 0", "--fake-capacity"},
          Case{"--capacity 4096 --fake-capacity 4096", "--fake-capacity"},
          Case{"--fake-writes drop", "--fake-writes: only with fakeCapacity"},
          Case{"--fake-capacity 16 --fake-writes sideways", "--fake-writes"},
          Case{"--bad-sectors 10", "--bad-sectors"}, Case{"--bad-sectors +5", "--bad-sectors"},
          Case{"--bad-sectors 10+0", "--bad-sectors"},
          Case{"--bad-sectors 10+2:maybe", "--bad-sectors"},
          Case{"--capacity 4096 --bad-sectors 4095+2", "--bad-sectors"},
          Case{"--transfer-speed fast", "--transfer-speed"}}) {
        auto run = Tool("sim create " + host + " " + c.args);
        EXPECT_EQ(run.status, 2) << c.args << ": " << run.err;
        EXPECT_NE(run.err.find(c.mention), std::string::npos) << c.args << ": " << run.err;
        // A refused command must leave no host folder behind. The cases share one path, so this
        // also keeps them independent of each other.
        EXPECT_FALSE(fs::exists(host)) << c.args;
    }
    std::ofstream((dir.path / "d.json").string()) << "{}";
    // A host made from a description file takes its faults from there, so combining --from with a
    // fault option is refused with the same status as a bad value.
    auto both = Tool("sim create " + host + " --from " + (dir.path / "d.json").string() +
                     " --transfer-speed 10");
    EXPECT_EQ(both.status, 2);
}

}  // namespace
}  // namespace trennic::testing
