// The layout over the whole capacity range: every plan is sound, and where
// the alignment rule as it stands already gives a sound layout, the plan is
// exactly that layout.
#include <gtest/gtest.h>
#include <cstdlib>

#include <cstdio>
#include <optional>

#include "format/fat_layout.h"

namespace trennic::format {
namespace {

// Walks capacities in strides and lays out each one twice, with PlanFatLayout and with
// LiteralLayout, which works the rule out again from the same cluster tables. Sweep asserts that
// the plan passes Sound, then counts in a Tally how the two results relate. Where type and cluster
// size agree but start or FAT size differs, it puts the rule's numbers into a copy of the plan and
// asserts that Sound rejects them. The tests choose rules and ranges and print the tallies; the
// counts themselves are not asserted.
struct Literal {
    FatType type;
    uint32_t s, start, fat;
};

// The rule as written, without any of the kit's own repairs: nullopt where
// it finds no start.
std::optional<Literal> LiteralLayout(uint32_t t, int choice, const FatRules& r) {
    const uint64_t m = t / 2048;
    const uint32_t s16 = Fat1xClusterSectors(m), s32 = Fat32ClusterSectors(m, r.fixups);
    bool fat32 = choice == 0 ? s32 != 0 : choice == 2 ? s32 != 0 : false;
    if (choice == 0 && !s32) return std::nullopt;
    if (choice != 0 && !fat32 && !s16) return std::nullopt;
    uint32_t s = fat32 ? s32 : s16;
    FatType type = FatType::Fat32;
    if (!fat32) {
        // The estimate divides the whole drive, before start, FATs and root come off, and rounds
        // up. With s = 4, 262096 sectors give 65524 and pass, while 262097 give 65525 and are
        // refused.
        const uint64_t n = (uint64_t{t} + s - 1) / s;
        if (n >= 65525) return std::nullopt;
        type = n < 4085 ? FatType::Fat12 : FatType::Fat16;
    }
    // e is the number of data sectors one FAT sector can map: 512 bytes hold 128 FAT32 entries or
    // 256 FAT16 ones. d is what lies between the end of the FATs and the aligned sector, one
    // cluster for FAT32 and the 32 root sectors otherwise.
    uint32_t a = s, d = s, e = s * 128;
    if (!fat32) {
        a = s32 ? s32 : 255;
        if (r.fixups && a > 8) a = 8;
        d = 32;
        e = s * 256;
    }
    for (int64_t j = a; j <= 65535; j += a) {  // the multiples of a, from the smallest
        // For 4194304 sectors, s = 16 and e = 2048, starts up to 12272 give f from 2046 down to
        // 2041, and none aligns. The first to pass is j = 12320: f is 4181952 / 2050 + 1 = 2040,
        // and 16 + 4080 + 12320 - 32 = 16384 is a multiple of 64.
        const int64_t f = (int64_t{t} - j - 32) / (e + 2) + 1;
        if ((((d + 2 * f + j - 32) % 64) + 64) % 64) continue;
        if (r.olderRule && (int64_t{t} - 2 * f - j - 32 + e - 1) / e != f) continue;
        return Literal{type, s, static_cast<uint32_t>(j), static_cast<uint32_t>(f)};
    }
    return std::nullopt;
}

// What every FAT reader asks of a layout.
::testing::AssertionResult Sound(const FatLayout& l, const FatRules& r) {
    const uint64_t m = l.totalSectors / 2048;
    const uint32_t s32 = Fat32ClusterSectors(m, r.fixups);
    uint32_t step = l.type == FatType::Fat32 ? l.sectorsPerCluster : (s32 ? s32 : 255);
    if (l.type != FatType::Fat32 && r.fixups && step > 8) step = 8;
    const uint32_t root = l.type == FatType::Fat32 ? 0 : 32;
    // Signed 64-bit arithmetic lets oversized FATs show as a negative data area, which is rejected
    // before the cast to unsigned below.
    const int64_t data =
        int64_t{l.totalSectors} - l.partitionStart - 32 - 2 * int64_t{l.fatSectors} - root;
    if (l.partitionStart == 0 || l.partitionStart % step) {
        return ::testing::AssertionFailure() << "start " << l.partitionStart << " step " << step;
    }
    // FAT12/16: the first data sector; FAT32: the sector after cluster 2.
    if ((l.RootSector() + l.RootSectors()) % 64) {
        return ::testing::AssertionFailure() << "data area not aligned";
    }
    if (data <= 0) return ::testing::AssertionFailure() << "no data area";
    const uint64_t clusters = uint64_t(data) / l.sectorsPerCluster;
    if (clusters != l.clusters) return ::testing::AssertionFailure() << "cluster count";
    const uint64_t bits = l.type == FatType::Fat32 ? 32 : l.type == FatType::Fat16 ? 16 : 12;
    // Entries 0 and 1 belong to no cluster, hence the + 2: 2040 FAT32 sectors hold 261120 entries,
    // enough for 261118 clusters.
    if (uint64_t{l.fatSectors} * 512 * 8 / bits < clusters + 2) {
        return ::testing::AssertionFailure()
               << "FAT of " << l.fatSectors << " sectors for " << clusters << " clusters";
    }
    const bool range = l.type == FatType::Fat32   ? clusters >= 65525 && clusters <= 0x0FFFFFF5
                       : l.type == FatType::Fat16 ? clusters >= 4085 && clusters <= 65524
                                                  : clusters < 4085;
    if (!range) return ::testing::AssertionFailure() << clusters << " clusters for the type";
    if (l.sectorsPerCluster > 128) return ::testing::AssertionFailure() << "cluster too big";
    return ::testing::AssertionSuccess();
}

// A capacity without a plan counts only in checked; every other one that passes the assertions
// adds to exactly one more counter.
struct Tally {
    uint64_t checked = 0, literalSound = 0, noStart = 0, shortFat = 0, otherSize = 0;
};

// TRENNIC_SWEEP_THINNING=N widens every stride N times (sanitizer run).
uint64_t Thinning() {
    const char* env = std::getenv("TRENNIC_SWEEP_THINNING");
    const int n = env != nullptr ? std::atoi(env) : 1;
    return n > 1 ? static_cast<uint64_t>(n) : 1;
}

void Sweep(const FatRules& rules, bool appChoice, int fixedChoice, uint64_t from, uint64_t to,
           uint64_t stride, Tally& tally) {
    // A stride of 1 is kept, so a run over each single capacity stays complete under thinning.
    if (stride > 1) stride *= Thinning();
    // The counter has 64 bits because the upper end may be 0xFFFFFFFF, which a 32-bit one could
    // never exceed.
    for (uint64_t t64 = from; t64 <= to; t64 += stride) {
        const auto t = static_cast<uint32_t>(t64);
        const int choice = appChoice ? (t < 0x400000 ? 1 : 0) : fixedChoice;
        const auto plan = PlanFatLayout(t, choice, rules);
        const auto literal = LiteralLayout(t, choice, rules);
        ++tally.checked;
        if (!plan) {
            // Only FAT16 beyond what 128-sector clusters can count has no layout.
            ASSERT_TRUE(!appChoice && choice == 1 && t > 65524u * 128) << t;
            continue;
        }
        ASSERT_TRUE(Sound(*plan, rules)) << "T=" << t << " choice " << choice;
        if (!literal) {
            ++tally.noStart;
            continue;
        }
        if (literal->type != plan->type || literal->s != plan->sectorsPerCluster) {
            ++tally.otherSize;
            continue;
        }
        if (literal->start == plan->partitionStart && literal->fat == plan->fatSectors) {
            ++tally.literalSound;
            continue;
        }
        // The plan differs only where the rule's own layout is unsound.
        FatLayout asWritten = *plan;
        asWritten.partitionStart = literal->start;
        asWritten.fatSectors = literal->fat;
        const int64_t data = int64_t{t} - literal->start - 32 - 2 * int64_t{literal->fat} -
                             (plan->type == FatType::Fat32 ? 0 : 32);
        // Sound compares the cluster count, so it is worked out afresh for the rule's start and
        // FAT; otherwise the copy could fail for a stale count and prove nothing.
        asWritten.clusters = data > 0 ? static_cast<uint32_t>(data / plan->sectorsPerCluster) : 0;
        ASSERT_FALSE(Sound(asWritten, rules)) << "T=" << t << ": a sound layout was changed";
        ++tally.shortFat;
    }
}

void Print(const char* what, const Tally& t) {
    std::printf(
        "%s: %llu capacities, %llu as the rule gives, %llu without a start by the rule, "
        "%llu with a FAT too short, %llu with another cluster size\n",
        what, (unsigned long long)t.checked, (unsigned long long)t.literalSound,
        (unsigned long long)t.noStart, (unsigned long long)t.shortFat,
        (unsigned long long)t.otherSize);
}

TEST(FatLayoutSweep, RecoveryChoiceFat16Range) {
    Tally t;
    Sweep(RulesFor(1, 1, 0), true, 0, 32768, 0x3FFFFF, 61, t);
    Print("FAT16, recovery rules", t);
}

TEST(FatLayoutSweep, RecoveryChoiceFat32Range) {
    Tally t;
    Sweep(RulesFor(1, 1, 0), true, 0, 0x400000, 0xFFFFFFFF, 20011, t);
    Sweep(RulesFor(1, 1, 0), true, 0, 0xFFFFFFFF - 5000, 0xFFFFFFFF, 1, t);
    Print("FAT32, recovery rules", t);
}

TEST(FatLayoutSweep, OlderRuleAndOtherChoices) {
    Tally older16, older32, choice2;
    Sweep(RulesFor(0, 1, 0), false, 1, 32768, 4097 * 2048 - 1, 97, older16);
    Sweep(RulesFor(0, 1, 0), false, 0, 1048576, 0xFFFFFFFF, 40009, older32);
    // Sweep accepts a missing plan only for a fixed choice of 1, so with choice 2 each capacity
    // visited must get a layout.
    Sweep(RulesFor(1, 0, 3), false, 2, 32768, 0xFFFFFFFF, 30011, choice2);
    Print("FAT16, older rule", older16);
    Print("FAT32, older rule", older32);
    Print("choice 2, older rule by code bank", choice2);
}

}  // namespace
}  // namespace trennic::format
