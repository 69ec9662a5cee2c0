// Layout choices of the FAT format: type, cluster size, start, FAT size.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "format/fat_layout.h"
#include "platform/bytes.h"

namespace trennic::format {
namespace {

// Checks the layout functions against fixed numbers: first the tables for cluster size and
// geometry and the CHS packing, then the type and cluster size PlanFatLayout settles on, and last
// the bytes it puts into the boot sector and MBR. The field tests read the start and FAT size from
// the plan and check that the rest agrees with them, so the exact start is left open. The tests
// share only the two rule sets and the little-endian readers, and can run in any order.
constexpr FatRules kRecoveryRules{true, false};  // what the recovery run passes
constexpr FatRules kOlderRules{false, true};

uint32_t Le16(const Sector& s, size_t at) {
    return s[at] | (s[at + 1] << 8);
}
uint32_t Le32(const Sector& s, size_t at) {
    return GetLe32(s.data() + at);
}

TEST(FatTables, ClusterSizesAtBandEdges) {
    struct Row {
        uint64_t mib;
        uint32_t fat1x, fat32Fixups, fat32Plain;
    };
    // Many rows come in pairs around a limit, such as 127 and 128 MiB, where the FAT12/16 size
    // goes from 4 to 8 sectors. Zero means there is no size for that capacity. The two FAT32
    // columns differ from 512 to 8191 MiB and agree from 8192 on.
    const Row rows[] = {
        {15, 0, 0, 0},        {16, 4, 0, 0},      {127, 4, 0, 0},     {128, 8, 0, 0},
        {255, 8, 0, 0},       {256, 16, 0, 0},    {511, 16, 0, 0},    {512, 32, 16, 8},
        {1023, 32, 16, 8},    {1024, 64, 16, 8},  {2048, 64, 16, 8},  {2049, 128, 16, 8},
        {4096, 128, 16, 8},   {4097, 0, 16, 8},   {8191, 0, 16, 8},   {8192, 0, 16, 16},
        {16383, 0, 16, 16},   {16384, 0, 32, 32}, {32767, 0, 32, 32}, {32768, 0, 64, 64},
        {2097151, 0, 64, 64},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mib);
        EXPECT_EQ(Fat1xClusterSectors(r.mib), r.fat1x);
        EXPECT_EQ(Fat32ClusterSectors(r.mib, true), r.fat32Fixups);
        EXPECT_EQ(Fat32ClusterSectors(r.mib, false), r.fat32Plain);
    }
}

TEST(FatTables, GeometryRowsAndLargeDrives) {
    struct Row {
        uint64_t mib;
        uint16_t heads, spt;
    };
    // Heads and sectors change at different steps: going from 2 to 3 MiB doubles the sectors, from
    // 16 to 17 MiB the heads. From 2048 MiB the rows stay at 128 heads and 63 sectors; 63 is the
    // most the six sector bits of a CHS address can hold.
    const Row rows[] = {{0, 2, 16},       {2, 2, 16},       {3, 2, 32},        {16, 2, 32},
                        {17, 4, 32},      {100, 8, 32},     {256, 16, 32},     {300, 16, 63},
                        {1000, 32, 63},   {2016, 64, 63},   {2048, 128, 63},   {32768, 128, 63},
                        {32769, 128, 63}, {65536, 128, 63}, {2097151, 128, 63}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mib);
        const Geometry g = GeometryFor(r.mib);
        EXPECT_EQ(g.heads, r.heads);
        EXPECT_EQ(g.sectorsPerTrack, r.spt);
    }
}

TEST(FatTables, ChsEncoding) {
    const Geometry g{16, 63};
    // 1008 sectors per cylinder: 1008*700 + 63*5 + 9 -> cylinder 700, head 5, sector 10.
    const auto chs = EncodeChs(1008 * 700 + 63 * 5 + 9, g);
    EXPECT_EQ(chs[0], 5);
    // Cylinder 700 needs ten bits: 700 >> 2 is 0xAF, its top two bits give 0x80, and with sector
    // 10 the byte is 0x8A. The low eight bits, 0xBC, follow in the next byte.
    EXPECT_EQ(chs[1], 10 | ((700 >> 2) & 0xC0));
    EXPECT_EQ(chs[2], 700 & 0xFF);
    // Cylinder bits above bit 9 are dropped.
    const auto wrapped = EncodeChs(1008 * (1024 + 3), g);
    EXPECT_EQ(wrapped[0], 0);
    EXPECT_EQ(wrapped[1], 1);
    EXPECT_EQ(wrapped[2], 3);
}

