// What Trennic_DoFormat writes and in which requests; the read-back checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "channel/current_device.h"
#include "format/fat_image.h"
#include "format/fat_layout.h"
#include "platform/bytes.h"
#include "tests/format/fake_disk_host.h"
#include "trennic.h"

namespace trennic::format {
namespace {

using testing::FakeDiskHost;

// Runs Trennic_DoFormat against a disk in memory, then looks at the requests it sent and the
// sectors it left. Expected positions come from PlanFatLayout, called with the same size and file
// system choice, so these tests check the content and order of the writes and take the layout from
// the planner. Sector contents are compared byte by byte at their on-disk offsets. SetUp installs
// the fake disk as the platform's host and TearDown removes it, because host and current device
// are global and would leak into the next test.
class FormatOnFakeDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        auto owned = std::make_unique<FakeDiskHost>();
        // The platform takes ownership of the host, so this pointer is a mere view of it. It must
        // not be used after ResetHost.
        disk = owned.get();
        platform::InstallHost(std::move(owned));
        // The chip decides which command the read-back uses: this one takes the vendor read,
        // 0x16030801 takes READ(10).
        channel::Current().chipId = 0x28060100;
        record.dwEnableFixups = 1;
        record.bUpdateCodeBank = 1;
    }
    void TearDown() override {
        platform::ResetHost();
        channel::ResetCurrentDeviceForTesting();
    }
    // The tests use choice 0 for FAT32 and 1 for FAT16.
    uint32_t Format(const char* label, int choice, uint32_t first, uint32_t total) {
        return Trennic_DoFormat(platform::ToApi(FakeDiskHost::kHandle), label, choice, first, total,
                                &record);
    }
    // A null result means that the sector is all zero or was not written; the fake disk does not
    // tell the two apart. The pointer goes stale once the sector is erased or the map cleared.
    const std::array<uint8_t, 512>* At(uint32_t lba) const {
        auto it = disk->sectors.find(lba);
        return it == disk->sectors.end() ? nullptr : &it->second;
    }
    FakeDiskHost* disk = nullptr;
    _SDeviceInfo_4RecoveryAndUdate record{};
};

