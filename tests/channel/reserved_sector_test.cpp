#include "channel/reserved_sector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "channel/current_device.h"
#include "platform/bytes.h"
#include "tests/device/device_fixture.h"

namespace trennic::testing {
namespace {

using nlohmann::json;
using Sector = std::array<uint8_t, 512>;

Sector Filled(uint8_t value) {
    Sector s;
    s.fill(value);
    return s;
}

// Geometry exponents [g18, g19, g20, g21, g24]: 2 erase units, pages of 8
// sectors, blocks of 2^g24 pages. The store lives in blocks 0x300 and 0x301, clear of the
// factory system blocks.
json StoreDevice(int g24, bool prefill, uint32_t badWrites = 0, bool correction = false) {
    return json{
        {"geometry", json::array({1, 0, 0, 2, g24})},
        {"geometryCorrection", correction},
        {"needsFlashLevel", true},
        {"reservedCommands", false},
        {"store",
         {{"block", 0x300}, {"spare", 0x301}, {"prefill", prefill}, {"badWrites", badWrites}}}};
}

class ReservedSector : public DeviceHost {
  protected:
    // Opens the drive and makes it the current device, as a selection would.
    platform::Handle Select(char letter, uint32_t chip) {
        const std::string path = std::string("\\\\.\\") + letter + ":";
        const auto h = platform::ActiveHost().OpenDevice(path, platform::kGenericRead, 3);
        EXPECT_NE(h, platform::kInvalidHandle);
        auto& current = channel::Current();
        current.chipId = chip;
        // The default is what index 0 stands for. Chip 0x16030801 has low half 0x0801 and gets 16;
        // 0x28060100 and 0x02010100 get 1.
        current.defaultReservedIndex = (chip & 0xFFFF) == 0x0801 ? 16 : 1;
        // Zero makes the channel read block 0x4000 to choose the path. A test that wants the flag
        // set must do so after Select.
        current.flashLevelFlag = 0;
        handle_ = h;
        return h;
    }
    void TearDown() override {
        // The handle has to be closed while its host is still active, hence before the base
        // teardown. This also covers a test that a failed assertion ends early. Loops that close
        // the handle themselves reset it to invalid so it is not closed twice.
        if (handle_ != platform::kInvalidHandle) platform::ActiveHost().CloseDevice(handle_);
        DeviceHost::TearDown();
    }
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& line : Trace()) out.push_back(line.cdb);
        return out;
    }
    // Trace lines are two-digit hex bytes separated by spaces, so "c3" counts an opcode and a
    // longer prefix narrows it to particular arguments.
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& c : Commands()) n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    platform::Handle handle_ = platform::kInvalidHandle;
};

TEST_F(ReservedSector, DirectPathIndexZeroIsTheDefault) {
    MakeHost({Drive('E', 0x28060100)});
    const auto h = Select('E', 0x28060100);
    const Sector settings = Filled(0x11), password = Filled(0x22);
    ASSERT_TRUE(channel::WriteReservedSector(h, settings.data(), 0));
    ASSERT_TRUE(channel::WriteReservedSector(h, password.data(), 2));
    Sector a{}, b{}, c{};
    ASSERT_TRUE(channel::ReadReservedSector(h, a.data(), 0));
    ASSERT_TRUE(channel::ReadReservedSector(h, b.data(), 1));
    ASSERT_TRUE(channel::ReadReservedSector(h, c.data(), 2));
    EXPECT_EQ(a, settings);
    // Index 1 is this chip's default, so it must return what was written through index 0.
    EXPECT_EQ(b, settings);
    EXPECT_EQ(c, password);
    auto state = OpenState("drive-E");
    EXPECT_EQ(state->ReservedSector(1), settings);
    // the block 0x4000 read chooses the path before each exchange
    EXPECT_EQ(Count("c0 00 40 00"), 5u);
    // The final 01 shows that index 0 was replaced by the default before the command was sent. The
    // write to index 2 ends differently and is not counted.
    EXPECT_EQ(Count("d3 00 00 00 00 01"), 1u);
    EXPECT_EQ(Count("d4 00 00 00 00 01"), 2u);
}

