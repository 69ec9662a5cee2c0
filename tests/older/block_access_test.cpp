// Block access on the virtual drive: pattern writes, logical-to-physical
// translation, physical reads, writes and erases, system-block refusal.
#include <cstring>

#include "older/state.h"
#include "tests/older/older_fixture.h"

namespace trennic::testing {
namespace {

// Default geometry: U = 8 sectors per unit, B = 64 per block, data from block 16.
constexpr uint32_t kUnit = 8, kBlock = 64, kDataStart = 16;

// Expected byte at offset i from the start of a chunk. The default case, used for pattern 7, runs
// 0 to 254 and starts over, so it never yields 0xFF and does not line up with sectors: offset 511
// gives 1 and offset 300 gives 45.
uint8_t PatternByte(uint8_t pattern, size_t i) {
    switch (pattern) {
        case 1:
            return i % 2 ? 0xA5 : 0x5A;
        case 2:
            return i % 2 ? 0x5A : 0xA5;
        case 3:
            return i % 2 ? 0xAA : 0x55;
        case 4:
            return i % 2 ? 0x55 : 0xAA;
        case 5:
            return 0x00;
        case 6:
            return 0xFF;
        default:
            return static_cast<uint8_t>(i % 255);
    }
}

class BlockTest : public OlderTest {
  protected:
    void SetUp() override {
        OlderTest::SetUp();
        Make();
    }
    std::vector<uint32_t> Counts(uint8_t opcode) const {
        std::vector<uint32_t> out;
        for (const auto& l : Trace()) {
            // A request counts if its opcode matches directly, or if it is a 0xD8 request whose
            // sub-command in byte 1 matches. One argument thus serves both forms, and the sector
            // count is taken from byte 8 in either.
            if (l.opcode() == opcode || (l.opcode() == 0xD8 && opcode == l.cdb[1])) {
                out.push_back(l.cdb[8]);
            }
        }
        return out;
    }
};

TEST_F(BlockTest, PatternWritesInChunksOf128) {
    struct Case {
        uint32_t count;
        std::vector<uint32_t> chunks;
    };
    const Case cases[] = {{0, {}}, {1, {1}}, {300, {128, 128, 44}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        host_->ClearTrace();
        ASSERT_EQ(TN_WRITE_LBA(handle_, nullptr, 100, c.count, 6), 0u);
        EXPECT_EQ(Counts(0x08), c.chunks);  // the vendor write of family 0x2806
        // A zero count succeeds without sending anything, so there is no data to read back.
        if (c.count == 0) {
            EXPECT_TRUE(Trace().empty());
            continue;
        }
        std::vector<uint8_t> back(size_t{c.count} * 512);
        ASSERT_EQ(TN_READ_LBA(handle_, back.data(), 100, c.count), 0u);
        EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0xFF; }));
        // Sector 99 sits just before the start at 100 and would show a write that began one sector
        // early.
        EXPECT_EQ(LunSectors(99, 1), std::vector<uint8_t>(512, 0));  // nothing before
    }
}

