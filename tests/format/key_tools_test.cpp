// Partitioned keys formatted by Trennic_FormatKey on virtual drives of each
// family, checked part by part with fsck.fat and mtools; the image LUN holds
// the image exactly and the LUN report gives back the layout asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "format/key_format.h"
#include "platform/bytes.h"
#include "sim/sim.h"
#include "tests/format/tool_support.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::format {
namespace {

using E = usb_key_partition_info_t;

// Check reads the type values this way: 1 is the hidden area, 2 and 3 are data LUNs, 4 is the
// image LUN. Leaving out priv and key gives a part without a private side, so Entry(3, 5000) asks
// for 5000 public sectors and 0 private ones.
E Entry(uint32_t type, uint32_t pub, uint32_t priv = 0, uint64_t key = 0) {
    return E{24, type, pub, priv, key};
}

// Matches on either half of the chip number: 0x16031109 by its low half, 0x28060100 by its high
// half, while 0x16030801 and 0x02010100 match neither. The answer decides two things: where Check
// expects the data LUNs to start, and whether perLunOnly layouts are run at all.
bool PerLun(uint32_t chip) {
    return (chip & 0xFFFF) == 0x1109 || (chip >> 16) == 0x2806;
}

// One row of the table in Layouts(). The flags are given by position there, so a new flag belongs
// at the end, or the existing rows change meaning.
struct Layout {
    const char* name;
    std::vector<E> entries;
    bool perLunOnly = false;
    bool heavy = false;       // left out when the sweep is thinned
    bool switchedIn = false;  // formatted again with the private area switched in
};

// An unset variable, text that is no number (atoi gives 0) and values below 2 all come out as 1,
// so the result can be used as a factor for the stride without a check for zero.
int SweepThinning() {
    const char* env = std::getenv("TRENNIC_SWEEP_THINNING");
    const int n = env != nullptr ? std::atoi(env) : 1;
    return n > 1 ? n : 1;
}

class KeyTools : public ::testing::Test {
  protected:
    // The skip happens before any test body runs, so a machine without the tools reports skipped
    // tests, not failed ones. The fixed seed makes the payload the same on every run.
    void SetUp() override {
        for (const char* tool : {"fsck.fat", "mcopy"}) {
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        std::mt19937 rng(12);
        payload_.resize(40000);
        for (auto& ch : payload_) ch = static_cast<char>(rng());
    }

    // The volume of one part: where its partition starts, checked by the tools.
    void CheckPart(const std::string& image, uint64_t partStart, uint32_t partSectors,
                   const std::string& work) {
        SCOPED_TRACE("part at " + std::to_string(partStart) + ", " + std::to_string(partSectors) +
                     " sectors");
        std::vector<uint8_t> mbr(512);
        {
            // The MBR is read from the start of the part, not of the device: each part carries its
            // own partition table, and the sector numbers in it count from partStart.
            std::ifstream in(image, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(partStart * 512));
            in.read(reinterpret_cast<char*>(mbr.data()), 512);
        }
        ASSERT_EQ(mbr[510], 0x55);
        // Start sector and sector count of the first partition entry, both little-endian.
        const uint32_t first = GetLe32(&mbr[0x1C6]), count = GetLe32(&mbr[0x1CA]);
        ASSERT_GT(first, 0u);
        // The sum is taken in 64 bits, so that a garbage entry with a huge start or count cannot
        // wrap round and pass as fitting the part.
        ASSERT_LE(uint64_t{first} + count, partSectors);
        const std::string volume = work + "/volume.img";
        // The tools work on a copy cut out of the device image. The file written by mcopy below
        // therefore never reaches the drive, and parts checked later are seen as the format left
        // them.
        ASSERT_TRUE(ExtractSparse(image, partStart + first, count, count, volume));
        const ToolRun fsck = RunTool("fsck.fat -n " + Quote(volume));
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        EXPECT_TRUE(FsckComplaints(fsck.output).empty()) << fsck.output;

        const std::string in = work + "/payload.bin", out = work + "/back.bin";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before mcopy opens it.
        std::ofstream(in, std::ios::binary) << payload_;
        const ToolRun copy =
            RunTool("mcopy -i " + Quote(volume) + " " + Quote(in) + " ::/PAYLOAD.BIN");
        ASSERT_EQ(copy.status, 0) << copy.output;
        // The -n lets mcopy overwrite back.bin without asking; the file is still there from an
        // earlier part when several are checked in the same work directory.
        const ToolRun back =
            RunTool("mcopy -n -i " + Quote(volume) + " ::/PAYLOAD.BIN " + Quote(out));
        ASSERT_EQ(back.status, 0) << back.output;
        std::ifstream got(out, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(got)),
                               std::istreambuf_iterator<char>());
        EXPECT_TRUE(text == payload_) << "the copied file reads back different";
        // The copy has changed the FATs and the root directory, so a second check shows that
        // fsck.fat accepts what mtools made of the same boot sector.
        const ToolRun again = RunTool("fsck.fat -n " + Quote(volume));
        EXPECT_TRUE(FsckComplaints(again.output).empty()) << again.output;
    }

