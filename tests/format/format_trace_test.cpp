// Trennic_DoFormat on a virtual drive: the requests in the trace and a
// read-back that is not delivered.
#include <gtest/gtest.h>

#include "format/fat_layout.h"
#include "platform/bytes.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::format {
namespace {

// Formats a virtual drive of 2097152 sectors through Trennic_DoFormat and checks the outcome from
// the recorded requests and from the drive's own sectors. Both tests clear the trace after opening
// the handle, so what is left belongs to the format. The first test computes a layout with
// PlanFatLayout and holds the write requests, the two single-sector reads and the stored MBR and
// boot sector against it. The second relies on that request order to fail one chosen write or
// read, and expects status 101 with nothing sent afterwards.
constexpr uint32_t kTotal = 2097152;  // 1 GiB: FAT16 by the recovery's choice

_SDeviceInfo_4RecoveryAndUdate RecoveryRecord() {
    _SDeviceInfo_4RecoveryAndUdate rec{};
    rec.dwEnableFixups = 1;
    rec.bUpdateCodeBank = 1;
    return rec;
}

TEST(FormatTrace, WritesInThirtyTwoSectorRequestsThenReadsBackTwoSectors) {
    trennic::testing::TempHost host({trennic::testing::Drive('E', 0x28060100, kTotal)});
    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    host.ClearTrace();
    auto rec = RecoveryRecord();
    ASSERT_EQ(Trennic_DoFormat(h, "", 1, 0, kTotal, &rec), 0u);

    const auto plan = PlanFatLayout(kTotal, 1, RulesFor(1, 1, 0));
    ASSERT_TRUE(plan);
    const auto trace = host.Trace();
    const uint32_t image = plan->ImageSectors();
    // Rounds up so that a short last request is counted: an image of 100 sectors would take (100 +
    // 31) / 32 = 4 writes, of 32, 32, 32 and 4 sectors.
    const size_t writes = (image + 31) / 32;
    // A wrong size has to end the test here, because the loops below index the trace as far as
    // writes + 1.
    ASSERT_EQ(trace.size(), writes + 2 + writes);  // then the whole image read back
    uint32_t next = 0;
    for (size_t i = 0; i < writes; ++i) {
        SCOPED_TRACE(trennic::testing::CdbText(trace[i]));
        const uint32_t count = std::min<uint32_t>(32, image - next);
        EXPECT_EQ(trace[i].drive, "E:");
        EXPECT_EQ(trace[i].cdb[0], 0xD8);
        EXPECT_EQ(trace[i].cdb[1], 0x08);
        EXPECT_EQ(GetBe32(trace[i].cdb.data() + 2), next);
        // A request carries at most 32 sectors, so byte 8 holds the whole count and byte 7 stays
        // zero.
        EXPECT_EQ(trace[i].cdb[7], 0);
        EXPECT_EQ(trace[i].cdb[8], count);
        EXPECT_EQ(trace[i].direction, Direction::Out);
        EXPECT_EQ(trace[i].length, count * 512);
        EXPECT_TRUE(trace[i].ok);
        next += count;
    }
    EXPECT_EQ(next, image);
    for (const auto& [line, lba] :
         {std::pair{trace[writes], 0u}, std::pair{trace[writes + 1], plan->partitionStart}}) {
        SCOPED_TRACE(trennic::testing::CdbText(line));
        EXPECT_EQ(line.cdb[0], 0xD8);
        EXPECT_EQ(line.cdb[1], 0x07);
        EXPECT_EQ(GetBe32(line.cdb.data() + 2), lba);
        EXPECT_EQ(line.cdb[8], 1);
        EXPECT_EQ(line.direction, Direction::In);
        EXPECT_EQ(line.length, 512u);
    }

    // What the drive holds is what was planned.
    auto state = host.State("drive-E");
    ASSERT_TRUE(state);
    std::array<uint8_t, 512> sector{};
    state->ReadLun(0, 0, 1, sector.data());
    EXPECT_EQ(sector, plan->mbr);
    state->ReadLun(0, plan->partitionStart, 1, sector.data());
    EXPECT_EQ(sector, plan->bootSector);
}

TEST(FormatTrace, UndeliveredRequestsGive101AndStopTheFormat) {
    struct Row {
        const char* what;
        uint8_t sub;
        uint32_t occurrence;
    };
    // Occurrences count within one sub-command, so the MBR read is number 1 and the boot-sector
    // read number 2 however many writes came before.
    for (const Row r : {Row{"third write", 0x08, 3}, Row{"MBR read", 0x07, 1},
                        Row{"boot-sector read", 0x07, 2}}) {
        SCOPED_TRACE(r.what);
        trennic::testing::TempHost host({trennic::testing::Drive('E', 0x28060100, kTotal)});
        host.EditSpec("drive-E", [&](sim::DriveSpec& drive) {
            drive.faults.push_back(sim::CommandFault{0xD8, r.sub, r.occurrence, false});
        });
        host.Reinstall();
        TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
        ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
        host.ClearTrace();
        auto rec = RecoveryRecord();
        EXPECT_EQ(Trennic_DoFormat(h, "", 1, 0, kTotal, &rec), 101u);
        const auto trace = host.Trace();
        ASSERT_FALSE(trace.empty());
        EXPECT_FALSE(trace.back().ok);  // nothing follows the failed request
        EXPECT_EQ(trace.back().cdb[1], r.sub);
    }
}

}  // namespace
}  // namespace trennic::format
