/*
 * Checks byte for byte what the command builders send. A table pairs each call with its expected
 * command block, direction, length and timeout; one test runs the table and compares the request
 * kept in host->sent and the line in the trace file. A second table holds the transfers that split
 * into chunks and serves three tests: no sectors, many sectors, and a chunk that fails. No test
 * loads a channel, so the requests take the pass-through path. The block form can depend on
 * Current().chipId, which the tests for it set before they call.
 */
#include "channel/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "tests/channel/channel_fixture.h"

namespace trennic::testing {
namespace {

using channel::Handle;
using Cdb = std::array<uint8_t, 10>;

// Uses the channel's own formatter, so these tests check what is traced, not how the line is laid
// out. Short lists such as {0xD0} work because the rest of a Cdb is filled with zeros.
std::string TraceOf(const char* drive, const Cdb& cdb, Direction d, uint32_t length,
                    bool ok = true) {
    return platform::FormatTraceLine(drive, cdb.data(), d, length, ok);
}

Cdb CdbOf(const SentRequest& s) {
    Cdb cdb{};
    std::copy(s.record.Cdb, s.record.Cdb + 10, cdb.begin());
    return cdb;
}

// Everything each single-request builder puts in its request.
struct BuilderCase {
    const char* name;
    std::function<bool(Handle, uint8_t*)> call;
    Cdb cdb;
    Direction direction;
    // In bytes; 0 also means that no buffer may go with the request.
    uint32_t length;
    uint32_t timeout;
    // Target 1 and 24 bytes of sense data hold unless a case says otherwise: the chunked write
    // asks for no sense data, and the reboot for none and for target 0.
    uint8_t target = 1;
    uint8_t senseLength = 24;
};

// Numbers wider than a byte go high byte first: address 0x01020304 becomes 1, 2, 3, 4 in bytes 2
// to 5, and a sector count sits in byte 8. Arguments with different digits make a swapped byte
// visible. CmdEraseBlock(h, 0x1234, 0x56, 0x78) puts 0x12 and 0x34 in bytes 4 and 5, 0x56 in byte
// 6 and 0x78 in byte 1. Reading and writing system sectors are not mirror images: byte 6 is 0x07
// for the write but 0 for the read.
std::vector<BuilderCase> BuilderCases() {
    using namespace channel;
    // The logical block and patch cases depend on the chip. With the one left by the fixture's
    // reset they use the 0xD8 form, and the patch command sends its reboot block alone. The reboot
    // flag is not copied into the block: 0 gives 0x60 and 7 gives 0xA0. That command is marked as
    // reading although its length is 0. For the download mode, byte 5 holds the mode and byte 8 is
    // 1 both ways.
    return {
        {"ReadReservedSector",
         [](Handle h, uint8_t* b) { return CmdReadReservedSector(h, b, 16); },
         {0xD4, 0, 0, 0, 0, 16},
         Direction::In,
         512,
         2},
        {"WriteReservedSector",
         [](Handle h, uint8_t* b) { return CmdWriteReservedSector(h, b, 2); },
         {0xD3, 0, 0, 0, 0, 2},
         Direction::Out,
         512,
         2},
        {"ReadSysSectors",
         [](Handle h, uint8_t* b) { return CmdReadSysSectors(h, b, 0x01020304, 3); },
         {0xC4, 0, 1, 2, 3, 4, 0, 0, 3},
         Direction::In,
         3 * 512,
         5},
        {"WriteSysSectors",
         [](Handle h, uint8_t* b) { return CmdWriteSysSectors(h, b, 0xA0B0C0D0, 2); },
         {0xC3, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0x07, 0, 2},
         Direction::Out,
         2 * 512,
         5},
        {"ReadBlockHeader",
         [](Handle h, uint8_t* b) { return CmdReadBlockHeader(h, 0x11223344, b); },
         {0xCE, 0, 0x11, 0x22, 0x33, 0x44},
         Direction::In,
         512,
         6},
        {"WriteBlockHeader",
         [](Handle h, uint8_t* b) { return CmdWriteBlockHeader(h, 0x00000ABC, b); },
         {0xD1, 0, 0, 0, 0x0A, 0xBC},
         Direction::Out,
         512,
         6},
        {"EraseBlock",
         [](Handle h, uint8_t*) { return CmdEraseBlock(h, 0x1234, 0x56, 0x78); },
         {0xC5, 0x78, 0, 0, 0x12, 0x34, 0x56},
         Direction::None,
         0,
         2},
        {"StartErase",
         [](Handle h, uint8_t*) { return CmdStartErase(h); },
         {0xC6},
         Direction::None,
         0,
         2},
        {"ReadRegisters",
         [](Handle h, uint8_t* b) { return CmdReadRegisters(h, 0x4000, b); },
         {0xC0, 0, 0x40, 0x00},
         Direction::In,
         512,
         6},
        {"WriteRegister",
         [](Handle h, uint8_t*) { return CmdWriteRegister(h, 0xFF5A, 0xE7); },
         {0xC1, 0, 0xFF, 0x5A, 0xE7},
         Direction::None,
         0,
         2},
        {"WriteFormatParams",
         [](Handle h, uint8_t* b) { return CmdWriteFormatParams(h, 0xDEADBEEF, b); },
         {0xC2, 0, 0xDE, 0xAD, 0xBE, 0xEF},
         Direction::Out,
         512,
         2},
        {"ResetController",
         [](Handle h, uint8_t*) { return CmdResetController(h); },
         {0xC7},
         Direction::None,
         0,
         2},
        {"ReadFlashIds",
         [](Handle h, uint8_t* b) { return CmdReadFlashIds(h, b); },
         {0xC8},
         Direction::In,
         512,
         6},
        {"ReadResult",
         [](Handle h, uint8_t* b) { return CmdReadResult(h, b); },
         {0xD0},
         Direction::In,
         512,
         6},
        {"DownloadCode",
         [](Handle h, uint8_t* b) { return CmdDownloadCode(h, b, 7168); },
         {0xDE},
         Direction::Out,
         7168,
         5},
        {"SetDownloadModeOn",
         [](Handle h, uint8_t*) { return CmdSetDownloadMode(h, 1); },
         {0xDF, 0, 0, 0, 0, 1, 0, 0, 1},
         Direction::None,
         0,
         6},
        {"SetDownloadModeOff",
         [](Handle h, uint8_t*) { return CmdSetDownloadMode(h, 0); },
         {0xDF, 0, 0, 0, 0, 0, 0, 0, 1},
         Direction::None,
         0,
         6},
        {"ReadLbaVendor",
         [](Handle h, uint8_t* b) { return CmdReadLba(h, b, 0x00010203, 4); },
         {0xD8, 0x07, 0x00, 0x01, 0x02, 0x03, 0, 0, 4},
         Direction::In,
         4 * 512,
         5},
        {"WriteLbaVendor",
         [](Handle h, uint8_t* b) { return CmdWriteLba(h, b, 7, 1); },
         {0xD8, 0x08, 0, 0, 0, 7, 0, 0, 1},
         Direction::Out,
         512,
         5},
        {"WriteLbaChunked",
         [](Handle h, uint8_t* b) { return CmdWriteLbaChunked(h, b, 9, 5, 16); },
         {0xD8, 0x08, 0, 0, 0, 9, 0, 0, 5},
         Direction::Out,
         5 * 512,
         2,
         1,
         0},
        {"GetChipId",
         [](Handle h, uint8_t*) { return CmdGetChipId(h) != 0; },
         {0xCA},
         Direction::In,
         512,
         2},
        {"ReadStatusPage",
         [](Handle h, uint8_t* b) { return CmdReadStatusPage(h, b); },
         {0xD8, 0x02},
         Direction::In,
         512,
         2},
        {"RebootFlag0",
         [](Handle h, uint8_t*) { return CmdReboot(h, 0); },
         {0xD8, 0x10, 0x60},
         Direction::In,
         0,
         6,
         0,
         0},
        {"RebootFlag1",
         [](Handle h, uint8_t*) { return CmdReboot(h, 7); },
         {0xD8, 0x10, 0xA0},
         Direction::In,
         0,
         6,
         0,
         0},
        {"RemountMedia",
         [](Handle h, uint8_t*) { return CmdRemountMedia(h); },
         {0xD8, 0x04},
         Direction::None,
         0,
         2},
        {"PatchAndRebootOtherFamily",
         [](Handle h, uint8_t*) { return CmdPatchAndReboot(h); },
         {0xD8, 0x10},
         Direction::None,
         0,
         2},
        {"ReadCapacity",
         [](Handle h, uint8_t*) { return CmdReadCapacity(h) != 0; },
         {0x25},
         Direction::In,
         8,
         2},
        {"SetWriteProtect",
         [](Handle h, uint8_t*) { return CmdSetWriteProtect(h, 0x01); },
         {0xD8, 0x0D, 0x01},
         Direction::None,
         0,
         2},
    };
}

TEST_F(ChannelTest, EveryBuilderSendsItsBlock) {
    for (const auto& c : BuilderCases()) {
        SCOPED_TRACE(c.name);
        host->sent.clear();
        // Each case starts with a new trace file; otherwise the lines of earlier cases would be in
        // the comparison.
        std::remove(tracePath.c_str());
        std::vector<uint8_t> buffer(8192, 0x5C);

        ASSERT_TRUE(c.call(e, buffer.data()));

        ASSERT_EQ(host->sent.size(), 1u);
        const SentRequest& s = host->sent[0];
        EXPECT_THAT(TraceLines(),
                    ::testing::ElementsAre(TraceOf("E:", c.cdb, c.direction, c.length)));
        const ScsiRecord& r = s.record;
        // 44 is the size of the pass-through record with 32-bit pointers. The 4 bytes of filler
        // after it put the sense data at offset 48.
        EXPECT_EQ(r.Length, 44);
        EXPECT_EQ(r.PathId, 0);
        EXPECT_EQ(r.TargetId, c.target);
        EXPECT_EQ(r.Lun, 0);
        EXPECT_EQ(r.CdbLength, 10);
        EXPECT_EQ(r.SenseInfoLength, c.senseLength);
        EXPECT_EQ(r.SenseInfoOffset, 48u);
        // A command without data goes out with 0, the same as a write.
        EXPECT_EQ(r.DataIn, c.direction == Direction::In ? 1 : 0);
        EXPECT_EQ(r.DataTransferLength, c.length);
        EXPECT_EQ(r.TimeOutValue, c.timeout);
        EXPECT_EQ(r.ScsiStatus, 0);
        EXPECT_EQ(r.filler, 0u);
        for (int i = 10; i < 16; ++i) EXPECT_EQ(r.Cdb[i], 0) << "cdb byte " << i;
        if (c.length == 0) {
            EXPECT_EQ(s.data, nullptr);
            EXPECT_EQ(r.DataBuffer32, 0u);
        } else if (s.data != buffer.data()) {
            // Builders with their own reply buffer: the record still names it.
            EXPECT_NE(s.data, nullptr);
        }
        if (s.data != nullptr) {
            // The record keeps a 32-bit address; in a 64-bit build that is the low half of the
            // pointer.
            EXPECT_EQ(r.DataBuffer32, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.data)));
        }
    }
}