    void Check(uint32_t chip, const Layout& layout) {
        SCOPED_TRACE(std::string(layout.name) + " on chip " + std::to_string(chip));
        uint64_t total = 0;
        for (const auto& e : layout.entries)
            total += uint64_t{e.public_sectors} + e.private_sectors;
        // The drive is sized from the layout with 4096 sectors to spare. For a hidden area of 2048
        // and a data LUN of 10000 + 30000 sectors that is 42048 + 4096 = 46144.
        testing::TempHost host({testing::Drive('E', chip, total + 4096)});
        const std::string imageFile = host.Dir() + "/lun.iso";
        // 197842 bytes, deliberately no multiple of 512: the image fills 386 sectors and part of a
        // 387th, so the padding of the last sector can be checked below.
        std::vector<uint8_t> imageBytes(3 * 65536 + 1234);
        for (size_t i = 0; i < imageBytes.size(); ++i)
            imageBytes[i] = static_cast<uint8_t>(i * 31 + 7);
        std::ofstream(imageFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(imageBytes.data()),
                   static_cast<std::streamsize>(imageBytes.size()));
        gSetImagePath(imageFile.c_str());
        gSetLUN0Label("KEYDATA");
        gSetLUN1Label("");

        TN_HANDLE h = Trennic_OpenUSBDevice("\\\\.\\E:", TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
        ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
        if (layout.switchedIn) {
            // A first layout too small for any volume, switched in: the small
            // volumes of the private parts then go through the private path.
            const E first = Entry(3, 100);
            ASSERT_EQ(Trennic_FormatKey(h, &first, 1), 0u);
            ASSERT_EQ(Trennic_LoginPrivateArea(h, ""), 0u);
        }
        const auto count = static_cast<uint32_t>(layout.entries.size());
        ASSERT_EQ(Trennic_FormatKey(h, layout.entries.data(), count), 0u);

        auto state = host.State("drive-E");
        ASSERT_TRUE(state);
        const std::string image = state->LunImagePath(0);
        // Where each data LUN starts on the device, as the layout asks.
        uint64_t hidden = 0;
        // These point into layout.entries, so the layout must outlive them and must not be changed
        // while they are in use.
        std::vector<const E*> data;
        const E* imageLun = nullptr;
        for (const auto& e : layout.entries) {
            if (e.lun_type == 1) hidden = e.public_sectors;
            if (e.lun_type == 2 || e.lun_type == 3) data.push_back(&e);
            if (e.lun_type == 4) imageLun = &e;
        }
        // With a hidden area of 2048 sectors and a LUN of 10000 + 30000, the public part is
        // expected at 2048 and the private part at 12048 on a PerLun chip, but at 0 and 10000 on
        // the others.
        uint64_t start = PerLun(chip) ? hidden : 0;
        for (size_t k = 0; k < data.size(); ++k) {
            const E& d = *data[k];
            usb_key_partition_info_t got{};
            // Data LUNs are asked for from index 1 upwards, in the order of the layout; index 0 is
            // asked for separately after the loop.
            ASSERT_EQ(Trennic_GetKeyLUNConfig(h, static_cast<uint32_t>(k + 1), &got), 0u);
            EXPECT_EQ(got.lun_type, d.lun_type);
            EXPECT_EQ(got.public_sectors, d.public_sectors);
            EXPECT_EQ(got.private_sectors, d.private_sectors);
            // From the third data LUN on, the LUN report alone is compared. In the layout with
            // three of them, the last one starts at 4096 + 5000 + 90000 = 99096 and its volume is
            // not put to the tools.
            if (k < 2) {
                if (d.public_sectors) CheckPart(image, start, d.public_sectors, host.Dir());
                if (d.private_sectors) {
                    CheckPart(image, start + d.public_sectors, d.private_sectors, host.Dir());
                }
                // A failed ASSERT in CheckPart returns from CheckPart alone, so the failure has to
                // be passed on by hand here.
                if (HasFatalFailure()) return;
            }
            // Runs for every data LUN, also those not put to the tools, because the final value is
            // where the image LUN is looked for: 40000 + 6000 + 300000 = 346000 in the layout with
            // two data LUNs and an image.
            start += uint64_t{d.public_sectors} + d.private_sectors;
        }
        usb_key_partition_info_t got{};
        ASSERT_EQ(Trennic_GetKeyLUNConfig(h, 0, &got), 0u);
        // A layout without a hidden entry leaves hidden at 0, and the report must then say 0 as
        // well.
        if (PerLun(chip)) {
            EXPECT_EQ(got.public_sectors, hidden);
        }
        if (imageLun != nullptr) {
            state = host.State("drive-E");
            // Rounded up to whole sectors, 387 here or 198144 bytes. The 302 bytes past the end of
            // the image must read as zero.
            std::vector<uint8_t> sectors((imageBytes.size() + 511) / 512 * 512);
            state->ReadLun(0, start, static_cast<uint32_t>(sectors.size() / 512), sectors.data());
            EXPECT_TRUE(std::equal(imageBytes.begin(), imageBytes.end(), sectors.begin()));
            EXPECT_TRUE(
                std::all_of(sectors.begin() + static_cast<std::ptrdiff_t>(imageBytes.size()),
                            sectors.end(), [](uint8_t b) { return b == 0; }));
            // The image LUN is reported after the data LUNs: index 3 behind two of them, index 1
            // when there are none.
            ASSERT_EQ(Trennic_GetKeyLUNConfig(h, static_cast<uint32_t>(data.size() + 1), &got), 0u);
            EXPECT_EQ(got.lun_type, 4u);
            EXPECT_EQ(got.public_sectors, imageLun->public_sectors);
        }
        Trennic_CloseUSBDevice(h);
    }

    // Filled anew by SetUp for each test; PartSizesAcrossTheFatTypes also changes its length to
    // suit the part.
    std::string payload_;
};

// Built on the first call and kept for the whole run, so references and pointers to its rows stay
// valid. The last row asks for 67200000 sectors, just above the 67108864 that make 32 GiB, which
// is why it is marked heavy.
const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
        {"small public and private, hidden area", {Entry(1, 2048, 0, 77), Entry(3, 10000, 30000)}},
        {"FAT12-sized private part", {Entry(2, 5000, 8000)}},
        {"small parts, private area switched in", {Entry(3, 9000, 20000)}, false, false, true},
        {"large FAT16 and FAT32 parts", {Entry(3, 100000, 40000)}},
        {"FAT32 public part", {Entry(1, 4096, 0, 5), Entry(3, 1200000, 33000)}},
        {"three data LUNs",
         {Entry(1, 4096, 0, 9), Entry(3, 5000), Entry(2, 70000, 20000), Entry(3, 3000, 3000)},
         true},
        {"two data LUNs and an image LUN",
         {Entry(3, 40000, 6000), Entry(3, 300000), Entry(4, 2000)},
         true},
        {"image LUN only", {Entry(1, 1024, 0, 3), Entry(4, 1000)}, true},
        {"64-sector FAT32 clusters", {Entry(3, 67200000, 0)}, true, true},
    };
    return layouts;
}

