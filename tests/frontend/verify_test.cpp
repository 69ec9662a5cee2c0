// The surface verify: what it plans, the bad ranges it lists on drives with
// defects, and how it ends on a drive that cannot be written or goes away.
#include "frontend/verify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "memory_drive.h"

namespace {

using mendal::BadKind;
using mendal::BadRange;
using mendal::PlanVerify;
using mendal::Verify;
using mendal::VerifyMode;
using mendal::VerifyOptions;
using mendal::VerifyResult;
using mendal::testing::MemoryDrive;

constexpr uint64_t k32MiB = 65536;

struct Recorder : mendal::VerifyObserver {
    void Progress(const mendal::VerifyProgress& p) override { progress.push_back(p); }
    void Bad(const BadRange& r) override { bad.push_back(r); }
    std::vector<mendal::VerifyProgress> progress;
    std::vector<BadRange> bad;
};

VerifyResult RunVerify(MemoryDrive& drive, VerifyMode mode, Recorder* recorder = nullptr,
                       int pattern = 0) {
    VerifyOptions options;
    options.mode = mode;
    options.pattern = pattern;
    return Verify(drive, options, recorder);
}

TEST(Verify, HealthyDriveHasNothingToReport) {
    for (int pattern : {0, 5, 7}) {
        MemoryDrive drive(k32MiB + 77);  // not a whole number of requests
        Recorder rec;
        const VerifyResult r = RunVerify(drive, VerifyMode::Full, &rec, pattern);
        EXPECT_EQ(r.status, TN_OK);
        EXPECT_TRUE(r.bad.empty()) << pattern;
        EXPECT_EQ(r.sectorsWritten, k32MiB + 77);
        EXPECT_EQ(r.sectorsRead, k32MiB + 77);
        ASSERT_FALSE(rec.progress.empty());
        EXPECT_TRUE(rec.progress.back().reading);
        EXPECT_EQ(rec.progress.back().done, rec.progress.back().total);
        EXPECT_EQ(rec.progress.back().remainingSeconds, 0);
    }
}

TEST(Verify, FullPassListsEveryBadRangeExactly) {
    MemoryDrive drive(k32MiB);
    drive.ReadsWrong(1000, 16)
        .ReadsFail(40000, 300)  // spans requests
        .ReadsWrong(40300, 2)   // right after a failing range: its own range
        .WritesFail(65535, 1)   // the last sector
        .ReadsFail(2047, 2);    // across two requests
    Recorder rec;
    const VerifyResult r = RunVerify(drive, VerifyMode::Full, &rec);
    EXPECT_EQ(r.status, TN_OK);
    const std::vector<BadRange> expected = {{1000, 16, BadKind::Mismatch},
                                            {2047, 2, BadKind::ReadFailed},
                                            {40000, 300, BadKind::ReadFailed},
                                            {40300, 2, BadKind::Mismatch},
                                            {65535, 1, BadKind::WriteFailed}};
    EXPECT_EQ(r.bad, expected);
    EXPECT_EQ(r.badSectors, 16u + 2 + 300 + 2 + 1);
    EXPECT_EQ(rec.bad.size(), expected.size());
}

// Sectors that land in the wrong place are wrong data for the tagged
// pattern: the second half of a drive with half its claim overwrites the first.
TEST(Verify, TaggedPatternCatchesWrappingFlash) {
    MemoryDrive drive(k32MiB);
    drive.Real(k32MiB / 2);
    const VerifyResult r = RunVerify(drive, VerifyMode::Full);
    EXPECT_EQ(r.bad, (std::vector<BadRange>{{0, k32MiB / 2, BadKind::Mismatch}}));
    EXPECT_EQ(r.misplacedSectors, k32MiB / 2);
    // Flash that reads back changed is wrong, not somewhere else.
    MemoryDrive worn(k32MiB);
    worn.ReadsWrong(100, 10);
    EXPECT_EQ(RunVerify(worn, VerifyMode::Full).misplacedSectors, 0u);
}

TEST(Verify, QuickPlanSamplesEvenlyAndEndsAtTheLastSector) {
    for (uint64_t claimed : {uint64_t{1}, uint64_t{1000}, uint64_t{524288}, uint64_t{134217728},
                             uint64_t{134217728 + 5}}) {
        const auto plan = PlanVerify(claimed, VerifyMode::Quick);
        ASSERT_FALSE(plan.regions.empty());
        uint64_t end = 0, total = 0;
        for (const auto& region : plan.regions) {
            EXPECT_GE(region.first, end) << claimed;  // rising, no overlap
            EXPECT_GT(region.count, 0u);
            end = region.first + region.count;
            total += region.count;
        }
        EXPECT_EQ(end, claimed);
        EXPECT_EQ(total, plan.sectors);
        EXPECT_LE(plan.regions.size(), mendal::kQuickSamples + 1);
        if (claimed >= 524288) {
            EXPECT_LE(plan.sectors * 16, claimed + plan.sampleSectors * 16);
        }
    }
}

TEST(Verify, QuickFindsARangeLargerThanItsStep) {
    const uint64_t claimed = 524288;  // 256 MiB
    const uint64_t step = PlanVerify(claimed, VerifyMode::Quick).sampleStep;
    MemoryDrive drive(claimed);
    drive.ReadsWrong(100000, step + 1);
    const VerifyResult r = RunVerify(drive, VerifyMode::Quick);
    ASSERT_FALSE(r.bad.empty());
    for (const BadRange& b : r.bad) {
        EXPECT_GE(b.first, 100000u);
        EXPECT_LE(b.first + b.count, 100000 + step + 1);
    }
    EXPECT_LT(drive.sectorsWritten, claimed / 8);
}

TEST(Verify, WriteProtectedDriveEndsTheRunSoon) {
    MemoryDrive drive(k32MiB * 4);
    drive.WritesFailFrom(1);
    const VerifyResult r = RunVerify(drive, VerifyMode::Full);
    EXPECT_EQ(r.status, TN_ERR_OLD_WRITE);
    EXPECT_EQ(r.sectorsRead, 0u);
    EXPECT_LT(drive.calls, 2u * 2100);
}

TEST(Verify, DriveThatGoesAwayEndsTheRunWithItsStatus) {
    MemoryDrive drive(k32MiB);
    drive.GoneAfter(40);  // the write pass takes 32 calls
    const VerifyResult r = RunVerify(drive, VerifyMode::Full);
    EXPECT_EQ(r.status, TN_ERR_OLD_READ);
    EXPECT_LT(drive.calls, 45u);
    EXPECT_LT(r.sectorsRead, k32MiB);
}

TEST(Verify, StopsWhenAsked) {
    MemoryDrive drive(k32MiB);
    std::atomic<int> stop{1};
    VerifyOptions options;
    options.stopRequested = &stop;
    const VerifyResult r = Verify(drive, options, nullptr);
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(drive.writeCalls, 0u);
}

}  // namespace
