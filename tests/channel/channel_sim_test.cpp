// The channel against the virtual controller: both paths, and the ASPI
// manager's completions on the virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "channel/commands.h"
#include "tests/channel/virtual_host.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

class VirtualChannelTest : public VirtualHostTest {};

// The version puts LoadWin98 on the ASPI path, and the one adapter puts the drive on E: behind the
// all-zero address that the tests below use.
sim::HostSpec Windows98Host(sim::AspiCompletion completion, uint32_t delayMs = 0) {
    sim::HostSpec setup;
    setup.version = sim::VersionSpec{1, 4, 10, 1998};
    setup.aspi.present = true;
    setup.aspi.adapters = {{"drive-E", 0, 0}};
    setup.aspi.completion = completion;
    setup.aspi.delayMs = delayMs;
    return setup;
}

TEST_F(VirtualChannelTest, PassThroughReachesTheVirtualController) {
    MakeHost({}, {VirtualDrive('E', 0x16030801)});
    // A return of 0 does not mean that loading failed here: the commands below pass through to the
    // opened handle.
    EXPECT_EQ(LoadWin98(), 0);
    auto h = platform::ActiveHost().OpenDevice(
        "\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite,
        platform::kShareRead | platform::kShareWrite);
    ASSERT_NE(h, platform::kInvalidHandle);
    EXPECT_EQ(channel::CmdGetChipId(h), 0x16030801u);
    EXPECT_EQ(channel::CmdReadCapacity(h), 0x20000u);

    // Written sectors read back through READ(10)/WRITE(10) for this chip.
    channel::Current().chipId = 0x16030801;
    std::vector<uint8_t> out(300 * 512), in(300 * 512);
    // 7 * 512 is a multiple of 256, so i * 7 alone would repeat in each sector. Adding i / 512
    // makes neighbouring sectors differ, and a chunk stored at the wrong address shows in the
    // comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 512);
    ASSERT_TRUE(channel::CmdWriteLba(h, out.data(), 1000, 300));
    ASSERT_TRUE(channel::CmdReadLba(h, in.data(), 1000, 300));
    EXPECT_EQ(in, out);
    platform::ActiveHost().CloseDevice(h);

    const auto lines = TraceLines();
    // Chip id and capacity give two lines, then 300 sectors split into 128 + 128 + 44 give three
    // writes and three reads. The third write starts at 1000 + 256 = 1256, which is 04 e8, and
    // carries 44 * 512 = 22528 bytes.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], "E: 2a 00 00 00 03 e8 00 00 80 00 out 65536 ok");
    EXPECT_EQ(lines[4], "E: 2a 00 00 00 04 e8 00 00 2c 00 out 22528 ok");
    EXPECT_EQ(lines[7], "E: 28 00 00 00 04 e8 00 00 2c 00 in 22528 ok");
}

TEST_F(VirtualChannelTest, AspiPathReachesTheAdapterOfTheCurrentAddress) {
    MakeHost(Windows98Host(sim::AspiCompletion::Immediate), {VirtualDrive('E', 0x28060100)});
    ASSERT_EQ(LoadWin98(), 1);
    EXPECT_TRUE(channel::IsWindows98());
    EXPECT_EQ(channel::AspiAdapterCount(), 1);
    channel::Current().aspi = channel::AspiAddress{0, 0, 0};
    // The handle is not used on this path.
    EXPECT_EQ(channel::CmdGetChipId(platform::kInvalidHandle), 0x28060100u);
    std::vector<uint8_t> out(40 * 512, 0x3C), in(40 * 512);
    // Written in chunks of 16, 16 and 8 sectors and read back as one request, so the split must
    // not show in the data.
    ASSERT_TRUE(channel::CmdWriteLbaChunked(platform::kInvalidHandle, out.data(), 64, 40, 16));
    ASSERT_TRUE(channel::CmdReadLba(platform::kInvalidHandle, in.data(), 64, 40));
    EXPECT_EQ(in, out);
    EXPECT_EQ(UnloadWin98(), 1);
    // After unloading there is no manager to carry the request, and a chip id of 0 stands for
    // failure.
    EXPECT_EQ(channel::CmdGetChipId(platform::kInvalidHandle), 0u);
}

TEST_F(VirtualChannelTest, AspiRequestFinishingLaterIsDelivered) {
    MakeHost(Windows98Host(sim::AspiCompletion::Delayed, 3500), {VirtualDrive('E', 0x16031109)});
    ASSERT_EQ(LoadWin98(), 1);
    // 3500 ms is longer than the 3 s event wait, so the completion has to be picked up by the
    // polling after it.
    const uint64_t start = platform::ActiveHost().TickMilliseconds();
    EXPECT_EQ(channel::CmdGetChipId(platform::kInvalidHandle), 0x16031109u);
    EXPECT_GE(platform::ActiveHost().TickMilliseconds() - start, 3500u);
}

TEST_F(VirtualChannelTest, AspiRequestThatNeverFinishesFails) {
    MakeHost(Windows98Host(sim::AspiCompletion::Never), {VirtualDrive('E', 0x28060100)});
    ASSERT_EQ(LoadWin98(), 1);
    const uint64_t start = platform::ActiveHost().TickMilliseconds();
    EXPECT_EQ(channel::CmdGetChipId(platform::kInvalidHandle), 0u);
    // The 3 s wait and more than 4 s of polling passed before the abort.
    EXPECT_GT(platform::ActiveHost().TickMilliseconds() - start, 7000u);
}

TEST_F(VirtualChannelTest, Windows98WithoutTheManagerFailsEveryCommand) {
    auto setup = Windows98Host(sim::AspiCompletion::Immediate);
    // A missing manager still leaves the result of LoadWin98 at 1, so that result does not tell
    // whether commands can go out. They fail before a trace line is written.
    setup.aspi.present = false;
    MakeHost(setup, {VirtualDrive('E', 0x28060100)});
    EXPECT_EQ(LoadWin98(), 1);
    EXPECT_EQ(channel::AspiAdapterCount(), 0);
    EXPECT_EQ(channel::CmdGetChipId(platform::kInvalidHandle), 0u);
    EXPECT_TRUE(TraceLines().empty());
}

}  // namespace
}  // namespace trennic::testing