// Takes the length from the caller, so zeros and padding blanks in fixed-width fields are part of
// the comparison.
std::string Text(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST_F(FormatOnFakeDisk, RequestSequenceIsChunkedWritesThenTwoReads) {
    const uint32_t first = 1000;
    const uint32_t total = 614400;  // 300 MiB, FAT16
    ASSERT_EQ(Format("", 1, first, total), 0u);
    const auto plan = PlanFatLayout(total, 1, RulesFor(1, 1, 0));
    ASSERT_TRUE(plan);
    const uint32_t image = plan->ImageSectors();
    // Rounds up to whole chunks of 32 sectors: an image of 33 sectors would need (33 + 31) / 32 =
    // 2 writes.
    const size_t writes = (image + 31) / 32;
    ASSERT_EQ(disk->requests.size(), writes + 2 + writes);  // then the whole image read back
    for (size_t i = 0; i < writes; ++i) {
        SCOPED_TRACE(i);
        const auto& r = disk->requests[i];
        // The last chunk carries what is left, so its count and data length may be below 32
        // sectors.
        const uint32_t count = std::min<uint32_t>(32, image - static_cast<uint32_t>(i) * 32);
        const uint8_t expected[10] = {0xD8, 0x08, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(count), 0};
        uint8_t cdb[10];
        std::memcpy(cdb, expected, 10);
        PutBe32(cdb + 2, first + static_cast<uint32_t>(i) * 32);
        EXPECT_EQ(0, std::memcmp(r.cdb.data(), cdb, 10));
        EXPECT_EQ(r.direction, Direction::Out);
        EXPECT_EQ(r.length, count * 512);
    }
    // Read back the MBR, then the boot sector.
    const uint32_t readAt[2] = {first, first + plan->partitionStart};
    for (int k = 0; k < 2; ++k) {
        const auto& r = disk->requests[writes + k];
        EXPECT_EQ(r.cdb[0], 0xD8);
        EXPECT_EQ(r.cdb[1], 0x07);
        EXPECT_EQ(GetBe32(r.cdb.data() + 2), readAt[k]);
        EXPECT_EQ(r.cdb[8], 1);
        EXPECT_EQ(r.direction, Direction::In);
        EXPECT_EQ(r.length, 512u);
    }
}

TEST_F(FormatOnFakeDisk, ReadBackUsesReadTenOnOlderChips) {
    channel::Current().chipId = 0x16030801;
    ASSERT_EQ(Format("", 1, 0, 614400), 0u);
    ASSERT_GE(disk->requests.size(), 2u);
    // The last two requests belong to the read-back of the image, so this covers the reads that
    // follow the MBR and boot sector checks.
    EXPECT_EQ(disk->requests[disk->requests.size() - 2].cdb[0], 0x28);
    EXPECT_EQ(disk->requests.back().cdb[0], 0x28);
    EXPECT_EQ(disk->requests.front().cdb[0], 0xD8);  // writes stay on the vendor form
}

TEST_F(FormatOnFakeDisk, Fat32SectorsOnDisk) {
    const uint32_t total = 4194304;
    // The exclamation mark is dropped from the label, the lower case stays, and blanks fill it up
    // to 11 characters. The area starts at sector 0, so sector numbers of the plan can be used on
    // the disk directly.
    ASSERT_EQ(Format("my disk!", 0, 0, total), 0u);
    const auto plan = PlanFatLayout(total, 0, RulesFor(1, 1, 0));
    ASSERT_TRUE(plan);
    const uint32_t p = plan->partitionStart;
    const uint32_t f = plan->fatSectors;

    // MBR: boot code, message, disk signature, the one entry.
    const auto* mbr = At(0);
    ASSERT_TRUE(mbr);
    EXPECT_EQ((*mbr)[0], 0xFA);
    EXPECT_EQ(
        Text(mbr->data() + 0xB8, 65),
        std::string("Pen Drive Without Operating System.Remove Pen Drive And Reboot. ") + '\0');
    EXPECT_EQ(GetBe32(mbr->data() + 0x1B8), 0x01020304u);
    EXPECT_EQ((*mbr)[0x1BE], 0x00);
    EXPECT_EQ((*mbr)[0x1C2], 0x0B);
    // 128 heads x 63 sectors: P < 63 lies in head 0.
    const auto startChs = EncodeChs(p, {128, 63});
    EXPECT_EQ(0, std::memcmp(mbr->data() + 0x1BF, startChs.data(), 3));
    const auto endChs = EncodeChs(total - p, {128, 63});
    EXPECT_EQ(0, std::memcmp(mbr->data() + 0x1C3, endChs.data(), 3));
    EXPECT_EQ(GetLe32(mbr->data() + 0x1C6), p);
    // Start and length add up to total: the partition runs to the end of the area.
    EXPECT_EQ(GetLe32(mbr->data() + 0x1CA), total - p);
    for (size_t i = 0x1CE; i < 0x1FE; ++i) EXPECT_EQ((*mbr)[i], 0) << i;
    EXPECT_EQ((*mbr)[0x1FE], 0x55);
    EXPECT_EQ((*mbr)[0x1FF], 0xAA);

    // Boot sector and its backup.
    const auto* boot = At(p);
    ASSERT_TRUE(boot);
    const uint8_t head[] = {0xEB, 0x58, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
    EXPECT_EQ(0, std::memcmp(boot->data(), head, sizeof(head)));
    // Fields at odd offsets are put together from single bytes, low byte first, which avoids an
    // unaligned 16-bit read.
    EXPECT_EQ((*boot)[0x0B] | ((*boot)[0x0C] << 8), 512);
    EXPECT_EQ((*boot)[0x0D], 16);
    // The 32 reserved sectors put the first FAT at p + 32, where it is looked for below.
    EXPECT_EQ((*boot)[0x0E] | ((*boot)[0x0F] << 8), 32);
    EXPECT_EQ((*boot)[0x10], 2);
    // The three 16-bit fields for root entries, total sectors and FAT size must be 0 on FAT32. The
    // root is an ordinary cluster chain there, and the 32-bit fields at 0x20 and 0x24 hold the two
    // sizes.
    EXPECT_EQ((*boot)[0x11] | ((*boot)[0x12] << 8), 0);
    EXPECT_EQ((*boot)[0x13] | ((*boot)[0x14] << 8), 0);
    EXPECT_EQ((*boot)[0x15], 0xF8);
    EXPECT_EQ((*boot)[0x16] | ((*boot)[0x17] << 8), 0);
    EXPECT_EQ((*boot)[0x18] | ((*boot)[0x19] << 8), 63);
    EXPECT_EQ((*boot)[0x1A] | ((*boot)[0x1B] << 8), 128);
    EXPECT_EQ(GetLe32(boot->data() + 0x1C), p);
    EXPECT_EQ(GetLe32(boot->data() + 0x20), total - p);
    EXPECT_EQ(GetLe32(boot->data() + 0x24), f);
    EXPECT_EQ((*boot)[0x28] | ((*boot)[0x29] << 8), 0);
    EXPECT_EQ((*boot)[0x2A] | ((*boot)[0x2B] << 8), 0);
    EXPECT_EQ(GetLe32(boot->data() + 0x2C), 2u);
    // FSInfo is sector 1 and the backup boot sector is 6, counted from the partition start. The
    // checks at p + 1 and p + 6 below rely on these values, and the backup of FSInfo follows at p
    // + 7.
    EXPECT_EQ((*boot)[0x30] | ((*boot)[0x31] << 8), 1);
    EXPECT_EQ((*boot)[0x32] | ((*boot)[0x33] << 8), 6);
    for (size_t i = 0x34; i < 0x40; ++i) EXPECT_EQ((*boot)[i], 0) << i;
    EXPECT_EQ((*boot)[0x40], 0x80);
    EXPECT_EQ((*boot)[0x41], 0);
    EXPECT_EQ((*boot)[0x42], 0x29);
    EXPECT_EQ(GetBe32(boot->data() + 0x43), 0x31323334u);
    EXPECT_EQ(Text(boot->data() + 0x47, 11), "my disk    ");
    EXPECT_EQ(Text(boot->data() + 0x52, 8), "FAT32   ");
    EXPECT_EQ((*boot)[0x5A], 0xFA);  // our boot code
    EXPECT_EQ((*boot)[0x1FE], 0x55);
    EXPECT_EQ((*boot)[0x1FF], 0xAA);
    ASSERT_TRUE(At(p + 6));
    EXPECT_EQ(*At(p + 6), *boot);

    // FSInfo and its backup; the signature sectors.
    for (uint32_t at : {p + 1, p + 7}) {
        const auto* info = At(at);
        ASSERT_TRUE(info) << at;
        EXPECT_EQ(GetLe32(info->data()), 0x41615252u);
        EXPECT_EQ(GetLe32(info->data() + 484), 0x61417272u);
        EXPECT_EQ(GetLe32(info->data() + 488), plan->clusters - 1);  // cluster 2 is the root
        // The hint for the next free cluster: 2 is taken by the root, so the search starts at 3.
        EXPECT_EQ(GetLe32(info->data() + 492), 3u);
        EXPECT_EQ(GetLe32(info->data() + 508), 0xAA550000u);
    }
    for (uint32_t at : {p + 2, p + 8}) {
        const auto* sig = At(at);
        ASSERT_TRUE(sig) << at;
        EXPECT_EQ((*sig)[510], 0x55);
        EXPECT_EQ((*sig)[511], 0xAA);
    }
    // Reserved sectors without content must stay zero, up to the last one at p + 31.
    for (uint32_t at : {p + 3, p + 4, p + 5, p + 9, p + 31}) EXPECT_FALSE(At(at)) << at;

    // The two FATs' first entries.
    const uint8_t fatHead[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                               0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    // The second FAT starts f sectors after the first and must begin with the same three 4-byte
    // entries. The third belongs to cluster 2 and is an end mark, as the root takes up a single
    // cluster.
    for (uint32_t at : {p + 32, p + 32 + f}) {
        const auto* fat = At(at);
        ASSERT_TRUE(fat) << at;
        EXPECT_EQ(0, std::memcmp(fat->data(), fatHead, sizeof(fatHead)));
        for (size_t i = sizeof(fatHead); i < 512; ++i) ASSERT_EQ((*fat)[i], 0);
    }

    // The label entry in cluster 2, stamped with the host's local time.
    const auto* root = At(p + 32 + 2 * f);
    ASSERT_TRUE(root);
    EXPECT_EQ(Text(root->data(), 11), "my disk    ");
    EXPECT_EQ((*root)[11], 0x08);
    EXPECT_EQ((*root)[13], 0);
    // FAT time counts seconds in steps of two, so 31 becomes 15 and the value is 26624 + 1440 + 15
    // = 28079. The date counts years from 1980: 46 * 512 + 12 * 32 + 18 = 23954.
    const uint16_t time = 13 * 2048 + 45 * 32 + 31 / 2;
    const uint16_t date = (2026 - 1980) * 512 + 12 * 32 + 18;
    EXPECT_EQ((*root)[14] | ((*root)[15] << 8), time);
    EXPECT_EQ((*root)[16] | ((*root)[17] << 8), date);
    EXPECT_EQ((*root)[18] | ((*root)[19] << 8), date);
    EXPECT_EQ((*root)[22] | ((*root)[23] << 8), time);
    EXPECT_EQ((*root)[24] | ((*root)[25] << 8), date);
    for (size_t i = 32; i < 512; ++i) ASSERT_EQ((*root)[i], 0);

    // Nothing else: MBR, boot sector, FSInfo and signature sector, their
    // backups, two FAT heads, the label entry.
    EXPECT_EQ(disk->sectors.size(), 10u);
}

TEST_F(FormatOnFakeDisk, Fat16SectorsOnDisk) {
    const uint32_t total = 614400;
    ASSERT_EQ(Format("DATA", 1, 0, total), 0u);
    const auto plan = PlanFatLayout(total, 1, RulesFor(1, 1, 0));
    ASSERT_TRUE(plan);
    const uint32_t p = plan->partitionStart;
    const auto* boot = At(p);
    ASSERT_TRUE(boot);
    const uint8_t head[] = {0xEB, 0x00, 0x90, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(0, std::memcmp(boot->data(), head, sizeof(head)));
    EXPECT_EQ((*boot)[0x0D], 16);
    // 512 root entries of 32 bytes fill 32 sectors. On FAT16 the root is a fixed area between the
    // FATs and the data, not a cluster chain.
    EXPECT_EQ((*boot)[0x11] | ((*boot)[0x12] << 8), 512);
    EXPECT_EQ((*boot)[0x16] | ((*boot)[0x17] << 8), plan->fatSectors);
    EXPECT_EQ((*boot)[0x18] | ((*boot)[0x19] << 8), 63);
    EXPECT_EQ((*boot)[0x1A] | ((*boot)[0x1B] << 8), 16);
    EXPECT_EQ((*boot)[0x24], 0x80);
    EXPECT_EQ((*boot)[0x25], 0);
    EXPECT_EQ((*boot)[0x26], 0x29);
    EXPECT_EQ(GetBe32(boot->data() + 0x27), 0x1318FDE0u);
    EXPECT_EQ(Text(boot->data() + 0x2B, 11), "DATA       ");
    EXPECT_EQ(Text(boot->data() + 0x36, 8), "FAT16   ");
    for (size_t i = 0x3E; i < 0x1FE; ++i) ASSERT_EQ((*boot)[i], 0) << i;  // no boot code
    const uint8_t fatHead[] = {0xF8, 0xFF, 0xFF, 0xFF};
    for (uint32_t at : {p + 32, p + 32 + plan->fatSectors}) {
        ASSERT_TRUE(At(at));
        EXPECT_EQ(0, std::memcmp(At(at)->data(), fatHead, 4));
        // The FAT head holds two 2-byte entries and nothing more: the root uses no cluster here,
        // so the entry for cluster 2 stays free.
        EXPECT_EQ((*At(at))[4], 0);
    }
    const auto* root = At(p + 32 + 2 * plan->fatSectors);
    ASSERT_TRUE(root);
    EXPECT_EQ(Text(root->data(), 11), "DATA       ");
    EXPECT_EQ((*root)[11], 0x08);
    EXPECT_EQ(disk->sectors.size(), 5u);  // MBR, boot sector, two FAT heads, label entry
}

TEST_F(FormatOnFakeDisk, UnnamedVolumeHasNoLabelEntry) {
    // Nothing of this label is left once the unusable characters and blanks are gone. The boot
    // sector then carries the standard "NO NAME" text, and the root directory stays empty.
    ASSERT_EQ(Format("!?  ", 1, 0, 614400), 0u);
    const auto plan = PlanFatLayout(614400, 1, RulesFor(1, 1, 0));
    ASSERT_TRUE(plan);
    ASSERT_TRUE(At(plan->partitionStart));
    EXPECT_EQ(Text(At(plan->partitionStart)->data() + 0x2B, 11), "NO NAME    ");
    EXPECT_FALSE(At(plan->RootSector()));
}

TEST_F(FormatOnFakeDisk, StatusCodes) {
    EXPECT_EQ(Format("", 1, 0, 0), 99u);
    // One sector short of the limit: 16 MiB is 32768 sectors, and the 512 MiB of the next line are
    // 1048576.
    EXPECT_EQ(Format("", 1, 0, 32767), 100u);           // below 16 MiB
    EXPECT_EQ(Format("", 0, 0, 1048575), 100u);         // FAT32 below 512 MiB
    EXPECT_EQ(Format("", 7, 0, 4194304), 100u);         // no such choice
    EXPECT_EQ(Format("", 0, 0x100, 0xFFFFFFFF), 100u);  // would run past sector 2^32 - 1
    // The arguments are checked before anything is sent, so a refused call leaves the disk as it
    // was.
    EXPECT_TRUE(disk->requests.empty());
    EXPECT_EQ(Trennic_DoFormat(platform::ToApi(FakeDiskHost::kHandle), "", 1, 0, 614400, nullptr),
              100u);
    EXPECT_TRUE(disk->requests.empty());
}

TEST_F(FormatOnFakeDisk, FailuresGive101) {
    struct Row {
        const char* what;
        size_t failRequest;  // 0: none
        uint32_t spoilLba;   // UINT32_MAX: none
    };
    const auto plan = PlanFatLayout(614400, 1, RulesFor(1, 1, 0));
    ASSERT_TRUE(plan);
    const size_t writes = (plan->ImageSectors() + 31) / 32;
    const Row rows[] = {
        {"first write", 1, UINT32_MAX},
        {"a middle write", writes / 2, UINT32_MAX},
        {"MBR read", writes + 1, UINT32_MAX},
        {"boot read", writes + 2, UINT32_MAX},
        {"MBR differs", 0, 0},
        {"boot sector differs", 0, plan->partitionStart},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // failRequest is compared with the length of this list, so it must start empty for each
        // row.
        disk->requests.clear();
        disk->sectors.clear();
        disk->failRequest = r.failRequest;
        // The sector number is captured by value, because the function stays in the fake disk
        // after the row has gone out of scope. UINT32_MAX matches none of the reads on this small
        // disk.
        disk->spoilRead = [spoil = r.spoilLba](uint32_t lba, uint8_t* data, uint32_t) {
            if (lba == spoil) data[100] ^= 0x01;
        };
        EXPECT_EQ(Format("", 1, 0, 614400), 101u);
        // The first failing step ends the run.
        const size_t expectedRequests = r.failRequest != 0 ? r.failRequest
                                        : r.spoilLba == 0  ? writes + 1
                                                           : writes + 2;
        // A refused request is counted too. A changed MBR ends the run after the first check read
        // and a changed boot sector after the second, so the read-back of the whole image does not
        // begin.
        EXPECT_EQ(disk->requests.size(), expectedRequests);
    }
}

TEST(StampDirEntryTimes, FatEncodingAndClamping) {
    struct Row {
        platform::LocalTime now;
        uint16_t time, date;
    };
    // The earliest date is 0 * 512 + 1 * 32 + 1 = 33, and 2107 is the last year that fits the
    // seven-bit field (127). The third row has an odd second, 1, which is lost to the two-second
    // steps.
    const Row rows[] = {
        {{1980, 1, 1, 0, 0, 0}, 0, 33},
        {{2107, 12, 31, 23, 59, 59}, 23 * 2048 + 59 * 32 + 29, 127 * 512 + 12 * 32 + 31},
        {{2026, 6, 15, 8, 30, 1}, 8 * 2048 + 30 * 32, 46 * 512 + 6 * 32 + 15},
        {{1970, 1, 1, 0, 0, 0}, 0, 33},  // before FAT time: the first FAT year
    };
    for (const Row& r : rows) {
        uint8_t entry[32];
        // The fill pattern makes stray writes visible: bytes 12 and 20 lie next to the stamped
        // fields and must still hold 0xAA.
        std::memset(entry, 0xAA, sizeof(entry));
        StampDirEntryTimes(entry, r.now);
        EXPECT_EQ(entry[13], 0);
        EXPECT_EQ(entry[14] | (entry[15] << 8), r.time);
        EXPECT_EQ(entry[16] | (entry[17] << 8), r.date);
        EXPECT_EQ(entry[18] | (entry[19] << 8), r.date);
        EXPECT_EQ(entry[22] | (entry[23] << 8), r.time);
        EXPECT_EQ(entry[24] | (entry[25] << 8), r.date);
        EXPECT_EQ(entry[20], 0xAA);  // untouched
        EXPECT_EQ(entry[12], 0xAA);
    }
}

}  // namespace
}  // namespace trennic::format