TEST_F(BlockTest, EachPatternAndTheCallersBuffer) {
    for (uint8_t pattern = 1; pattern <= 7; ++pattern) {
        SCOPED_TRACE(int{pattern});
        // 130 sectors: the second chunk starts again at the buffer's start.
        ASSERT_EQ(TN_WRITE_LBA(handle_, nullptr, 0, 130, pattern), 0u);
        const auto data = LunSectors(0, 130);
        for (size_t i : {size_t{0}, size_t{1}, size_t{511}, size_t{65535}, size_t{300}}) {
            EXPECT_EQ(data[i], PatternByte(pattern, i)) << i;
        }
        // Tells a restart from a continued pattern. A chunk is 128 * 512 = 65536 bytes, and for
        // pattern 7 a restart gives 7 here, while running on would give 65543 % 255 = 8.
        EXPECT_EQ(data[65536 + 7], PatternByte(pattern, 7));
    }
    std::vector<uint8_t> mine(3 * 512);
    for (size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<uint8_t>(i * 7);
    // Pattern 0 selects the caller's buffer, which is why a null buffer is refused with it but
    // accepted with patterns 1 to 7.
    ASSERT_EQ(TN_WRITE_LBA(handle_, mine.data(), 40, 3, 0), 0u);
    EXPECT_EQ(LunSectors(40, 3), mine);
}

TEST_F(BlockTest, BadPatternsAndBuffersAreRefused) {
    uint8_t sector[512] = {};
    EXPECT_EQ(TN_WRITE_LBA(handle_, sector, 0, 1, 8), unsigned{TN_ERR_OLD_ARGUMENT});
    EXPECT_EQ(TN_WRITE_PBA(handle_, sector, 20, 0, 0, 1, 0xFF), unsigned{TN_ERR_OLD_ARGUMENT});
    EXPECT_EQ(TN_WRITE_LBA(handle_, nullptr, 0, 1, 0), unsigned{TN_ERR_OLD_ARGUMENT});
    EXPECT_EQ(TN_READ_LBA(handle_, nullptr, 0, 1), unsigned{TN_ERR_OLD_ARGUMENT});
    EXPECT_EQ(TN_LBA2PBA(handle_, 0, nullptr, nullptr, nullptr), unsigned{TN_ERR_OLD_ARGUMENT});
    // Arguments are checked before any request goes out, and the refusal is reported by the return
    // value alone.
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(engine::LastError(), 0u);
}

TEST_F(BlockTest, TranslationAgreesWithWhereTheSectorLies) {
    std::vector<uint8_t> mine(512);
    for (size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<uint8_t>(i ^ 0x3C);
    for (uint32_t lba : {0u, 7u, 8u, 1000u, 65535u}) {
        SCOPED_TRACE(lba);
        ASSERT_EQ(TN_WRITE_LBA(handle_, mine.data(), lba, 1, 0), 0u);
        uint32_t block = 0, unit = 0, sector = 0;
        ASSERT_EQ(TN_LBA2PBA(handle_, lba, &block, &unit, &sector), 0u);
        // For lba 1000 this gives block 16 + 15 = 31; the remaining 40 sectors make unit 5, sector
        // 0. For 65535 it gives block 1039, unit 7, sector 7.
        EXPECT_EQ(block, kDataStart + lba / kBlock);
        EXPECT_EQ(unit, (lba % kBlock) / kUnit);
        EXPECT_EQ(sector, lba % kUnit);
        std::vector<uint8_t> back(512);
        // Reading at the translated address ties the arithmetic to the drive: the bytes written
        // logically must turn up there.
        ASSERT_EQ(TN_READ_PBA(handle_, back.data(), block, unit, sector, 1), 0u);
        EXPECT_EQ(back, mine);
    }
}

TEST_F(BlockTest, SectorOffsetFollowsTheUnitSize) {
    // Register bytes 18 + 19 + 20 + 21 = 8: units of 256 sectors.
    Make(0x28060100, {{"geometry", {2, 2, 2, 2, 1}}});
    uint32_t block = 0, unit = 0, sector = 0;
    ASSERT_EQ(TN_LBA2PBA(handle_, 1000, &block, &unit, &sector), 0u);
    // 1000 is 488 sectors into the second block of 512. That falls in the second unit of 256, at
    // sector 232.
    EXPECT_EQ(sector, 1000u % 256);
    EXPECT_EQ(unit, 1u);  // 1000 within a block of 512
    EXPECT_EQ(block, kDataStart + 1);
}

TEST_F(BlockTest, SystemBlocksAreNotWrittenOrErased) {
    struct Case {
        uint16_t tag;
        bool refused;
    };
    // Tags 0x03F0 to 0x03FE are probed at both ends and twice between; their neighbours 0x03EF and
    // 0x03FF must still be accepted.
    const Case cases[] = {{0x03EF, false}, {0x03F0, true}, {0x03FA, true},
                          {0x03FD, true},  {0x03FE, true}, {0x03FF, false}};
    const uint32_t block = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // Headers are addressed by unit, so block 20 with 8 units per block has its first header
        // at index 160.
        SetHeader(block * (kBlock / kUnit), c.tag);
        // Fills the first sector with 0x00 through the logical path, which the tag does not block.
        // The 0xFF of the physical write then shows whether that write got through.
        ASSERT_EQ(TN_WRITE_LBA(handle_, nullptr, (block - kDataStart) * kBlock, 1, 5), 0u);
        host_->ClearTrace();
        const uint32_t expected = c.refused ? TN_ERR_OLD_SYSTEM_BLOCK : TN_OK;
        EXPECT_EQ(TN_WRITE_PBA(handle_, nullptr, block, 0, 0, 1, 6), expected);
        EXPECT_EQ(Count(0xC3), c.refused ? 0u : 1u);
        EXPECT_EQ(LunSectors((block - kDataStart) * kBlock, 1)[0], c.refused ? 0x00 : 0xFF);
        host_->ClearTrace();
        EXPECT_EQ(TN_ERASE_PBA(handle_, block), expected);
        EXPECT_EQ(Count(0xC5), c.refused ? 0u : 4u);
        // Zero in both cases: an accepted erase clears the 0xFF, and a refused block still holds
        // the zeros written at the start.
        EXPECT_EQ(LunSectors((block - kDataStart) * kBlock, 1)[0], 0x00);
    }
    // The drive's own information block, found through its header.
    EXPECT_EQ(TN_WRITE_PBA(handle_, nullptr, 2, 0, 0, 1, 6), unsigned{TN_ERR_OLD_SYSTEM_BLOCK});
    EXPECT_EQ(TN_ERASE_PBA(handle_, 4), unsigned{TN_ERR_OLD_SYSTEM_BLOCK});
}

TEST_F(BlockTest, EraseSendsOneCommandPerEraseStep) {
    // U = 256 and register-0 byte 131 = 6: units 0, 64, 128 and 192.
    Make(0x28060100, {{"geometry", {2, 2, 2, 2, 0}}, {"eraseStep", 6}});
    // Erased sectors read as zero, so they are filled with 0xFF first to make the erase visible.
    ASSERT_EQ(TN_WRITE_LBA(handle_, nullptr, 0, 256, 6), 0u);
    host_->ClearTrace();
    ASSERT_EQ(TN_ERASE_PBA(handle_, kDataStart), 0u);
    std::vector<std::string> erases;
    for (const auto& l : Trace()) {
        if (l.opcode() == 0xC5) erases.push_back(CdbText(l));
    }
    // A step of 2^6 = 64 divides the 256 sectors into four commands. Byte 1 carries the starting
    // position, 0x00 to 0xC0, and the last byte the block number, 16.
    EXPECT_EQ(erases, (std::vector<std::string>{
                          Cdb({0xC5, 0x00, 0, 0, 0, 16}), Cdb({0xC5, 0x40, 0, 0, 0, 16}),
                          Cdb({0xC5, 0x80, 0, 0, 0, 16}), Cdb({0xC5, 0xC0, 0, 0, 0, 16})}));
    EXPECT_EQ(LunSectors(0, 256), std::vector<uint8_t>(256 * 512, 0));
}

TEST_F(BlockTest, ReachOfTheEraseCommand) {
    EXPECT_EQ(TN_ERASE_PBA(handle_, 0x10000), unsigned{TN_ERR_OLD_ARGUMENT});
    // Units of 512 sectors would need unit bytes past 255.
    Make(0x28060100, {{"geometry", {3, 2, 2, 2, 0}}});
    // The sum 3 + 2 + 2 + 2 = 9 gives 2^9 = 512 sectors. The call is refused as a whole, before
    // even the steps that would fit in a byte are sent.
    EXPECT_EQ(TN_ERASE_PBA(handle_, kDataStart), unsigned{TN_ERR_OLD_ARGUMENT});
    EXPECT_EQ(Count(0xC5), 0u);
}

TEST_F(BlockTest, FailureCodesLeaveTheLastErrorAlone) {
    struct Case {
        const char* name;
        int opcode;
        // Needed for 0xD8, which serves both logical reads and writes; the other opcodes are
        // matched without a sub-command.
        std::optional<uint8_t> sub;
        // Takes the handle as a parameter so that each call uses the handle_ in place after
        // Make(), not one captured when the table was built.
        std::function<uint32_t(TN_HANDLE)> call;
        uint32_t status;
    };
    uint8_t buffer[512];
    uint32_t b, u, s;
    // The status names the stage that failed: a failed register or header request gives
    // TN_ERR_OLD_RESET, even within a read, write or erase, while a failed data transfer gives the
    // read or write code.
    const Case cases[] = {
        {"logical read", 0xD8, 0x07, [&](TN_HANDLE h) { return TN_READ_LBA(h, buffer, 0, 1); },
         TN_ERR_OLD_READ},
        {"logical write", 0xD8, 0x08, [&](TN_HANDLE h) { return TN_WRITE_LBA(h, buffer, 0, 1, 0); },
         TN_ERR_OLD_WRITE},
        {"translation read", 0xD8, 0x07, [&](TN_HANDLE h) { return TN_LBA2PBA(h, 5, &b, &u, &s); },
         TN_ERR_OLD_READ},
        {"translation registers", 0xC0, std::nullopt,
         [&](TN_HANDLE h) { return TN_LBA2PBA(h, 5, &b, &u, &s); }, TN_ERR_OLD_RESET},
        {"physical read registers", 0xC0, std::nullopt,
         [&](TN_HANDLE h) { return TN_READ_PBA(h, buffer, 20, 0, 0, 1); }, TN_ERR_OLD_RESET},
        {"physical read", 0xC4, std::nullopt,
         [&](TN_HANDLE h) { return TN_READ_PBA(h, buffer, 20, 0, 0, 1); }, TN_ERR_OLD_READ},
        {"block header", 0xCE, std::nullopt,
         [&](TN_HANDLE h) { return TN_WRITE_PBA(h, buffer, 20, 0, 0, 1, 0); }, TN_ERR_OLD_RESET},
        {"physical write", 0xC3, std::nullopt,
         [&](TN_HANDLE h) { return TN_WRITE_PBA(h, nullptr, 20, 0, 0, 1, 3); }, TN_ERR_OLD_WRITE},
        {"erase header", 0xCE, std::nullopt, [&](TN_HANDLE h) { return TN_ERASE_PBA(h, 20); },
         TN_ERR_OLD_RESET},
    };
    // Set once and not renewed, so a case that changed it would show at once.
    engine::SetLastError(0x77);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        AddFault(static_cast<uint8_t>(c.opcode), 1, false, c.sub);
        EXPECT_EQ(c.call(handle_), c.status);
        EXPECT_EQ(engine::LastError(), 0x77u);
    }
}

