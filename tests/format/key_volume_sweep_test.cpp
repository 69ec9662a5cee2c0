// Every part size from the smallest small volume to 32 MiB, through the plan
// the key format writes (the small volume below 16 MiB, the shared layout
// search above): the FAT type is the one its cluster count makes, and each
// FAT has an entry for every cluster.
#include <gtest/gtest.h>

#include <cstdio>

#include "format/fat_layout.h"
#include "format/key_format.h"
#include "platform/bytes.h"

namespace trennic::format {
namespace {

// Puts the value together byte by byte, low byte first, so fields at odd offsets of the boot
// sector can be read: 0x34 0x12 gives 0x1234.
uint32_t Le16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

// The common form to which both planners' results are brought, so that Sound can judge them by one
// set of rules.
struct Counted {
    FatType type;
    uint32_t clusters, fatSectors;
};

::testing::AssertionResult Sound(uint32_t n, const Counted& c) {
    const uint32_t bits = c.type == FatType::Fat32 ? 32 : c.type == FatType::Fat16 ? 16 : 12;
    // The type must follow from the cluster count alone: up to 4084 is FAT12, 4085 to 65524 is
    // FAT16, 65525 and more is FAT32. A volume without clusters fails for every type.
    const bool range = c.type == FatType::Fat32   ? c.clusters >= 65525
                       : c.type == FatType::Fat16 ? c.clusters >= 4085 && c.clusters <= 65524
                                                  : c.clusters >= 1 && c.clusters <= 4084;
    if (!range) {
        return ::testing::AssertionFailure()
               << n << " sectors: " << c.clusters << " clusters for FAT" << bits;
    }
    // The first two FAT entries belong to no cluster, hence the 2. One sector holds 4096 / 12 =
    // 341 FAT12 entries, enough for 339 clusters.
    if (uint64_t{c.fatSectors} * 512 * 8 / bits < uint64_t{c.clusters} + 2) {
        return ::testing::AssertionFailure() << n << " sectors: a FAT of " << c.fatSectors
                                             << " sectors for " << c.clusters << " clusters";
    }
    return ::testing::AssertionSuccess();
}

// The small volume as its boot sector and partition entry tell a reader.
Counted ReadSmall(uint32_t n, const SmallVolume& sv) {
    const uint8_t* b = sv.boot.data();
    const uint32_t v = GetLe32(b + bpb::kTotalSectors32);
    const uint32_t f = Le16(b + bpb::kFatSize16), c = b[bpb::kSectorsPerCluster];
    // Reserved sectors, two FATs and the root directory at 32 bytes an entry; 512 entries take 32
    // sectors.
    const uint32_t used =
        Le16(b + bpb::kReservedSectors) + 2 * f + Le16(b + bpb::kRootEntries) * 32 / 512;
    EXPECT_EQ(v, n - kSmallPartitionStart);
    EXPECT_EQ(GetLe32(sv.mbr.data() + mbr::kEntrySectorCount), v);
    const bool fat12 =
        std::string(reinterpret_cast<const char*>(b + bpb::kFsType16), 8) == "FAT12   ";
    EXPECT_EQ(sv.mbr[mbr::kEntryType], fat12 ? 0x01 : 0x0E) << n;
    EXPECT_EQ(fat12, sv.type == FatType::Fat12) << n;
    // If the fixed areas fill the volume, the unsigned difference would wrap to a huge count; 0 is
    // returned instead, which Sound rejects.
    return {sv.type, used < v ? (v - used) / c : 0, f};
}

TEST(KeyVolumeSweep, EveryPartSizeFitsItsFatType) {
    uint32_t fat12 = 0, fat16 = 0, fat32 = 0;
    const FatRules keyRules{false, true};
    for (uint32_t n = kSmallestVolumeSectors; n <= 65536; ++n) {
        Counted counted{};
        if (n < kLargeVolumeSectors) {
            SmallVolume sv;
            ASSERT_TRUE(PlanSmallVolume(n, sv)) << n;
            counted = ReadSmall(n, sv);
        } else {
            const auto layout = PlanFatLayout(n, kChooseFat32ElseFat1x, keyRules);
            ASSERT_TRUE(layout) << n;
            const uint32_t root = layout->RootSectors();
            // Signed, so that a layout whose root directory ends beyond the part shows up as a
            // negative size in the next check.
            const int64_t data = int64_t{n} - layout->RootSector() - root;
            ASSERT_GT(data, 0) << n;
            counted = {layout->type, static_cast<uint32_t>(data / layout->sectorsPerCluster),
                       layout->fatSectors};
            // The planner's own cluster count must agree with the one worked out here from the
            // sectors left for data.
            EXPECT_EQ(counted.clusters, layout->clusters) << n;
        }
        ASSERT_TRUE(Sound(n, counted));
        (counted.type == FatType::Fat12 ? fat12 : counted.type == FatType::Fat16 ? fat16 : fat32)++;
    }
    std::printf("part sizes 128-65536: %u FAT12, %u FAT16, %u FAT32, all sound\n", fat12, fat16,
                fat32);
    // Guards against a sweep that passes without ever meeting one of these types; the FAT32 count
    // is just printed.
    EXPECT_GT(fat12, 0u);
    EXPECT_GT(fat16, 0u);
}

}  // namespace
}  // namespace trennic::format
