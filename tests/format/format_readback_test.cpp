// The format reads back every sector it wrote: a write the drive took but
// did not keep fails the format with 101.
#include <gtest/gtest.h>

#include "format/fat_layout.h"
#include "platform/bytes.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::format {
namespace {

// Formats a simulated drive and compares the recorded commands, writes first and reads after, then
// repeats the format with one planted fault at a time. Format returns status and trace;
// WriteRequests works out from the plan how many writes to expect, which both tests use to index
// the trace or place a fault. The two must therefore keep the same capacity, choice and rules.
constexpr uint32_t kTotal = 262144;  // FAT16 by the recovery's choice

struct Formatted {
    uint32_t status;
    std::vector<trennic::testing::TraceLine> trace;
};

Formatted Format(const std::vector<sim::CommandFault>& faults) {
    trennic::testing::TempHost host({trennic::testing::Drive('E', 0x28060100, kTotal)});
    host.EditSpec("drive-E", [&](sim::DriveSpec& drive) { drive.faults = faults; });
    host.Reinstall();
    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    EXPECT_NE(h, TN_INVALID_HANDLE_VALUE);
    // Drops whatever was recorded up to the opening of the drive, so that the first trace line is
    // the format's first write.
    host.ClearTrace();
    _SDeviceInfo_4RecoveryAndUdate rec{};
    rec.dwEnableFixups = 1;
    rec.bUpdateCodeBank = 1;
    const uint32_t status = Trennic_DoFormat(h, "", 1, 0, kTotal, &rec);
    return {status, host.Trace()};
}

uint32_t WriteRequests() {
    const auto plan = PlanFatLayout(kTotal, 1, RulesFor(1, 1, 0));
    // One request carries up to 32 sectors, so the count rounds up: 33 sectors take 2 requests.
    return plan ? (plan->ImageSectors() + 31) / 32 : 0;
}

TEST(FormatReadBack, AfterTheTwoReadBacksEveryWrittenSectorIsReadInWriteOrder) {
    const Formatted f = Format({});
    ASSERT_EQ(f.status, 0u);
    const uint32_t writes = WriteRequests();
    // With 10 writes the trace has 22 lines: writes at 0 to 9, two read-backs, then the reads at
    // 12 to 21.
    ASSERT_EQ(f.trace.size(), size_t{writes} * 2 + 2);
    for (uint32_t i = 0; i < writes; ++i) {
        const auto& write = f.trace[i];
        const auto& read = f.trace[writes + 2 + i];
        SCOPED_TRACE(trennic::testing::CdbText(read));
        EXPECT_EQ(read.cdb[0], 0xD8);
        EXPECT_EQ(read.cdb[1], 0x07);
        EXPECT_EQ(read.direction, Direction::In);
        EXPECT_EQ(GetBe32(read.cdb.data() + 2), GetBe32(write.cdb.data() + 2));
        EXPECT_EQ(read.cdb[8], write.cdb[8]);
    }
}

TEST(FormatReadBack, WritesTheDriveDidNotKeepFailTheFormat) {
    const uint32_t writes = WriteRequests();
    ASSERT_GT(writes, 4u);
    struct Row {
        const char* what;
        sim::CommandFault fault;
    };
    auto corrupt = [](uint32_t n) { return sim::CommandFault{0xD8, 0x08, n, false, true}; };
    // Faults count matching commands from 1, and the two early read-backs come first: with 10
    // writes, read 7 checks write 5 and read 12 the last.
    const Row rows[] = {
        // The FAT's zeros in the middle of the image: no earlier check saw them.
        {"a middle write kept wrong", corrupt(writes / 2)},
        {"the last write kept wrong", corrupt(writes)},
        {"a read-back not delivered", sim::CommandFault{0xD8, 0x07, 2 + writes / 2, false}},
        {"a read-back that differs", sim::CommandFault{0xD8, 0x07, 2 + writes, false, true}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Formatted f = Format({r.fault});
        EXPECT_EQ(f.status, uint32_t{TN_ERR_FORMAT_WRITE});
    }
}

}  // namespace
}  // namespace trennic::format