TEST_F(ChannelTest, CallerBuffersTravelUncopied) {
    std::array<uint8_t, 512> sector{};
    ASSERT_TRUE(channel::CmdReadReservedSector(e, sector.data(), 1));
    ASSERT_TRUE(channel::CmdWriteReservedSector(e, sector.data(), 1));
    ASSERT_EQ(host->sent.size(), 2u);
    // The host gets the caller's own pointer, so the buffer has to stay valid until the command
    // returns.
    EXPECT_EQ(host->sent[0].data, sector.data());
    EXPECT_EQ(host->sent[1].data, sector.data());
}

TEST_F(ChannelTest, UndeliveredRequestIsReportedAndTraced) {
    // Makes the first request fail. The attempt is still traced, with ok false, so the trace shows
    // what was tried.
    host->failRequest = 1;
    std::array<uint8_t, 512> b{};
    EXPECT_FALSE(channel::CmdReadResult(e, b.data()));
    EXPECT_THAT(TraceLines(),
                ::testing::ElementsAre(TraceOf("E:", {0xD0}, Direction::In, 512, false)));
}

TEST_F(ChannelTest, ChipIdAndCapacityReadTheReplyBigEndian) {
    host->drives['E'].chipId = 0x16031109;
    EXPECT_EQ(channel::CmdGetChipId(e), 0x16031109u);
    // The reply carries the address of the last sector and the result is a count, one more:
    // 0x3FFFF gives 0x40000, or 262144 sectors.
    host->capacityLastSector = 0x0003FFFF;
    EXPECT_EQ(channel::CmdReadCapacity(e), 0x00040000u);
    // A controller busy with a run answers the busy address.
    host->capacityLastSector = 0x55555555;
    EXPECT_EQ(channel::CmdReadCapacity(e), channel::kBusyCapacity);
}