TEST_F(ReservedSector, DirectPathFailureFails) {
    auto d = Drive('E', 0x16030801);
    // The third field is the occurrence at which the fault starts and the last says whether it
    // persists, so here every 0xD4 fails.
    d.faults.push_back(sim::CommandFault{0xD4, std::nullopt, 1, true});
    MakeHost({d});
    const auto h = Select('E', 0x16030801);
    Sector s{};
    EXPECT_FALSE(channel::ReadReservedSector(h, s.data(), 0));
    // The 0x10 is default index 16 for this chip. A count of one also shows that the failed read
    // is not repeated.
    EXPECT_EQ(Count("d4 00 00 00 00 10"), 1u);
}

TEST_F(ReservedSector, FlashLevelReadOfAnEmptyStoreFails) {
    MakeHost({Drive('E', 0x02010100, StoreDevice(3, false))});
    const auto h = Select('E', 0x02010100);
    // The marker value shows whether a failed read wrote anything into the caller's buffer.
    Sector s = Filled(0xEE);
    EXPECT_FALSE(channel::ReadReservedSector(h, s.data(), 0));
    EXPECT_EQ(s, Filled(0xEE));
    // An empty store is a failure in its own right; the channel does not fall back to the direct
    // read.
    EXPECT_EQ(Count("d4"), 0u);
}

TEST_F(ReservedSector, FlashLevelThreeWritesThenRead) {
    MakeHost({Drive('E', 0x02010100, StoreDevice(3, false))});
    const auto h = Select('E', 0x02010100);
    for (uint8_t v = 1; v <= 3; ++v) {
        const Sector s = Filled(v);
        ASSERT_TRUE(channel::WriteReservedSector(h, s.data(), 0)) << int(v);
    }
    Sector s{};
    // Written through index 0 and read through index 1, which are the same sector for this chip.
    // The newest of the three pages must win.
    ASSERT_TRUE(channel::ReadReservedSector(h, s.data(), 1));
    EXPECT_EQ(s, Filled(3));
    EXPECT_EQ(Count("d3"), 0u);
    // Each write went to the next page of block 0x300 (8 sectors a page, 8 pages).
    std::vector<std::string> writes;
    for (const auto& c : Commands()) {
        // Seventeen characters are six bytes: the opcode up to the low byte of the sector address.
        if (c.compare(0, 2, "c3") == 0) writes.push_back(c.substr(0, 17));
    }
    const std::vector<std::string> expected = {"c3 00 00 00 c0 00", "c3 00 00 00 c0 08",
                                               "c3 00 00 00 c0 10"};
    EXPECT_EQ(writes, expected);
    auto state = OpenState("drive-E");
    // Byte 2 of a page header is 0xFF while the page is unused. Three writes fill pages 0 to 2, so
    // page 2 must be marked and page 3 must still be free.
    EXPECT_NE(state->PageHeader(0x300 * 8 + 2)[2], 0xFF);
    EXPECT_EQ(state->PageHeader(0x300 * 8 + 3)[2], 0xFF);
}

TEST_F(ReservedSector, EveryPageCarriesAllFourPositions) {
    auto d = Drive('E', 0x02010100, StoreDevice(3, true));
    d.serial = "STORE-SERIAL";
    MakeHost({d});
    const auto h = Select('E', 0x02010100);
    Sector before{};
    ASSERT_TRUE(channel::ReadReservedSector(h, before.data(), 0));
    // Finding the serial shows that the prefilled sector has real content, so the later comparison
    // with it is meaningful.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(before.data() + 18), 12), "STORE-SERIAL");
    const Sector password = Filled(0x77);
    // Each write fills a new page, so storing index 2 has to carry the other positions over from
    // the previous page. Without that, the settings at index 1 would be lost.
    ASSERT_TRUE(channel::WriteReservedSector(h, password.data(), 2));
    Sector after{}, back{};
    ASSERT_TRUE(channel::ReadReservedSector(h, after.data(), 0));
    ASSERT_TRUE(channel::ReadReservedSector(h, back.data(), 2));
    EXPECT_EQ(after, before);
    EXPECT_EQ(back, password);
}

