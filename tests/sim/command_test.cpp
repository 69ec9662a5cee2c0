// The controller's core command table, checked with raw command blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "channel/commands.h"
#include "platform/bytes.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

// Sends raw command blocks to a virtual drive and compares the reply bytes with what the command
// table promises. Data goes out through one command and comes back through its counterpart, and
// several tests then look at the drive's saved state or image, so that both the wire and the disk
// are checked. This helper makes the test data, each seed giving a different run of bytes. Whether
// a command is delivered is itself a result, as bad ranges, short buffers and wrong directions
// must be refused.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    // The cast wraps at 256. Seed 1 gives 1, 8, 15 and so on.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

// Members are built in the order they are declared, and the handle is opened on the drive the host
// provides, so host must stay first.
class Commands : public ::testing::Test {
  protected:
    TempHost host{{Drive('E', 0x28060100, 4096)}};
    platform::Handle h = OpenLetter('E');
};

TEST_F(Commands, FactoryDriveAnswersItsIdentity) {
    ASSERT_NE(h, platform::kInvalidHandle);
    auto chip = SendRaw(h, {0xCA}, Direction::In, 512);
    ASSERT_TRUE(chip.delivered);
    // Numbers in replies have the high byte first.
    EXPECT_EQ(GetBe32(chip.data.data()), 0x28060100u);
    auto capacity = SendRaw(h, {0x25}, Direction::In, 8);
    ASSERT_TRUE(capacity.delivered);
    // The reply names the last sector, not the count: 4096 sectors give 4095.
    EXPECT_EQ(GetBe32(capacity.data.data()), 4095u);
    EXPECT_EQ(GetBe32(capacity.data.data() + 4), 512u);
    // Geometry: 4 sectors a page, 64 pages a block.
    auto geometry = SendRaw(h, {0xC0, 0, 0x70, 0x00}, Direction::In, 512);
    ASSERT_TRUE(geometry.delivered);
    const uint8_t* g = geometry.data.data();
    // The registers hold powers of two. The four here are added up, so a sum of 2 means 4 sectors;
    // a 6 in g[24] means 64 pages.
    EXPECT_EQ(1u << (g[18] + g[19] + g[20] + g[21]), 4u);
    EXPECT_EQ(1u << g[24], 64u);
    // The image is a plain sparse file of the full size.
    auto state = host.State("drive-E");
    struct stat st {};
    ASSERT_EQ(::stat(state->LunImagePath(0).c_str(), &st), 0);
    // The length a sparse file reports includes its holes, so this does not show how much space is
    // used.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 4096u * 512u);
    EXPECT_FALSE(state->Description().serial.empty());
}

TEST_F(Commands, RegisterBlocksAndByteWrites) {
    // The last address lies in the closed patch code area. Its write is delivered like the others,
    // and only the saved registers below show that it was dropped.
    for (uint16_t a : {uint16_t{0x0130}, uint16_t{0x7005}, uint16_t{0xFE10}}) {
        ASSERT_TRUE(
            SendRaw(h, {0xC1, 0, uint8_t(a >> 8), uint8_t(a), 0x5C}, Direction::None, 0).delivered);
    }
    auto block = SendRaw(h, {0xC0, 0, 0x01, 0x30}, Direction::In, 512);
    ASSERT_TRUE(block.delivered);
    EXPECT_EQ(block.data[0], 0x5C);
    // A block read near the end wraps to address 0.
    ASSERT_TRUE(SendRaw(h, {0xC1, 0, 0x00, 0x00, 0x77}, Direction::None, 0).delivered);
    auto wrapped = SendRaw(h, {0xC0, 0, 0xFF, 0x00}, Direction::In, 512);
    ASSERT_TRUE(wrapped.delivered);
    // The block starts at 0xFF00, so its byte 256 would be address 0x10000, which wraps to 0.
    EXPECT_EQ(wrapped.data[256], 0x77);
    // Saved with the drive.
    EXPECT_EQ(host.State("drive-E")->Registers()[0x7005], 0x5C);
    // The closed patch code area keeps its bytes.
    EXPECT_EQ(host.State("drive-E")->Registers()[0xFE10], 0x00);
}