TEST_F(ChannelTest, ChipIdAndCapacityAreZeroWhenNotDelivered) {
    host->failRequest = 1;
    EXPECT_EQ(channel::CmdGetChipId(e), 0u);
    // Emptying the list starts the request count again, so the next one is number 1 and fails too.
    host->sent.clear();
    EXPECT_EQ(channel::CmdReadCapacity(e), 0u);
    // With failures off, the zeros below can come just from the missing mode.
    host->failRequest = 0;
    channel::SetChannelMode(channel::Mode::None);
    EXPECT_EQ(channel::CmdGetChipId(e), 0u);
    EXPECT_EQ(channel::CmdReadCapacity(e), 0u);
}

// ---- Chunked transfers -----------------------------------------------------

struct ChunkedCase {
    const char* name;
    std::function<bool(Handle, uint8_t*, uint32_t, uint32_t)> call;
    uint8_t op;
    uint8_t sub;
};

std::vector<ChunkedCase> ChunkedCases() {
    using namespace channel;
    return {
        {"ReadSysSectors",
         [](Handle h, uint8_t* b, uint32_t l, uint32_t n) { return CmdReadSysSectors(h, b, l, n); },
         0xC4, 0x00},
        {"WriteSysSectors",
         [](Handle h, uint8_t* b, uint32_t l, uint32_t n) {
             return CmdWriteSysSectors(h, b, l, n);
         },
         0xC3, 0x00},
        {"ReadLba",
         [](Handle h, uint8_t* b, uint32_t l, uint32_t n) { return CmdReadLba(h, b, l, n); }, 0xD8,
         0x07},
        {"WriteLba",
         [](Handle h, uint8_t* b, uint32_t l, uint32_t n) { return CmdWriteLba(h, b, l, n); }, 0xD8,
         0x08},
        {"WriteLbaChunked",
         [](Handle h, uint8_t* b, uint32_t l, uint32_t n) {
             // 128 equals the limit of a single request, so this call splits like the others and
             // can share the table.
             return CmdWriteLbaChunked(h, b, l, n, 128);
         },
         0xD8, 0x08},
    };
}

