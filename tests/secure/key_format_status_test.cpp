// Trennic_FormatKey: its refusals (nothing written) and the settings-sector
// fields it lays down on each family.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "format/key_format.h"
#include "tests/secure/key_fixture.h"

namespace trennic::testing {
namespace {

using E = usb_key_partition_info_t;

TEST(FormatKey, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        uint32_t chip;
        std::vector<E> entries;
        uint32_t status;
    };
    const uint32_t cap = 0x40000;
    const std::vector<Case> cases = {
        {"no entries", kChip1109, {}, TN_ERR_KEY_ENTRY_COUNT},
        {"five entries", kChip1109, std::vector<E>(5, Entry(3, 100)), TN_ERR_KEY_ENTRY_COUNT},
        {"zero access key", kChip1109, {Entry(1, 2048, 0, 0)}, TN_ERR_KEY_NO_ACCESS_KEY},
        {"second hidden",
         kChip2806,
         {Entry(1, 8, 0, 1), Entry(1, 8, 0, 2)},
         TN_ERR_KEY_SECOND_HIDDEN},
        {"second image", kChip2806, {Entry(4, 8), Entry(4, 8)}, TN_ERR_KEY_SECOND_IMAGE},
        {"one sector too many",
         kChip1109,
         {Entry(2, cap / 2), Entry(3, cap / 4, cap / 8), Entry(4, cap / 8 + 1)},
         TN_ERR_KEY_CAPACITY},
        {"image LUN on 0x0801",
         kChip0801,
         {Entry(3, 1000), Entry(4, 100)},
         TN_ERR_KEY_IMAGE_UNSUPPORTED},
        {"image LUN on 0x0201", kChip0201, {Entry(4, 100)}, TN_ERR_KEY_IMAGE_UNSUPPORTED},
        {"four LUN records",
         kChip2806,
         {Entry(3, 100), Entry(3, 100), Entry(3, 100), Entry(4, 100)},
         TN_ERR_KEY_ENTRY_COUNT},
        // One data LUN has room in the settings sector of these families.
        {"two data LUNs on 0x0801",
         kChip0801,
         {Entry(3, 1000), Entry(2, 500)},
         TN_ERR_KEY_ENTRY_COUNT},
        {"two data LUNs on 0x0201",
         kChip0201,
         {Entry(2, 1000), Entry(1, 8, 0, 3), Entry(3, 500)},
         TN_ERR_KEY_ENTRY_COUNT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyHost key(c.chip, cap);
        const auto before = key.Settings();
        key.host().ClearTrace();
        EXPECT_EQ(
            Trennic_FormatKey(key.h(), c.entries.data(), static_cast<uint32_t>(c.entries.size())),
            c.status);
        EXPECT_EQ(key.Settings(), before);
        for (const std::string& line : key.host().TraceLines()) {
            EXPECT_EQ(line.find(" d3 "), std::string::npos) << "settings written: " << line;
            EXPECT_EQ(line.find(" 2a "), std::string::npos) << "sectors written: " << line;
            EXPECT_EQ(line.find(" d8 08 "), std::string::npos) << "sectors written: " << line;
        }
    }
}

// The format reads the settings sector with D4 and then writes it with D3. The read fault has to
// be cleared before the second half, or the format would stop before it reached the write.
TEST(FormatKey, UnknownHandleAndFailedSettingsSector) {
    KeyHost key(kChip1109);
    const E entry = Entry(3, 1000);
    EXPECT_EQ(Trennic_FormatKey(reinterpret_cast<TN_HANDLE>(0x777), &entry, 1), TN_ERR_NOT_OPEN);
    key.AddFault(0xD4, std::nullopt);
    EXPECT_EQ(Trennic_FormatKey(key.h(), &entry, 1), TN_ERR_KEY_SETTINGS_READ);
    key.ClearFaults();
    key.AddFault(0xD3, std::nullopt);
    EXPECT_EQ(Trennic_FormatKey(key.h(), &entry, 1), TN_ERR_KEY_SETTINGS_WRITE);
}

// The areas lie end to end: the hidden area takes sectors 0 to 2047, the first LUN starts at 2048
// and spans 100000 + 50000, the second starts at 152048 and the third at 152048 + 20000 = 172048.
TEST(FormatKey, PerLunRecordsHiddenAreaAndKey) {
    for (uint32_t chip : {kChip1109, kChip2806}) {
        SCOPED_TRACE(chip);
        KeyHost key(chip, 0x80000);
        key.EditSettings([](auto& s) {
            s[0x100] = 0x09;  // an old marker layout and a password go
            s[0x101] = 0x51;
            s[0x81] = 'x';
            s[0xE9] = 3;
        });
        const E entries[] = {Entry(1, 2048, 0, 0x0102030480000005ull), Entry(3, 100000, 50000),
                             Entry(2, 20000), Entry(3, 5000)};
        ASSERT_EQ(Trennic_FormatKey(key.h(), entries, 4), TN_OK);
        const auto s = key.Settings();
        const size_t r = RecordBase(chip);
        // Four entries give three records, because the hidden area has none. A record is 13 bytes:
        // an attribute byte, then start, public and private sectors as big-endian words. The third
        // begins at r + 26, which puts its start at r + 27.
        EXPECT_EQ(s[0x3B], 3);
        EXPECT_EQ(s[r], 0);
        EXPECT_EQ(GetBe32(&s[r + 1]), 2048u);
        EXPECT_EQ(GetBe32(&s[r + 5]), 100000u);
        EXPECT_EQ(GetBe32(&s[r + 9]), 50000u);
        EXPECT_EQ(s[r + 13], 0x80);
        EXPECT_EQ(GetBe32(&s[r + 14]), 152048u);
        EXPECT_EQ(GetBe32(&s[r + 27]), 172048u);
        // The access key is stored high byte first. Its low half has the top bit set, so sign
        // extension would spoil the bytes 1, 2, 3, 4.
        const std::array<uint8_t, 8> keyBytes = {1, 2, 3, 4, 0x80, 0, 0, 5};
        EXPECT_TRUE(std::equal(keyBytes.begin(), keyBytes.end(), s.begin() + 0xE1));
        EXPECT_EQ(s[0xE9], 0);
        EXPECT_EQ(s[0x100], 0);
        EXPECT_EQ(s[0x81], 0);
        EXPECT_EQ(s[0x78], 11);

        // The report gives back what was asked for.
        usb_key_partition_info_t got{};
        ASSERT_EQ(Trennic_GetKeyLUNConfig(key.h(), 0, &got), TN_OK);
        EXPECT_EQ(got.struct_size, 24u);
        EXPECT_EQ(got.lun_type, 1u);
        EXPECT_EQ(got.public_sectors, 2048u);
        const std::array<std::array<uint32_t, 3>, 3> luns = {
            {{3, 100000, 50000}, {2, 20000, 0}, {3, 5000, 0}}};
        for (uint32_t i = 1; i <= 3; ++i) {
            ASSERT_EQ(Trennic_GetKeyLUNConfig(key.h(), i, &got), TN_OK);
            EXPECT_EQ(got.lun_type, luns[i - 1][0]) << i;
            EXPECT_EQ(got.public_sectors, luns[i - 1][1]) << i;
            EXPECT_EQ(got.private_sectors, luns[i - 1][2]) << i;
        }
        // The third data LUN has its record but no file system.
        EXPECT_EQ(key.Raw(172048, 1), std::vector<uint8_t>(512, 0));
        EXPECT_EQ(key.Raw(2048, 1)[510], 0x55);
    }
}

// Here the data LUN comes first and the hidden area takes what is left behind it, whatever the
// order of the entries and the size asked for: 262144 - 30000 = 232144 sectors, not 4096.
TEST(FormatKey, SingleLunFieldsAndHiddenAreaBehind) {
    for (uint32_t chip : {kChip0801, kChip0201}) {
        SCOPED_TRACE(chip);
        KeyHost key(chip, 0x40000);
        key.EditSettings([](auto& s) {
            s[0x2B] = 'p';
            PutBe32(&s[0x45], 777);  // an earlier private part
            PutBe32(&s[0x49], 777);
        });
        const E entries[] = {Entry(2, 30000), Entry(1, 4096, 0, 42)};
        ASSERT_EQ(Trennic_FormatKey(key.h(), entries, 2), TN_OK);
        const auto s = key.Settings();
        EXPECT_EQ(s[0x2B], 0);
        EXPECT_EQ(s[0x3B], 0x80);
        EXPECT_EQ(GetBe32(&s[0x3C]), 30000u);
        EXPECT_EQ(GetBe32(&s[0x45]), 0u);
        EXPECT_EQ(GetBe32(&s[0x49]), 0u);
        usb_key_partition_info_t got{};
        ASSERT_EQ(Trennic_GetKeyLUNConfig(key.h(), 0, &got), TN_OK);
        EXPECT_EQ(got.public_sectors, 0x40000u - 30000u);
        // Emptied so that the size seen after the failed call must come from that call, not from
        // the earlier success.
        got = {};
        EXPECT_EQ(Trennic_GetKeyLUNConfig(key.h(), 2, &got), TN_ERR_KEY_NO_ENTRY);
        EXPECT_EQ(got.struct_size, 24u);
    }
}

// Offsets 0x1C6 and 0x1CA are the start and length of the first MBR partition: 63 sectors are
// skipped, so 10000 leaves 9937. Two sectors per cluster give at most 4968 clusters, above the
// FAT12 limit of 4084, and 20 FAT sectors hold 5120 entries of 16 bits.
TEST(FormatKey, SmallVolumePlan) {
    format::SmallVolume v;
    ASSERT_TRUE(format::PlanSmallVolume(10000, v));
    EXPECT_EQ(GetLe32(&v.mbr[0x1C6]), 63u);
    EXPECT_EQ(GetLe32(&v.mbr[0x1CA]), 9937u);
    EXPECT_EQ(v.sectorsPerCluster, 2u);
    EXPECT_EQ(v.fatSectors, 20u);
    EXPECT_EQ(v.type, format::FatType::Fat16);
    // Too few clusters for FAT16: a 12-bit FAT, as every reader would count it.
    ASSERT_TRUE(format::PlanSmallVolume(4000, v));
    // 4000 - 63 leaves 3937 sectors, below the 4085 clusters FAT16 needs even at one sector each.
    // With 63 sectors nothing is left after the partition start.
    EXPECT_EQ(v.type, format::FatType::Fat12);
    EXPECT_FALSE(format::PlanSmallVolume(63, v));
}

TEST(FormatKey, ImageLunGetsTheFileExactly) {
    KeyHost key(kChip2806, 0x40000);
    const std::string image = key.host().Dir() + "/image.iso";
    std::vector<uint8_t> bytes(65536 * 2 + 700);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    {
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    const E entries[] = {Entry(3, 40000), Entry(4, 1000)};
    // Empty path: the record, no data.
    ASSERT_EQ(Trennic_FormatKey(key.h(), entries, 2), TN_OK);
    EXPECT_EQ(key.Settings()[0x3C + 13], 5);
    EXPECT_EQ(key.Settings()[0x67], 0xFF);
    EXPECT_EQ(key.Raw(40000, 1), std::vector<uint8_t>(512, 0));

    gSetImagePath((image + ".none").c_str());
    EXPECT_EQ(Trennic_FormatKey(key.h(), entries, 2), TN_ERR_KEY_IMAGE_MISSING);
    // Stale bytes where the last chunk ends would show past the file's end.
    key.PutRaw(40000 + 256, std::vector<uint8_t>(512 * 2, 0xEE));
    gSetImagePath(image.c_str());
    ASSERT_EQ(Trennic_FormatKey(key.h(), entries, 2), TN_OK);
    const auto got = key.Raw(40000, 258);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(bytes.size()), got.end(),
                            [](uint8_t b) { return b == 0; }));
    usb_key_partition_info_t info{};
    ASSERT_EQ(Trennic_GetKeyLUNConfig(key.h(), 2, &info), TN_OK);
    EXPECT_EQ(info.lun_type, 4u);