TEST_F(Commands, ReservedSectorsByIndex) {
    const auto one = Pattern(512, 1), two = Pattern(512, 2);
    ASSERT_TRUE(SendRaw(h, {0xD3, 0, 0, 0, 0, 1}, Direction::Out, 512, one).delivered);
    ASSERT_TRUE(SendRaw(h, {0xD3, 0, 0, 0, 0, 2}, Direction::Out, 512, two).delivered);
    EXPECT_EQ(SendRaw(h, {0xD4, 0, 0, 0, 0, 1}, Direction::In, 512).data, one);
    EXPECT_EQ(SendRaw(h, {0xD4, 0, 0, 0, 0, 2}, Direction::In, 512).data, two);
    // An index never written reads as zeros, unlike the system area, which reads as 0xFF.
    EXPECT_EQ(SendRaw(h, {0xD4, 0, 0, 0, 0, 255}, Direction::In, 512).data,
              std::vector<uint8_t>(512, 0));
    auto state = host.State("drive-E");
    EXPECT_TRUE(std::equal(one.begin(), one.end(), state->ReservedSector(1).begin()));
}

TEST_F(Commands, SystemAreaSectorsPageHeadersAndErase) {
    // Page 10 holds sectors 40..43 (4 sectors a page).
    EXPECT_EQ(SendRaw(h, {0xCE, 0, 0, 0, 0, 10}, Direction::In, 512).data,
              std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(SendRaw(h, {0xC4, 0, 0, 0, 0, 41, 0, 0, 1}, Direction::In, 512).data,
              std::vector<uint8_t>(512, 0xFF));
    const auto data = Pattern(1024, 9);
    // Byte 5 is the first sector and byte 8 the count, so this writes 42 and 43, both in page 10.
    ASSERT_TRUE(SendRaw(h, {0xC3, 0, 0, 0, 0, 42, 7, 0, 2}, Direction::Out, 1024, data).delivered);
    EXPECT_EQ(SendRaw(h, {0xC4, 0, 0, 0, 0, 42, 0, 0, 2}, Direction::In, 1024).data, data);
    auto header = SendRaw(h, {0xCE, 0, 0, 0, 0, 10}, Direction::In, 512).data;
    // Writing sectors clears byte 2 of the page's header, which marks the page as used, and leaves
    // byte 0 blank. Page 11 received nothing and stays 0xFF.
    EXPECT_EQ(header[2], 0x00);
    EXPECT_EQ(header[0], 0xFF);
    EXPECT_EQ(SendRaw(h, {0xCE, 0, 0, 0, 0, 11}, Direction::In, 512).data[2], 0xFF);
    // A header written first is kept when the page's sectors follow.
    std::vector<uint8_t> tag(512, 0);
    tag[0] = 0x03;
    tag[1] = 0xFA;
    // Sector 80 is the first of page 20, as 80 / 4 = 20, so the write that follows falls under
    // this header.
    ASSERT_TRUE(SendRaw(h, {0xD1, 0, 0, 0, 0, 20}, Direction::Out, 512, tag).delivered);
    ASSERT_TRUE(SendRaw(h, {0xC3, 0, 0, 0, 0, 80, 7, 0, 1}, Direction::Out, 512, data).delivered);
    EXPECT_EQ(SendRaw(h, {0xCE, 0, 0, 0, 0, 20}, Direction::In, 512).data, tag);
    // Erase unit 0 of block 0 covers sectors 0..63 (pages 0..15): sector 42 and
    // page 10 are erased, sector 80 (unit 1) is not.
    ASSERT_TRUE(SendRaw(h, {0xC5, 0, 0, 0, 0, 0, 0}, Direction::None, 0).delivered);
    EXPECT_EQ(SendRaw(h, {0xC4, 0, 0, 0, 0, 42, 0, 0, 1}, Direction::In, 512).data,
              std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(SendRaw(h, {0xCE, 0, 0, 0, 0, 10}, Direction::In, 512).data[2], 0xFF);
    EXPECT_EQ(SendRaw(h, {0xCE, 0, 0, 0, 0, 20}, Direction::In, 512).data, tag);
    // Byte 1 picks the erase unit. Unit 1 covers sectors 64 to 127, pages 16 to 31, and so takes
    // page 20 with it.
    ASSERT_TRUE(SendRaw(h, {0xC5, 1, 0, 0, 0, 0, 0}, Direction::None, 0).delivered);
    EXPECT_EQ(SendRaw(h, {0xCE, 0, 0, 0, 0, 20}, Direction::In, 512).data[2], 0xFF);
    // There are four erase units a block.
    EXPECT_FALSE(SendRaw(h, {0xC5, 4, 0, 0, 0, 0, 0}, Direction::None, 0).delivered);
}

TEST_F(Commands, LogicalSectorsInBothFormsAndOutOfRange) {
    const auto data = Pattern(2048, 3);
    // 0x0FFC is 4092, so four sectors end exactly on the last one, 4095. What one form writes is
    // read by the other, and the next pair does it the other way round.
    ASSERT_TRUE(
        SendRaw(h, {0x2A, 0, 0, 0, 0x0F, 0xFC, 0, 0, 4}, Direction::Out, 2048, data).delivered);
    EXPECT_EQ(SendRaw(h, {0xD8, 0x07, 0, 0, 0x0F, 0xFC, 0, 0, 4}, Direction::In, 2048).data, data);
    ASSERT_TRUE(SendRaw(h, {0xD8, 0x08, 0, 0, 0, 0, 0, 0, 1}, Direction::Out, 512, data).delivered);
    EXPECT_EQ(SendRaw(h, {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, Direction::In, 512).data,
              std::vector<uint8_t>(data.begin(), data.begin() + 512));
    // The last sector is 4095: one past it is refused, and so is a run across the end.
    EXPECT_FALSE(SendRaw(h, {0x28, 0, 0, 0, 0x10, 0x00, 0, 0, 1}, Direction::In, 512).delivered);
    // Starts on the last valid sector, 0x0FFF, so only the second sector is out of range; the
    // check must cover the end of the run as well as its start.
    EXPECT_FALSE(
        SendRaw(h, {0x2A, 0, 0, 0, 0x0F, 0xFF, 0, 0, 2}, Direction::Out, 1024, data).delivered);
    // A buffer shorter than the count is refused rather than overrun.
    EXPECT_FALSE(SendRaw(h, {0x28, 0, 0, 0, 0, 0, 0, 0, 2}, Direction::In, 512).delivered);
    // External tools read the image directly.
    auto state = host.State("drive-E");
    // Reads the four sectors from the image without going through a command.
    std::vector<uint8_t> fromImage(2048);
    state->ReadLun(0, 4092, 4, fromImage.data());
    EXPECT_EQ(fromImage, data);
}

TEST_F(Commands, StatusPageAndWriteProtection) {
    auto page = SendRaw(h, {0xD8, 0x02}, Direction::In, 512);
    ASSERT_TRUE(page.delivered);
    // Byte 1 is the LUN number, byte 2 the status byte, and the capacity in sectors starts at byte
    // 8.
    EXPECT_EQ(page.data[1], 0);
    EXPECT_EQ(page.data[2], 0x00);
    EXPECT_EQ(GetBe32(page.data.data() + 8), 4096u);
    // Byte 2 of the command switches protection on with 1 and off with 0. It shows as 0x80 in the
    // status byte, stops writes and leaves reads working.
    ASSERT_TRUE(SendRaw(h, {0xD8, 0x0D, 1}, Direction::None, 0).delivered);
    EXPECT_EQ(SendRaw(h, {0xD8, 0x02}, Direction::In, 512).data[2], 0x80);
    EXPECT_FALSE(
        SendRaw(h, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1}, Direction::Out, 512, Pattern(512, 1)).delivered);
    EXPECT_TRUE(SendRaw(h, {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, Direction::In, 512).delivered);
    EXPECT_EQ(host.State("drive-E")->Description().luns[0].statusByte, 0x80);
    ASSERT_TRUE(SendRaw(h, {0xD8, 0x0D, 0}, Direction::None, 0).delivered);
    EXPECT_EQ(SendRaw(h, {0xD8, 0x02}, Direction::In, 512).data[2], 0x00);
    EXPECT_TRUE(SendRaw(h, {0xD8, 0x04}, Direction::None, 0).delivered);
}

TEST_F(Commands, DownloadModeCodeAndReset) {
    ASSERT_TRUE(SendRaw(h, {0xDF, 0, 0, 0, 0, 1, 0, 0, 1}, Direction::None, 0).delivered);
    const auto code = Pattern(7168, 5);
    ASSERT_TRUE(SendRaw(h, {0xDE}, Direction::Out, 7168, code).delivered);
    ASSERT_TRUE(SendRaw(h, {0xC7}, Direction::None, 0).delivered);
    auto state = host.State("drive-E");
    // Both values are read after the 0xC7 reset, so they have to survive it.
    EXPECT_EQ(state->Firmware()["core"]["downloadMode"], 1);
    // The code is stored as text with two characters a byte.
    EXPECT_EQ(state->Firmware()["core"]["code"].get<std::string>().size(), 7168u * 2);
}

TEST_F(Commands, UnknownAndMisdirectedCommandsAreNotDelivered) {
    struct Case {
        std::initializer_list<uint8_t> cdb;
        Direction direction;
        uint32_t length;
    };
    for (const auto& c : {Case{{0x12}, Direction::In, 36},         // INQUIRY: not ours
                          Case{{0xDB}, Direction::None, 0},        // unknown vendor opcode
                          Case{{0xD8, 0x55}, Direction::None, 0},  // unknown sub-operation
                          Case{{0xCA}, Direction::Out, 512},       // a read sent as a write
                          Case{{0xD4, 0, 0, 0, 0, 1}, Direction::In, 100},     // short buffer
                          Case{{0xD3, 0, 0, 0, 0, 1}, Direction::In, 512}}) {  // write sent as read
        EXPECT_FALSE(SendRaw(h, c.cdb, c.direction, c.length).delivered)
            << std::hex << int(*c.cdb.begin());
    }
    const auto trace = host.Trace();
    // Refused commands are traced too, one line for each case, and opening the drive adds none.
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_TRUE(std::none_of(trace.begin(), trace.end(), [](const TraceLine& l) { return l.ok; }));
}

TEST(CommandsMultiLun, EachLetterReachesItsOwnLun) {
    sim::DriveSpec drive = Drive('E', 0x28060100, 1000);
    // A second LUN on the same drive with its own letter, size and status byte, each different
    // from the first so that a mix-up would show.
    sim::LunSpec second;
    second.capacitySectors = 500;
    second.letter = 'F';
    second.statusByte = 0x05;
    drive.luns.push_back(second);
    TempHost host({drive});
    const auto e = OpenLetter('E'), f = OpenLetter('F');
    ASSERT_NE(f, platform::kInvalidHandle);
    auto page = SendRaw(f, {0xD8, 0x02}, Direction::In, 512);
    EXPECT_EQ(page.data[1], 1);
    EXPECT_EQ(page.data[2], 0x05);
    EXPECT_EQ(GetBe32(page.data.data() + 8), 500u);
    EXPECT_EQ(GetBe32(SendRaw(f, {0x25}, Direction::In, 8).data.data()), 499u);
    const auto data = Pattern(512, 4);
    ASSERT_TRUE(SendRaw(f, {0xD8, 0x08, 0, 0, 0, 7, 0, 0, 1}, Direction::Out, 512, data).delivered);
    EXPECT_EQ(SendRaw(f, {0xD8, 0x07, 0, 0, 0, 7, 0, 0, 1}, Direction::In, 512).data, data);
    // Sector 7 was written through F only. Zeros here show that the two LUNs do not share storage.
    EXPECT_EQ(SendRaw(e, {0xD8, 0x07, 0, 0, 0, 7, 0, 0, 1}, Direction::In, 512).data,
              std::vector<uint8_t>(512, 0));
    // The latest command went through E's handle, so the trace names the letter used, not just the
    // drive.
    EXPECT_EQ(host.Trace().back().drive, "E:");
}

}  // namespace
}  // namespace trennic::testing