struct PlanCase {
    const char* name;
    uint32_t total;
    int choice;
    FatRules rules;
    std::optional<FatType> type;  // nullopt: no layout
    uint32_t cluster;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlanCase; without it a failure would dump the raw bytes of the row.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, TypeAndCluster) {
    const PlanCase& c = GetParam();
    const auto plan = PlanFatLayout(c.total, c.choice, c.rules);
    if (!c.type) {
        EXPECT_FALSE(plan.has_value());
        return;
    }
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->type, *c.type);
    EXPECT_EQ(plan->sectorsPerCluster, c.cluster);
    EXPECT_EQ(plan->bootSector[bpb::kSectorsPerCluster], c.cluster);
}

// Many rows sit right at a limit. For FAT16, 262096 / 4 is 65524 and keeps size 4, while 262100 /
// 4 is 65525 and moves to 8. At 4097 * 2048 - 1 the estimate with 128 is 65552, and no larger size
// is left. At exactly 512 MiB the fixups table says 16, but 1048576 / 16 is 65536, only 11 above
// the FAT32 minimum; FATs of about 512 sectors each use that up, so 8 is expected.
INSTANTIATE_TEST_SUITE_P(
    Capacities, PlanTable,
    ::testing::Values(
        PlanCase{"TwoGiBFat32Fixups", 4194304, 0, kRecoveryRules, FatType::Fat32, 16},
        PlanCase{"TwoGiBFat32Plain", 4194304, 0, kOlderRules, FatType::Fat32, 8},
        PlanCase{"ChoiceOneBelow16MiB", 32767, 1, kRecoveryRules, std::nullopt, 0},
        PlanCase{"ChoiceTwoBelow16MiB", 32767, 2, kRecoveryRules, std::nullopt, 0},
        PlanCase{"ChoiceOneAt16MiB", 32768, 1, kRecoveryRules, FatType::Fat16, 4},
        PlanCase{"ChoiceTwo300MiB", 614400, 2, kRecoveryRules, FatType::Fat16, 16},
        PlanCase{"ChoiceTwo600MiB", 1228800, 2, kRecoveryRules, FatType::Fat32, 16},
        PlanCase{"ChoiceZeroBelow512MiB", 1048575, 0, kRecoveryRules, std::nullopt, 0},
        PlanCase{"ChoiceThree", 4194304, 3, kRecoveryRules, std::nullopt, 0},
        PlanCase{"ChoiceNegative", 4194304, -1, kRecoveryRules, std::nullopt, 0},
        PlanCase{"Fat16At1GiB", 2097152, 1, kRecoveryRules, FatType::Fat16, 64},
        PlanCase{"Fat16Just2049MiB", 2049 * 2048, 1, kRecoveryRules, FatType::Fat16, 128},
        // The estimate T/64 reaches 65525 at the top of the band: the next
        // cluster size takes over instead of refusing the drive.
        PlanCase{"Fat16TopOfBand", 4194303, 1, kRecoveryRules, FatType::Fat16, 128},
        PlanCase{"Fat16At2048MiB", 4194304, 1, kRecoveryRules, FatType::Fat16, 128},
        PlanCase{"Fat16Band4TopMoves", 262100, 1, kRecoveryRules, FatType::Fat16, 8},
        PlanCase{"Fat16Band4BelowTop", 262096, 1, kRecoveryRules, FatType::Fat16, 4},
        PlanCase{"Fat16EstimateEdgeBelow", 4193536, 1, kRecoveryRules, FatType::Fat16, 64},
        PlanCase{"Fat16EstimateEdgeAbove", 4193537, 1, kRecoveryRules, FatType::Fat16, 128},
        PlanCase{"Fat16Beyond4GiB", 4097 * 2048, 1, kRecoveryRules, std::nullopt, 0},
        PlanCase{"Fat16TopNoBiggerCluster", 4097 * 2048 - 1, 1, kRecoveryRules, std::nullopt, 0},
        PlanCase{"Fat32Just512MiBFixups", 512 * 2048, 0, kRecoveryRules, FatType::Fat32, 8},
        PlanCase{"Fat32At8GiB", 8192u * 2048, 0, kRecoveryRules, FatType::Fat32, 16},
        PlanCase{"Fat32At16GiB", 16384u * 2048, 0, kRecoveryRules, FatType::Fat32, 32},
        PlanCase{"Fat32At32GiB", 32768u * 2048, 0, kRecoveryRules, FatType::Fat32, 64},
        PlanCase{"Fat32Largest", 0xFFFFFFFFu, 0, kRecoveryRules, FatType::Fat32, 64}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PlanFatLayout, TwoGiBLayoutFields) {
    const auto plan = PlanFatLayout(4194304, 0, kRecoveryRules);
    ASSERT_TRUE(plan);
    const Sector& b = plan->bootSector;
    const uint32_t p = plan->partitionStart;
    EXPECT_NE(p, 0u);
    EXPECT_EQ(p % 16, 0u);
    // The sector after cluster 2 sits on a multiple of 64.
    EXPECT_EQ((p + 32 + 2 * plan->fatSectors + 16) % 64, 0u);
    // Zero in a 16-bit field sends readers to its 32-bit partner; on FAT32 both the total and the
    // FAT size are held that way.
    EXPECT_EQ(Le16(b, bpb::kTotalSectors16), 0u);
    EXPECT_EQ(Le32(b, bpb::kTotalSectors32), 4194304 - p);
    EXPECT_EQ(Le16(b, bpb::kFatSize16), 0u);
    EXPECT_EQ(Le32(b, bpb::kFatSize32), plan->fatSectors);
    EXPECT_EQ(Le32(b, bpb::kHiddenSectors), p);
    EXPECT_EQ(Le16(b, bpb::kHeads), 128u);
    EXPECT_EQ(Le16(b, bpb::kSectorsPerTrack), 63u);
    EXPECT_EQ(plan->mbr[mbr::kEntryType], 0x0B);
    // A FAT32 volume has no fixed root area, so only the 32 reserved sectors and two FATs come
    // off, and the division drops a partial last cluster.
    EXPECT_EQ(plan->clusters, (4194304 - p - 32 - 2 * plan->fatSectors) / 16);
}

TEST(PlanFatLayout, Fat16TotalFieldsAndPartitionType) {
    struct Row {
        uint32_t total;
        bool small;
    };
    for (const Row r :
         {Row{40000, true}, Row{65000, true}, Row{70000, false}, Row{200000, false}}) {
        SCOPED_TRACE(r.total);
        const auto plan = PlanFatLayout(r.total, 1, kRecoveryRules);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->type, FatType::Fat16);
        const uint32_t size = r.total - plan->partitionStart;
        // Guards the rows themselves: the limit of 65536 applies to the partition, not the drive,
        // so 70000 would count as small if the start went beyond 4464.
        ASSERT_EQ(size < 65536, r.small);
        // Just one of the two total fields carries the size; the other stays zero.
        EXPECT_EQ(Le16(plan->bootSector, bpb::kTotalSectors16), r.small ? size : 0u);
        EXPECT_EQ(Le32(plan->bootSector, bpb::kTotalSectors32), r.small ? 0u : size);
        EXPECT_EQ(plan->mbr[mbr::kEntryType], r.small ? 0x04 : 0x06);
        EXPECT_EQ(Le32(plan->mbr, mbr::kEntrySectorCount), size);
        EXPECT_EQ(Le32(plan->mbr, mbr::kEntryFirstSector), plan->partitionStart);
    }
}