TEST_F(ChannelTest, ZeroSectorsSendNothingAndSucceed) {
    uint8_t b[1] = {};
    for (const auto& c : ChunkedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.call(e, b, 100, 0));
    }
    EXPECT_TRUE(host->sent.empty());
    EXPECT_TRUE(TraceLines().empty());
}

TEST_F(ChannelTest, LargeTransfersSplitAt128SectorsAtRisingAddresses) {
    std::vector<uint8_t> buffer(300 * 512);
    for (const auto& c : ChunkedCases()) {
        SCOPED_TRACE(c.name);
        host->sent.clear();
        // 300 sectors go out as 128 + 128 + 44. The chunks begin at 0x00FFFF00, 0x00FFFF80 and
        // 0x01000000, so the third one carries into the top address byte and a builder that drops
        // it would fail.
        ASSERT_TRUE(c.call(e, buffer.data(), 0x00FFFF00, 300));
        ASSERT_EQ(host->sent.size(), 3u);
        const uint32_t chunks[] = {128, 128, 44};
        uint32_t lba = 0x00FFFF00;
        size_t offset = 0;
        for (size_t i = 0; i < 3; ++i) {
            const SentRequest& s = host->sent[i];
            const Cdb cdb = CdbOf(s);
            EXPECT_EQ(cdb[0], c.op);
            EXPECT_EQ(cdb[1], c.sub);
            EXPECT_EQ(GetBe32(&cdb[2]), lba);
            // A count of at most 128 fits in byte 8, so byte 7 stays zero.
            EXPECT_EQ(cdb[7], 0);
            EXPECT_EQ(cdb[8], chunks[i]);
            EXPECT_EQ(s.record.DataTransferLength, chunks[i] * 512);
            EXPECT_EQ(s.data, buffer.data() + offset);
            lba += chunks[i];
            offset += chunks[i] * 512;
        }
    }
}