TEST_F(BlockTest, WritesAcrossTheSystemAreaAndDataBoundary) {
    // A physical write that starts in the last system block runs on into block 16.
    ASSERT_EQ(TN_WRITE_PBA(handle_, nullptr, kDataStart - 1, 7, 4, 8, 3), 0u);
    const auto system = SystemSectors(kDataStart * kBlock - 4, 4);
    EXPECT_EQ(system[0], 0x55);
    EXPECT_EQ(LunSectors(0, 1)[1], 0xAA);
    // Logical sector 4 is the first one past the write and must be untouched.
    EXPECT_EQ(LunSectors(4, 1)[0], 0x00);
}

// A physical write stays in its block's units and sectors and is checked on
// every block it reaches; an address past 32 bits would wrap onto block 0.
// Refusals send no write.
TEST_F(BlockTest, PhysicalWritesStayWithinReach) {
    struct Case {
        const char* what;
        uint32_t block, unit, sector, count, status;
    } cases[] = {
        {"runs on into the FDM block", 3, 0, 0, 128, TN_ERR_OLD_SYSTEM_BLOCK},
        {"runs on into the information block", 1, 7, 4, 8, TN_ERR_OLD_SYSTEM_BLOCK},
        {"unit past the block", 1, 8, 0, 1, TN_ERR_OLD_ARGUMENT},
        {"sector past the unit", 20, 0, 8, 1, TN_ERR_OLD_ARGUMENT},
        {"block past 32 bits", 0x04000000, 0, 0, 1, TN_ERR_OLD_ARGUMENT},
        {"count past 32 bits", 0x03FFFFFF, 7, 7, 2, TN_ERR_OLD_ARGUMENT},
        {"last sector of a block", 20, 7, 7, 1, TN_OK},
        {"on into an ordinary block", 20, 7, 7, 2, TN_OK},
        {"a whole block", 3, 0, 0, 64, TN_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        const auto systemArea = SystemSectors(0, kDataStart * kBlock);
        host_->ClearTrace();
        EXPECT_EQ(TN_WRITE_PBA(handle_, nullptr, c.block, c.unit, c.sector, c.count, 6), c.status);
        EXPECT_EQ(Count(0xC3) == 0, c.status != TN_OK);
        if (c.status != TN_OK) {
            EXPECT_EQ(SystemSectors(0, kDataStart * kBlock), systemArea);
        }
    }
}

}  // namespace
}  // namespace trennic::testing