TEST_F(ReservedSector, FullBlockMovesToTheSpare) {
    MakeHost({Drive('E', 0x02010100, StoreDevice(2, true))});  // 4 pages; page 0 prefilled
    const auto h = Select('E', 0x02010100);
    for (uint8_t v = 1; v <= 3; ++v) {
        const Sector s = Filled(v);
        ASSERT_TRUE(channel::WriteReservedSector(h, s.data(), 1));
    }
    ClearTrace();
    const Sector moved = Filled(0x44);
    ASSERT_TRUE(channel::WriteReservedSector(h, moved.data(), 1));
    const std::vector<std::string> tail = [&] {
        auto all = Commands();
        std::vector<std::string> out;
        bool seen = false;
        for (auto& c : all) {
            if (c.compare(0, 2, "c3") == 0) seen = true;
            if (seen) out.push_back(c.substr(0, 20));
        }
        return out;
    }();
    // snapshot into page 0 of block 0x301 (sector 0x301 * 32), read back, swap the pair,
    // erase 0x300
    const std::vector<std::string> expected = {"c3 00 00 00 60 20 07", "c4 00 00 00 60 20 00",
                                               "c1 00 01 c4 03 00 00", "c1 00 01 c5 01 00 00",
                                               "c1 00 01 c6 03 00 00", "c1 00 01 c7 00 00 00",
                                               "c5 00 00 00 03 00 00", "c5 01 00 00 03 00 00"};
    EXPECT_EQ(tail, expected);
    {
        auto state = OpenState("drive-E");
        EXPECT_EQ(GetBe16(state->Registers().data() + 0x1C4), 0x301);
        EXPECT_EQ(GetBe16(state->Registers().data() + 0x1C6), 0x300);
        for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(state->PageHeader(0x300 * 4 + p)[2], 0xFF);
    }
    Sector s{};
    ASSERT_TRUE(channel::ReadReservedSector(h, s.data(), 1));
    EXPECT_EQ(s, moved);
    // the next write appends to page 1 of the new block
    ASSERT_TRUE(channel::WriteReservedSector(h, Filled(0x55).data(), 1));
    ASSERT_TRUE(channel::ReadReservedSector(h, s.data(), 0));
    EXPECT_EQ(s, Filled(0x55));
}

TEST_F(ReservedSector, CorrectionFlagOnlyShiftsTheSelector) {
    struct Case {
        bool correction;
        std::string selector;
    } cases[] = {{false, "02"}, {true, "04"}};  // index 16 >> 3, 16 >> 2
    for (const auto& c : cases) {
        SCOPED_TRACE(c.correction);
        // The framework has already set the fixture up once, so every round tears it down before
        // starting again. A round therefore sees only its own trace and drive state.
        TearDown();
        SetUp();
        MakeHost({Drive('E', 0x16030801, StoreDevice(3, false, 0, c.correction))});
        const auto h = Select('E', 0x16030801);
        ASSERT_TRUE(channel::WriteReservedSector(h, Filled(9).data(), 0));
        const auto cmds = Commands();
        std::vector<std::string> selectors, writes;
        for (const auto& cmd : cmds) {
            // Eleven characters are four bytes, the opcode and the register. The value then starts
            // at character 12, after the space.
            if (cmd.compare(0, 11, "c1 00 70 5f") == 0 || cmd.compare(0, 11, "c1 00 70 5b") == 0) {
                selectors.push_back(cmd.substr(12, 2));
            }
            if (cmd.compare(0, 2, "c3") == 0) writes.push_back(cmd.substr(0, 26));
        }
        // Both selector registers are written once per write, with the same value.
        EXPECT_EQ(selectors, std::vector<std::string>({c.selector, c.selector}));
        // index 16 sits at position 0 of page 0 of block 0x300, either way
        EXPECT_EQ(writes, std::vector<std::string>({"c3 00 00 00 c0 00 07 00 08"}));
        Sector s{};
        // Written through index 0, read through an explicit 16, which is this chip's default.
        ASSERT_TRUE(channel::ReadReservedSector(h, s.data(), 16));
        EXPECT_EQ(s, Filled(9));
        platform::ActiveHost().CloseDevice(handle_);
        handle_ = platform::kInvalidHandle;
    }
}