TEST(PlanFatLayout, LabelKeepsLettersAndDigitsOnly) {
    struct Row {
        FatType type;
        uint32_t total;
        int choice;
    };
    for (const Row r : {Row{FatType::Fat16, 614400, 1}, Row{FatType::Fat32, 4194304, 0}}) {
        auto plan = PlanFatLayout(r.total, r.choice, kRecoveryRules);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->type, r.type);
        // The FAT32 boot sector has 28 more bytes of parameters ahead of the label, which moves it
        // from 0x2B to 0x47.
        const size_t at = r.type == FatType::Fat32 ? 0x47 : 0x2B;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plan->bootSector[at]), 11),
                  "NO NAME    ");
        SetVolumeLabel(*plan, "my disk!");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plan->bootSector[at]), 11),
                  "my disk    ");
        SetVolumeLabel(*plan, "A1-b2_C3.d4EXTRA");  // only 11 characters are looked at
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plan->bootSector[at]), 11),
                  "A1 b2 C3 d4");
        SetVolumeLabel(*plan, "");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plan->bootSector[at]), 11),
                  "NO NAME    ");
        // A null label must give the default text rather than be read.
        SetVolumeLabel(*plan, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plan->bootSector[at]), 11),
                  "NO NAME    ");
        // Nothing next to the field moves.
        EXPECT_EQ(plan->bootSector[at + 11], 'F');
    }
}

}  // namespace
}  // namespace trennic::format