TEST_F(KeyTools, LayoutsOnEveryFamily) {
    const uint32_t chips[] = {0x16030801, 0x16031109, 0x28060100, 0x02010100};
    const bool thin = SweepThinning() > 1;
    for (const uint32_t chip : chips) {
        for (const Layout& layout : Layouts()) {
            // Four of the nine layouts are perLunOnly, so the two chips that PerLun rejects run
            // five each. 0x16031109 runs eight, and 0x28060100 runs nine, or eight when thinned.
            if (layout.perLunOnly && !PerLun(chip)) continue;
            // The largest volume once, and not at all in a thinned run.
            if (layout.heavy && (thin || chip != 0x28060100)) continue;
            Check(chip, layout);
            if (HasFatalFailure()) return;
        }
    }
}

// Part sizes through the tools: every size around a change of FAT type of
// the small volume (and the old faulty 8297-8304), the two formatters' seam,
// and a thinned sample of the rest up to 32 MiB.
TEST_F(KeyTools, PartSizesAcrossTheFatTypes) {
    // Fixed sizes at the limits: the smallest parts, both sides of 32768 where the other formatter
    // takes over, and 65535 and 65536, where the sector count stops fitting in 16 bits.
    std::vector<uint32_t> sizes = {128, 129, 191, 192, 32767, 32768, 32769, 65535, 65536};
    format::SmallVolume previous;
    for (uint32_t n = 128; n < 0x8000; ++n) {
        format::SmallVolume sv;
        ASSERT_TRUE(format::PlanSmallVolume(n, sv));
        // Besides a new type, this catches a FAT that shrinks by two sectors or more while the
        // part grows by one: 40 to 38 counts, 40 to 39 does not. The first size has no
        // predecessor, hence the test for 128.
        if (n > 128 && (sv.type != previous.type || sv.fatSectors + 1 < previous.fatSectors)) {
            for (uint32_t m = n - 3; m <= n + 3; ++m) sizes.push_back(m);
        }
        previous = sv;
    }
    for (uint32_t n = 8290; n <= 8310; ++n) sizes.push_back(n);
    // Unthinned, this takes 131 sizes from 200 to 65070; with a thinning of 4 the stride is 1996
    // and 33 sizes remain.
    const uint32_t stride = 499 * static_cast<uint32_t>(SweepThinning());
    for (uint32_t n = 200; n <= 65536; n += stride) sizes.push_back(n);
    // The ranges overlap, and unique drops equal neighbours only, so the sort has to come first.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    // One drive serves all sizes, with room for the largest part. From the second size on, a
    // format therefore runs over the volume left by the one before.
    testing::TempHost host({testing::Drive('E', 0x28060100, 70000)});
    gSetLUN0Label("SWEEP");
    gSetImagePath("");
    TN_HANDLE h = Trennic_OpenUSBDevice("\\\\.\\E:", TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    const std::string image = host.State("drive-E")->LunImagePath(0);
    for (const uint32_t n : sizes) {
        // With no hidden entry the part starts at sector 0 of the device, which is what CheckPart
        // is given below.
        const E entry = Entry(3, n);
        ASSERT_EQ(Trennic_FormatKey(h, &entry, 1), 0u) << n;
        payload_.resize(n < 200 ? 4000 : 40000);  // the smallest volumes hold 12 KiB
        CheckPart(image, 0, n, host.Dir());
        // HasFailure also stops the sweep on failed EXPECTs, so the size named is the first bad
        // one. The break still leads to the close of the handle.
        if (HasFatalFailure() || HasFailure()) {
            ADD_FAILURE() << "part of " << n << " sectors";
            break;
        }
    }
    std::printf("%zu part sizes checked with fsck.fat and mtools\n", sizes.size());
    Trennic_CloseUSBDevice(h);
}

// The encrypted scheme: the private parts are written through the data key,
// so that after a login the drive shows a file system the tools accept and
// that takes a file; the public parts stay in the clear.
TEST_F(KeyTools, EncryptedPrivatePartsReadAfterLogin) {
    struct Case {
        const char* name;
        std::vector<E> entries;
        bool loggedIn;  // formatted while the private area is switched in
    } cases[] = {
        {"large FAT16 parts", {Entry(1, 2048, 0, 41), Entry(3, 204800, 122880)}, false},
        {"large parts, logged in", {Entry(3, 100000, 40000)}, true},
        {"small parts", {Entry(3, 10000, 20000)}, false},
        {"FAT12 private part, logged in", {Entry(2, 5000, 8000)}, true},
        {"second data LUN", {Entry(3, 3000, 3000), Entry(3, 40000, 36000)}, false},
    };
    // PerLun holds for both chips, so the loop below can place the data LUNs behind the hidden
    // area without asking.
    for (const uint32_t chip : {0x28060200u, 0x28060300u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on chip " + std::to_string(chip));
            uint64_t total = 0;
            for (const auto& e : c.entries) total += uint64_t{e.public_sectors} + e.private_sectors;
            auto drive = testing::Drive('E', chip, total + 4096);
            drive.device = {{"extendedSecurity", true}};
            testing::TempHost host({drive});
            gSetLUN0Label("SEALED");
            gSetLUN1Label("");
            gSetImagePath("");
            TN_HANDLE h =
                Trennic_OpenUSBDevice("\\\\.\\E:", TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
            ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
            // The login comes between two formats here, so the layout under test is written with
            // the private area already switched in. The other cases log in after the format, since
            // the export below needs the login either way.
            if (c.loggedIn) {
                const E first = Entry(3, 100, 100);
                ASSERT_EQ(Trennic_FormatKey(h, &first, 1), 0u);
                ASSERT_EQ(Trennic_LoginPrivateArea(h, ""), 0u);
            }
            const auto count = static_cast<uint32_t>(c.entries.size());
            ASSERT_EQ(Trennic_FormatKey(h, c.entries.data(), count), 0u);
            if (!c.loggedIn) {
                ASSERT_EQ(Trennic_LoginPrivateArea(h, ""), 0u);
            }

            const std::string raw = host.State("drive-E")->LunImagePath(0);
            uint64_t start = 0;
            uint32_t lun = 0;
            for (const auto& e : c.entries) {
                // The hidden entry has to come first in a layout, because it sets start instead of
                // adding to it. With 2048 hidden sectors and a public part of 204800, the private
                // part is expected at 206848.
                if (e.lun_type == 1) start = e.public_sectors;
                if (e.lun_type != 2 && e.lun_type != 3) continue;
                CheckPart(raw, start, e.public_sectors, host.Dir());
                // On the drive the private part is ciphertext: no partition table.
                std::vector<uint8_t> sector(512);
                {
                    std::ifstream in(raw, std::ios::binary);
                    in.seekg(static_cast<std::streamoff>((start + e.public_sectors) * 512));
                    in.read(reinterpret_cast<char*>(sector.data()), 512);
                }
                // Both signature bytes are tested together, as ciphertext may well hold one of
                // them by chance.
                EXPECT_FALSE(sector[510] == 0x55 && sector[511] == 0xAA);
                // Only the LUN the handle is on has its record's key loaded.
                if (lun == 0) {
                    const std::string priv = host.Dir() + "/private.img";
                    // The exported file begins with the private part itself, so CheckPart looks
                    // for its partition table at sector 0.
                    ASSERT_TRUE(sim::ExportKeyPart(host.Dir(), 'E', 0, true, priv));
                    CheckPart(priv, 0, e.private_sectors, host.Dir());
                }
                if (HasFatalFailure()) return;
                start += uint64_t{e.public_sectors} + e.private_sectors;
                // Counts data LUNs alone: the continue above skips this for a hidden entry, so the
                // first data LUN is 0 even behind a hidden area.
                ++lun;
            }
            Trennic_CloseUSBDevice(h);
        }
    }
}

// Without the data key (a password set, the private area switched out) the
// private parts cannot be written readably: the format is refused before
// anything changes.
TEST_F(KeyTools, EncryptedFormatWithoutTheKeyIsRefused) {
    // 262144 sectors leave ample room for the 80000 asked for below, so a refusal cannot come from
    // the size.
    auto drive = testing::Drive('E', 0x28060200, 0x40000);
    drive.device = {{"extendedSecurity", true}};
    testing::TempHost host({drive});
    TN_HANDLE h = Trennic_OpenUSBDevice("\\\\.\\E:", TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    const E first = Entry(3, 20000, 20000);
    ASSERT_EQ(Trennic_FormatKey(h, &first, 1), 0u);
    ASSERT_EQ(Trennic_ChangePassword(h, "", "pw", ""), 0u);
    // A logout clears the key the password check loaded.
    ASSERT_EQ(Trennic_LoginPrivateArea(h, "pw"), 0u);
    ASSERT_EQ(Trennic_LogoutPrivateArea(h), 0u);
    // Taken after the logout and compared right after the refused format. The comparison has to
    // stay ahead of the next format, which succeeds.
    const auto settings = host.State("drive-E")->ReservedSector(1);
    const E again[] = {Entry(3, 30000, 50000)};
    EXPECT_EQ(Trennic_FormatKey(h, again, 1), static_cast<uint32_t>(TN_ERR_KEY_NOT_OPEN));
    EXPECT_EQ(host.State("drive-E")->ReservedSector(1), settings);
    // Without a private part there is nothing to encrypt.
    const E open[] = {Entry(3, 30000)};
    EXPECT_EQ(Trennic_FormatKey(h, open, 1), 0u);
    // Logged in, the key is there.
    ASSERT_EQ(Trennic_LoginPrivateArea(h, "pw"), 0u);
    // The same layout that was refused above; the password has to be accepted after the format in
    // between for this step to be reached.
    EXPECT_EQ(Trennic_FormatKey(h, again, 1), 0u);
    Trennic_CloseUSBDevice(h);
}

}  // namespace
}  // namespace trennic::format