TEST_F(ChannelTest, FirstUndeliveredChunkEndsTheTransfer) {
    std::vector<uint8_t> buffer(300 * 512);
    for (const auto& c : ChunkedCases()) {
        SCOPED_TRACE(c.name);
        host->sent.clear();
        // The second of three chunks fails and the third must not be sent. The first has already
        // gone out, so false can mean a transfer done in part.
        host->failRequest = 2;
        EXPECT_FALSE(c.call(e, buffer.data(), 0, 300));
        EXPECT_EQ(host->sent.size(), 2u);
    }
}

TEST_F(ChannelTest, ChunkedWriteUsesTheCallersChunk) {
    std::vector<uint8_t> buffer(40 * 512);
    // 1000 is 0x03E8, so the chunks start at 0x03E8, 0x03F8 and 0x0408. The last has 40 - 32 = 8
    // sectors and takes its data from 32 * 512 = 16384 bytes into the buffer.
    ASSERT_TRUE(channel::CmdWriteLbaChunked(e, buffer.data(), 1000, 40, 16));
    EXPECT_THAT(TraceLines(),
                ::testing::ElementsAre(
                    TraceOf("E:", {0xD8, 0x08, 0, 0, 0x03, 0xE8, 0, 0, 16}, Direction::Out, 8192),
                    TraceOf("E:", {0xD8, 0x08, 0, 0, 0x03, 0xF8, 0, 0, 16}, Direction::Out, 8192),
                    TraceOf("E:", {0xD8, 0x08, 0, 0, 0x04, 0x08, 0, 0, 8}, Direction::Out, 4096)));
    ASSERT_EQ(host->sent.size(), 3u);
    EXPECT_EQ(host->sent[2].data, buffer.data() + 32 * 512);
}

TEST_F(ChannelTest, ChunkedWriteRefusesChunksThatCannotWork) {
    std::vector<uint8_t> buffer(300 * 512);
    // A chunk of 0 would loop for ever.
    EXPECT_FALSE(channel::CmdWriteLbaChunked(e, buffer.data(), 0, 10, 0));
    EXPECT_TRUE(host->sent.empty());
    // The count byte holds no more than the 128 sectors a request carries.
    ASSERT_TRUE(channel::CmdWriteLbaChunked(e, buffer.data(), 0, 300, 256));
    // A chunk of 256 would leave 0 in a single count byte. It is cut down to 128, which gives
    // three requests of 128, 128 and 44 sectors.
    ASSERT_EQ(host->sent.size(), 3u);
    for (const auto& s : host->sent) {
        EXPECT_EQ(s.record.DataTransferLength, uint32_t{s.record.Cdb[8]} * 512);
    }
}

// ---- Logical block form by chip --------------------------------------------