    // A failed write of a chunk, and an image larger than its LUN.
    key.AddFault(0xD8, 0x08, 2);
    EXPECT_EQ(Trennic_FormatKey(key.h(), entries, 2), TN_ERR_KEY_WRITE);
    key.ClearFaults();
    // An image larger than its LUN is refused before the layout is written.
    const auto before = key.Settings();
    const E tiny[] = {Entry(3, 40000), Entry(4, 100)};
    key.host().ClearTrace();
    EXPECT_EQ(Trennic_FormatKey(key.h(), tiny, 2), TN_ERR_KEY_WRITE);
    EXPECT_EQ(key.Settings(), before);
    for (const std::string& line : key.host().TraceLines()) {
        EXPECT_EQ(line.find(" d3 "), std::string::npos) << line;
        EXPECT_EQ(line.find(" d8 08 "), std::string::npos) << line;
    }
}

// Each of the small volume's five writes (partition table, boot record,
// two FATs, root directory) that fails ends the format with 34.
TEST(FormatKey, SmallVolumeWriteFailuresAreReported) {
    for (uint32_t failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        KeyHost key(kChip1109, 0x40000);
        key.AddFault(0xD8, 0x08, failing, false);
        const E entry = Entry(3, 10000);
        EXPECT_EQ(Trennic_FormatKey(key.h(), &entry, 1), TN_ERR_KEY_WRITE);
        key.ClearFaults();
        EXPECT_EQ(Trennic_FormatKey(key.h(), &entry, 1), TN_OK);
    }
}

TEST(FormatKey, FatTimestamp) {
    const platform::LocalTime t{2026, 12, 18, 19, 45, 31};
    // FAT dates count years from 1980, so 2026 is 46, and FAT times count two-second steps, so 31
    // seconds become 15. The date 0x5D92 fills the high half and the time 0x9DAF the low half.
    EXPECT_EQ(format::FatTimestamp(t),
              (uint32_t{46 << 9 | 12 << 5 | 18} << 16) | (19 << 11 | 45 << 5 | 15));
}

}  // namespace
}  // namespace trennic::testing