// The current block is the only good copy: a page that reads back wrong
// sends the snapshot to the spare, and the old block goes only after the swap.
TEST_F(ReservedSector, PageThatReadsBackWrongMovesToTheSpare) {
    MakeHost({Drive('E', 0x02010100, StoreDevice(3, true, 1))});
    const auto h = Select('E', 0x02010100);
    ASSERT_TRUE(channel::WriteReservedSector(h, Filled(0x31).data(), 1));
    std::vector<std::string> steps;
    for (const auto& c : Commands()) {
        if (c.compare(0, 2, "c3") == 0 || c.compare(0, 2, "c5") == 0) {
            steps.push_back(c.substr(0, 17));
        }
    }
    const std::vector<std::string> expected = {"c3 00 00 00 c0 08", "c3 00 00 00 c0 40",
                                               "c5 00 00 00 03 00", "c5 01 00 00 03 00"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(GetBe16(OpenState("drive-E")->Registers().data() + 0x1C4), 0x301);
    Sector s{};
    ASSERT_TRUE(channel::ReadReservedSector(h, s.data(), 1));
    EXPECT_EQ(s, Filled(0x31));
}

TEST_F(ReservedSector, RewritesAreBounded) {
    MakeHost({Drive('E', 0x02010100, StoreDevice(3, true, 100))});
    const auto h = Select('E', 0x02010100);
    Sector before{};
    ASSERT_TRUE(channel::ReadReservedSector(h, before.data(), 1));
    EXPECT_FALSE(channel::WriteReservedSector(h, Filled(0x31).data(), 1));
    // the append, the tries on the spare, the tries to restore the old snapshot
    const size_t tries = 1 + channel::store::kMaxRewrites;
    EXPECT_EQ(Count("c3"), 1 + 2 * tries);
    // only the spare (0x301) is erased, after each try; never the current block
    EXPECT_EQ(Count("c5"), 2 * tries);
    EXPECT_EQ(Count("c5 00 00 00 03 01"), tries);
    EXPECT_EQ(Count("c5 00 00 00 03 00"), 0u);
    EXPECT_EQ(Count("c5 01 00 00 03 00"), 0u);
    // a failed write leaves the old contents in force (the damaged byte of the
    // sim lies in a sector no index uses)
    Sector s{};
    ASSERT_TRUE(channel::ReadReservedSector(h, s.data(), 1));
    EXPECT_EQ(s, before);
}

// A move whose page was delivered but stored wrong bytes is caught by its
// read-back before the registers swap; when every try stores wrong bytes the
// pair stays, the old block is never erased and the old contents stay in force.
TEST_F(ReservedSector, MovedPageIsReadBackBeforeTheSwap) {
    struct Case {
        uint32_t badWrites;
        bool stored;
    } cases[] = {{1, true}, {10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badWrites);
        TearDown();
        SetUp();
        MakeHost({Drive('E', 0x02010100, StoreDevice(0, true, c.badWrites))});  // one page a block
        const auto h = Select('E', 0x02010100);
        Sector before{};
        ASSERT_TRUE(channel::ReadReservedSector(h, before.data(), 1));
        EXPECT_EQ(channel::WriteReservedSector(h, Filled(0x6B).data(), 1), c.stored);
        EXPECT_EQ(Count("c5 00 00 00 03 00"), c.stored ? 1u : 0u);  // the old block
        auto state = OpenState("drive-E");
        const uint16_t current = GetBe16(state->Registers().data() + 0x1C4);
        EXPECT_EQ(current, c.stored ? 0x301 : 0x300);
        // The page that counts holds the snapshot exactly, the unused sectors too.
        std::vector<uint8_t> page(8 * 512);
        state->ReadSystemSectors(current * 8u, 8, page.data());
        EXPECT_TRUE(std::all_of(page.begin() + 4 * 512, page.end(), [](uint8_t b) { return !b; }));
        Sector s{};
        ASSERT_TRUE(channel::ReadReservedSector(h, s.data(), 1));
        EXPECT_EQ(s, c.stored ? Filled(0x6B) : before);
        platform::ActiveHost().CloseDevice(handle_);
        handle_ = platform::kInvalidHandle;
    }
}

// A write reports success exactly when the new bytes are what the next read
// finds, whichever step of the repair did not arrive.
TEST_F(ReservedSector, FlashLevelWriteSucceedsWheneverTheBytesAreStored) {
    struct Case {
        const char* what;
        int g24;  // 0: one page a block, so the first write moves to the spare
        sim::CommandFault fault;
        bool stored;
        size_t erases;
        bool oldKept = true;  // when not stored: the previous snapshot still reads
    } cases[] = {
        {"page write lost, rewritten at page 0", 3, {0xC3, std::nullopt, 1, false}, true, 2},
        // the repair goes to the spare: the old block keeps the previous snapshot
        {"every page write lost", 3, {0xC3, std::nullopt, 1, true}, false, 8},
        {"0x705F lost on append", 3, {0xC1, std::nullopt, 1, false}, true, 0},
        {"0x705F lost on the move", 0, {0xC1, std::nullopt, 1, false}, true, 2},
        {"move write lost, spare erased and rewritten", 0, {0xC3, std::nullopt, 1, false}, true, 4},
        {"every move write lost", 0, {0xC3, std::nullopt, 1, true}, false, 8},
        {"0x1C5 lost, pair written again", 0, {0xC1, std::nullopt, 4, false}, true, 2},
        {"first erase after the move lost", 0, {0xC5, std::nullopt, 1, false}, true, 2},
        {"every erase after the move lost", 0, {0xC5, std::nullopt, 1, true}, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        auto d = Drive('E', 0x02010100, StoreDevice(c.g24, true));
        d.faults.push_back(c.fault);
        MakeHost({d});
        const auto h = Select('E', 0x02010100);
        Sector before{};
        ASSERT_TRUE(channel::ReadReservedSector(h, before.data(), 1));
        const Sector next = Filled(0x6B);
        EXPECT_EQ(channel::WriteReservedSector(h, next.data(), 1), c.stored);
        // erases go on past a failed unit
        EXPECT_EQ(Count("c5"), c.erases);
        Sector s{};
        EXPECT_EQ(channel::ReadReservedSector(h, s.data(), 1), c.stored || c.oldKept);
        if (c.stored || c.oldKept) {
            EXPECT_EQ(s, c.stored ? next : before);
        }
        if (c.g24 == 0) {
            auto state = OpenState("drive-E");
            EXPECT_EQ(GetBe16(state->Registers().data() + 0x1C4), c.stored ? 0x301 : 0x300);
            EXPECT_EQ(GetBe16(state->Registers().data() + 0x1C6), c.stored ? 0x300 : 0x301);
        }
        platform::ActiveHost().CloseDevice(handle_);
        handle_ = platform::kInvalidHandle;
    }
}

TEST_F(ReservedSector, FailedReadsOnTheFlashPathFail) {
    struct Case {
        uint8_t opcode;
        // For 0xC0 the table starts at 2, because losing the first one would affect the choice of
        // path rather than the store read.
        uint32_t occurrence;
        const char* what;
    } cases[] = {
        {0xC0, 2, "store registers"}, {0xC0, 3, "geometry"},     {0xC4, 1, "first sector"},
        {0xC4, 2, "later sector"},    {0xCE, 1, "first header"}, {0xCE, 2, "later header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        auto d = Drive('E', 0x02010100, StoreDevice(3, true));
        d.faults.push_back(sim::CommandFault{c.opcode, std::nullopt, c.occurrence, false});
        MakeHost({d});
        const auto h = Select('E', 0x02010100);
        // the first read of block 0x4000 chooses the path
        Sector s = Filled(0xEE);
        EXPECT_FALSE(channel::ReadReservedSector(h, s.data(), 1));
        // Even when a later sector or header fails, nothing partial may reach the caller's buffer.
        EXPECT_EQ(s, Filled(0xEE));
        platform::ActiveHost().CloseDevice(handle_);
        handle_ = platform::kInvalidHandle;
    }
}

TEST_F(ReservedSector, FlashLevelFlagChoosesThePathWithoutTheBlockRead) {
    MakeHost({Drive('E', 0x02010100, StoreDevice(3, true))});
    const auto h = Select('E', 0x02010100);
    // Set after Select, which clears the flag.
    channel::Current().flashLevelFlag = 1;
    Sector s{};
    ASSERT_TRUE(channel::ReadReservedSector(h, s.data(), 0));
    EXPECT_EQ(Count("c0 00 40 00"), 0u);
}

TEST(StoreGeometry, UnusableGeometryIsRefused) {
    struct Case {
        uint8_t g18, g19, g20, g21, g24;
        // The two-sector page is refused because a page has to hold all four positions. The other
        // refused rows use larger exponents than the accepted one.
        bool usable;
    } cases[] = {{1, 0, 0, 2, 3, true},
                 {0, 0, 0, 1, 3, false},  // pages of two sectors
                 {4, 4, 4, 4, 3, false},
                 {1, 0, 0, 2, 13, false}};
    for (const auto& c : cases) {
        uint8_t block[512] = {};
        block[18] = c.g18, block[19] = c.g19, block[20] = c.g20, block[21] = c.g21,
        block[24] = c.g24;
        channel::store::Geometry g;
        // Only the verdict is compared; the values placed in g are not checked.
        EXPECT_EQ(channel::store::ParseGeometry(block, g), c.usable);
    }
}

}  // namespace
}  // namespace trennic::testing