TEST_F(ChannelTest, LogicalBlockFormFollowsTheCurrentChip) {
    struct Case {
        uint32_t chip;
        uint8_t readOp, readSub, writeOp, writeSub;
    };
    // The first two chips get READ(10) and WRITE(10), the others 0xD8 with 0x07 or 0x08.
    // 0x16031109 shows that the leading 1603 is not enough to choose, and chip 0, which
    // CmdGetChipId gives on failure, falls to the 0xD8 form.
    const Case cases[] = {
        {0x16030801, 0x28, 0x00, 0x2A, 0x00}, {0x16030200, 0x28, 0x00, 0x2A, 0x00},
        {0x16031109, 0xD8, 0x07, 0xD8, 0x08}, {0x28060100, 0xD8, 0x07, 0xD8, 0x08},
        {0x02010000, 0xD8, 0x07, 0xD8, 0x08}, {0x00000000, 0xD8, 0x07, 0xD8, 0x08},
    };
    std::array<uint8_t, 2 * 512> b{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        host->sent.clear();
        // The builders take the chip from the current device, not from the handle, so it must be
        // set before the calls.
        channel::Current().chipId = c.chip;
        ASSERT_TRUE(channel::CmdReadLba(e, b.data(), 0x12345678, 2));
        ASSERT_TRUE(channel::CmdWriteLba(e, b.data(), 0x12345678, 2));
        ASSERT_EQ(host->sent.size(), 2u);
        // Just bytes 0 and 1 depend on the form; address and count keep their places.
        EXPECT_EQ(CdbOf(host->sent[0]),
                  (Cdb{c.readOp, c.readSub, 0x12, 0x34, 0x56, 0x78, 0, 0, 2, 0}));
        EXPECT_EQ(CdbOf(host->sent[1]),
                  (Cdb{c.writeOp, c.writeSub, 0x12, 0x34, 0x56, 0x78, 0, 0, 2, 0}));
    }
}

// ---- Patch and reboot --------------------------------------------------------

TEST_F(ChannelTest, PatchAndRebootPatchesFamily2806) {
    channel::Current().chipId = 0x28060200;
    ASSERT_TRUE(channel::CmdPatchAndReboot(e));

    // The register writes in the order they must be sent: 80 zeros for 0x9000 to 0x904F, one write
    // to open, 25 bytes for 0xFF50 to 0xFF68, one write to close, and four more. 80 + 1 + 25 + 1 +
    // 4 = 111.
    std::vector<std::pair<uint16_t, uint8_t>> expected;
    for (uint16_t a = 0x9000; a <= 0x904F; ++a) expected.emplace_back(a, 0x00);
    expected.emplace_back(channel::kPatchAreaRegister, channel::kPatchAreaOpen);
    const uint8_t code[] = {0x90, 0x00, 0x60, 0x74, 0x00, 0xF0, 0x90, 0xA0, 0x08,
                            0xE0, 0x44, 0x01, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x01,
                            0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};
    for (size_t i = 0; i < sizeof code; ++i) {
        expected.emplace_back(static_cast<uint16_t>(0xFF50 + i), code[i]);
    }
    expected.emplace_back(channel::kPatchAreaRegister, channel::kPatchAreaClose);
    // These four registers were cleared at the start and now get their values from the highest
    // address down, 0x9000 last. The lists are compared in order, so another sequence fails even
    // with the same values.
    expected.emplace_back(0x9003, 0x50);
    expected.emplace_back(0x9002, 0xFF);
    expected.emplace_back(0x9001, 0xBC);
    expected.emplace_back(0x9000, 0x3F);
    ASSERT_EQ(expected.size(), 111u);

    std::vector<std::string> want;
    for (const auto& [address, value] : expected) {
        // The address goes high byte first and the value in byte 4: 0xFF50 with 0x90 is C1 00 FF
        // 50 90.
        want.push_back(TraceOf(
            "E:",
            {0xC1, 0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), value},
            Direction::None, 0));
    }
    want.push_back(TraceOf("E:", {0xD8, 0x10}, Direction::None, 0));
    EXPECT_EQ(TraceLines(), want);
    EXPECT_EQ(host->sent.back().record.TimeOutValue, 2u);
}

TEST_F(ChannelTest, PatchAndRebootIgnoresFailedRegisterWrites) {
    channel::Current().chipId = 0x28060100;
    // Number 5 is one of the 111 register writes. Its failure neither stops the rest nor changes
    // the result: 111 writes and the reboot block make 112 requests.
    host->failRequest = 5;
    EXPECT_TRUE(channel::CmdPatchAndReboot(e));
    EXPECT_EQ(host->sent.size(), 112u);
    // The reboot block's delivery is the result.
    host->sent.clear();
    // With the list empty again, number 112 is the reboot block.
    host->failRequest = 112;
    EXPECT_FALSE(channel::CmdPatchAndReboot(e));
}

}  // namespace
}  // namespace trennic::testing
