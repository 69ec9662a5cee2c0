/*
 * Runs LoadWin98 and the commands against a fake host and checks which way each request leaves.
 * Loading asks the host for its Windows version and sets the mode; from then on a command goes to
 * the pass-through list host->sent, goes to the ASPI list host->aspi.executed, or fails without
 * sending. The load tests set up the fake version and manager before they load. AspiTest loads
 * once in SetUp, and its tests then look at the request blocks, their events and the timeouts. No
 * real time passes: waits and sleeps are recorded and move host->nowMs.
 */
#include "channel/channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "channel/commands.h"
#include "tests/channel/channel_fixture.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

using channel::Mode;
using platform::VersionRecord;

TEST_F(ChannelTest, WithoutLoadCommandsGoThroughPassThrough) {
    EXPECT_EQ(channel::ChannelMode(), Mode::PassThrough);
    EXPECT_EQ(channel::CmdGetChipId(e), 0x28060100u);
    EXPECT_EQ(host->sent.size(), 1u);
    EXPECT_TRUE(host->versionQueries.empty());
}

// One Windows version and what loading must make of it. An empty record stands for a version query
// that fails. The result is 1 on the ASPI systems even if the manager is missing, and 0 for both
// pass-through and no channel, so it cannot replace the check of the mode.
struct LoadCase {
    const char* name;
    std::optional<VersionRecord> extended;
    std::optional<VersionRecord> plain;
    bool aspiPresent;
    int result;
    Mode mode;
    bool win98;
    bool winMe;
};

TEST_F(ChannelTest, LoadDecidesTheModeFromTheVersion) {
    // Each record is major, minor, build, platform. NT4 and Windows 95 are both 4.0, so platform 2
    // or 1 tells them apart. 4.20 lies between 98 (4.10) and Me (4.90) and gets no channel, so the
    // minor number is not taken as a range.
    const VersionRecord win10{10, 0, 19045, 2}, win2000{5, 0, 2195, 2}, nt4{4, 0, 1381, 2},
        win95{4, 0, 950, 1}, win98{4, 10, 1998, 1}, winMe{4, 90, 3000, 1}, win3{3, 10, 0, 1},
        win4x{4, 20, 0, 1}, other{6, 0, 0, 3};
    const LoadCase cases[] = {
        {"Windows10", win10, win10, false, 0, Mode::PassThrough, false, false},
        {"Windows2000", win2000, win2000, false, 0, Mode::PassThrough, false, false},
        {"NT4", nt4, nt4, true, 0, Mode::None, false, false},
        {"Windows95", win95, win95, true, 1, Mode::Aspi, false, false},
        {"Windows98", win98, win98, true, 1, Mode::Aspi, true, false},
        {"WindowsMe", winMe, winMe, true, 1, Mode::Aspi, false, true},
        {"Windows98WithoutManager", win98, win98, false, 1, Mode::Aspi, true, false},
        {"Windows3", win3, win3, true, 0, Mode::None, false, false},
        {"Windows4x", win4x, win4x, true, 0, Mode::None, false, false},
        {"OtherPlatform", other, other, true, 0, Mode::None, false, false},
        {"PlainRecordOnly", std::nullopt, win98, true, 1, Mode::Aspi, true, false},
        {"NoVersion", std::nullopt, std::nullopt, true, 0, Mode::None, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        channel::ResetChannelForTesting();
        host->extendedVersion = c.extended;
        host->plainVersion = c.plain;
        host->aspiPresent = c.aspiPresent;
        host->versionQueries.clear();
        EXPECT_EQ(LoadWin98(), c.result);
        EXPECT_EQ(channel::ChannelMode(), c.mode);
        EXPECT_EQ(channel::IsWindows98(), c.win98);
        EXPECT_EQ(channel::IsWindowsMe(), c.winMe);
        using platform::VersionForm;
        // The plain form is a fallback, asked when the extended one gives nothing.
        const std::vector<VersionForm> asked =
            c.extended ? std::vector{VersionForm::Extended}
                       : std::vector{VersionForm::Extended, VersionForm::Plain};
        EXPECT_EQ(host->versionQueries, asked);
        EXPECT_EQ(UnloadWin98(), 1);
    }
}

TEST_F(ChannelTest, NoChannelFailsEveryCommandWithoutSending) {
    host->extendedVersion = VersionRecord{4, 0, 1381, 2};
    ASSERT_EQ(LoadWin98(), 0);
    std::array<uint8_t, 512> b{};
    EXPECT_EQ(channel::CmdGetChipId(e), 0u);
    EXPECT_FALSE(channel::CmdReadReservedSector(e, b.data(), 1));
    EXPECT_FALSE(channel::CmdReadLba(e, b.data(), 0, 1));
    EXPECT_TRUE(host->sent.empty());
    EXPECT_TRUE(TraceLines().empty());
}

TEST_F(ChannelTest, AspiModeKeepsTheAdapterCount) {
    host->extendedVersion = VersionRecord{4, 10, 1998, 1};
    host->aspiPresent = true;
    // The low byte of the support info is the adapter count, here 3; the high byte is a status and
    // must not be counted in.
    host->aspi.supportInfo = 0x0103;
    ASSERT_EQ(LoadWin98(), 1);
    EXPECT_EQ(channel::AspiAdapterCount(), 3);
    EXPECT_EQ(host->aspiLoads, 1);
    EXPECT_EQ(UnloadWin98(), 1);
    EXPECT_EQ(host->aspiUnloads, 1);
    EXPECT_EQ(channel::AspiAdapterCount(), 0);
    // After unloading, the ASPI path has no manager to send through.
    EXPECT_EQ(channel::CmdGetChipId(e), 0u);
    EXPECT_TRUE(host->aspi.executed.empty());
}

TEST_F(ChannelTest, ManagerWithoutItsExportsIsReleased) {
    // Pass 0 takes away the support export, pass 1 the send export. Without either one the manager
    // is of no use, so it is released during the load.
    for (int missing = 0; missing < 2; ++missing) {
        SCOPED_TRACE(missing);
        channel::ResetChannelForTesting();
        host->extendedVersion = VersionRecord{4, 90, 3000, 1};
        host->aspiPresent = true;
        host->aspi.supportExport = missing != 0;
        host->aspi.sendExport = missing == 0;
        // The counter grows over both passes, so the release is measured as a difference.
        const int unloadsBefore = host->aspiUnloads;
        EXPECT_EQ(LoadWin98(), 1);
        EXPECT_EQ(host->aspiUnloads, unloadsBefore + 1);
        EXPECT_EQ(channel::AspiAdapterCount(), 0);
        EXPECT_EQ(channel::CmdGetChipId(e), 0u);
        EXPECT_TRUE(host->aspi.executed.empty());
        // Losing the manager must not send the request over pass-through instead.
        EXPECT_TRUE(host->sent.empty());
    }
}

TEST_F(ChannelTest, LoadingTwiceReleasesTheFirstManager) {
    host->extendedVersion = VersionRecord{4, 10, 1998, 1};
    host->aspiPresent = true;
    ASSERT_EQ(LoadWin98(), 1);
    ASSERT_EQ(LoadWin98(), 1);
    EXPECT_EQ(host->aspiLoads, 2);
    EXPECT_EQ(host->aspiUnloads, 1);
}

// ---- The ASPI path -----------------------------------------------------------

class AspiTest : public ChannelTest {
  protected:
    // The order matters: the base installs the host, the version and manager must be in place
    // before LoadWin98, and the address comes last. Adapter 1 and target 3 differ, so swapped
    // fields would show.
    void SetUp() override {
        ChannelTest::SetUp();
        host->extendedVersion = VersionRecord{4, 10, 1998, 1};
        host->aspiPresent = true;
        ASSERT_EQ(LoadWin98(), 1);
        channel::Current().aspi = channel::AspiAddress{1, 3, 0};
    }
};

TEST_F(AspiTest, RequestFinishedInsideSendNeedsNoWait) {
    std::array<uint8_t, 512> b{};
    ASSERT_TRUE(channel::CmdReadReservedSector(e, b.data(), 16));
    ASSERT_EQ(host->aspi.executed.size(), 1u);
    const auto& block = host->aspi.executed[0];
    EXPECT_EQ(block.command, platform::kAspiExecScsiCmd);
    EXPECT_EQ(block.hostAdapter, 1);
    EXPECT_EQ(block.target, 3);
    EXPECT_EQ(block.lun, 0);
    EXPECT_EQ(block.flags, platform::kAspiFlagDataIn | platform::kAspiFlagEventNotify);
    EXPECT_EQ(block.bufferLength, 512u);
    EXPECT_EQ(block.buffer, b.data());
    EXPECT_EQ(block.senseLength, 0);
    EXPECT_EQ(block.cdbLength, 10);
    EXPECT_EQ(block.cdb[0], 0xD4);
    EXPECT_EQ(block.cdb[5], 16);
    EXPECT_NE(block.postEvent, platform::kNoEvent);
    EXPECT_TRUE(host->lastEventManualReset);
    // A request that is already finished when the send returns must not enter the event wait. Its
    // event is closed all the same.
    EXPECT_TRUE(host->eventWaits.empty());
    EXPECT_EQ(host->eventsClosed, host->eventsCreated);
    // Nothing went to the pass-through path.
    EXPECT_TRUE(host->sent.empty());
}

TEST_F(AspiTest, CommandWithoutDataGoesAsDataOutWithNoBuffer) {
    ASSERT_TRUE(channel::CmdStartErase(e));
    ASSERT_TRUE(channel::CmdWriteRegister(e, 0x9050, channel::kPatchAreaOpen));
    ASSERT_EQ(host->aspi.executed.size(), 2u);
    for (const auto& block : host->aspi.executed) {
        EXPECT_EQ(block.flags, platform::kAspiFlagDataOut | platform::kAspiFlagEventNotify);
        EXPECT_EQ(block.bufferLength, 0u);
        EXPECT_EQ(block.buffer, nullptr);
    }
}

TEST_F(AspiTest, EveryRequestReusesOneClearedBlock) {
    std::array<uint8_t, 512> b{};
    ASSERT_TRUE(channel::CmdReadReservedSector(e, b.data(), 2));
    ASSERT_TRUE(channel::CmdResetController(e));
    ASSERT_EQ(host->aspi.executedAddresses.size(), 2u);
    EXPECT_EQ(host->aspi.executedAddresses[0], host->aspi.executedAddresses[1]);
    // Nothing of the first request survives in the second.
    const auto& second = host->aspi.executed[1];
    // Byte 5 held 2 in the first request. Without clearing the block, the reset command would
    // carry that 2.
    EXPECT_EQ(second.cdb[5], 0);
    // The copy shows the block as it was sent, before the fake finished it, so it still reads
    // pending.
    EXPECT_EQ(second.status, platform::kAspiStatusPending);
}

TEST_F(AspiTest, ChunkedWriteRunsTheSameLoop) {
    std::vector<uint8_t> buffer(40 * 512);
    ASSERT_TRUE(channel::CmdWriteLbaChunked(e, buffer.data(), 0x100, 40, 16));
    ASSERT_EQ(host->aspi.executed.size(), 3u);
    // 40 sectors in chunks of 16 go to 0x100, 0x110 and 0x120, from buffer offsets 0, 8192 and
    // 16384.
    const uint32_t chunks[] = {16, 16, 8};
    uint32_t lba = 0x100;
    for (size_t i = 0; i < 3; ++i) {
        const auto& block = host->aspi.executed[i];
        EXPECT_EQ(block.cdb[0], 0xD8);
        EXPECT_EQ(block.cdb[1], 0x08);
        EXPECT_EQ(GetBe32(&block.cdb[2]), lba);
        EXPECT_EQ(block.cdb[8], chunks[i]);
        EXPECT_EQ(block.bufferLength, chunks[i] * 512);
        EXPECT_EQ(block.buffer, buffer.data() + (lba - 0x100) * 512);
        lba += chunks[i];
    }
}

TEST_F(AspiTest, RequestFinishingLaterIsDelivered) {
    // Inside the event wait, and twice during the polling that follows it.
    for (uint32_t delay : {500u, 3500u, 7500u}) {
        SCOPED_TRACE(delay);
        host->aspi.finish = AspiFinish::After;
        // 500 ends inside the 3000 ms wait, 3500 in the fast polling, 7500 in the slow. 7500 is
        // past 3000 + 4000 and still succeeds, because the one-second steps go on until more than
        // four seconds have passed.
        host->aspi.delayMs = delay;
        const uint64_t start = host->nowMs;
        EXPECT_TRUE(channel::CmdResetController(e));
        EXPECT_GE(host->nowMs - start, delay);
        EXPECT_TRUE(host->aspi.aborts.empty());
    }
    EXPECT_EQ(host->eventsClosed, host->eventsCreated);
}

TEST_F(AspiTest, RequestThatNeverFinishesIsAbortedAndFails) {
    host->aspi.finish = AspiFinish::Never;
    host->aspi.abortFinishes = false;
    EXPECT_FALSE(channel::CmdResetController(e));

    EXPECT_THAT(host->eventWaits, ::testing::ElementsAre(3000u));
    ASSERT_EQ(host->aspi.aborts.size(), 1u);
    const auto& abort = host->aspi.aborts[0];
    EXPECT_EQ(abort.command, platform::kAspiAbortSrb);
    EXPECT_EQ(abort.hostAdapter, 1);
    EXPECT_EQ(abort.flags, 0);
    // The abort names the request by the address of its block, so that block must stay in place
    // while the request is pending.
    EXPECT_EQ(abort.toAbort, host->aspi.executedAddresses[0]);

    // Fast polling for two seconds, then one-second steps until more than
    // four seconds passed, then the abort's own 10 ms polling for four seconds.
    size_t i = 0;
    uint64_t polled = 0;
    // The cap keeps this loop from running on into the abort's sleeps, which are 10 ms as well,
    // should the slow steps between them be missing.
    while (i < host->sleeps.size() && host->sleeps[i] == 10 && polled < 3000) {
        polled += host->sleeps[i++];
    }
    EXPECT_GE(polled, 2000u);
    size_t slow = 0;
    while (i < host->sleeps.size() && host->sleeps[i] == 1000) ++i, ++slow;
    EXPECT_GE(slow, 1u);
    uint64_t abortPolled = 0;
    while (i < host->sleeps.size() && host->sleeps[i] == 10) abortPolled += host->sleeps[i++];
    // The three stages must use up the whole list; a sleep of another length or a fourth stage
    // would show here.
    EXPECT_EQ(i, host->sleeps.size());
    // Together with the next line this leaves one step of slack: 4000 or 4010 ms pass, 3990 does
    // not.
    EXPECT_GT(abortPolled, 4000u - 10);
    EXPECT_LE(abortPolled, 4010u);
    // 3 s wait + more than 4 s polling + 4 s for the abort.
    EXPECT_GT(host->nowMs, 3000u + 4000u + 4000u);
}

TEST_F(AspiTest, AbortThatFinishesEndsAtOnce) {
    host->aspi.finish = AspiFinish::Never;
    host->aspi.abortFinishes = true;
    EXPECT_FALSE(channel::CmdResetController(e));
    ASSERT_EQ(host->aspi.aborts.size(), 1u);
    const uint64_t failedAt = host->nowMs;
    // The next request works again on the same block.
    host->aspi.finish = AspiFinish::InsideSend;
    EXPECT_TRUE(channel::CmdResetController(e));
    EXPECT_EQ(host->nowMs, failedAt);
    // An unanswered abort would add 4 s of polling and end past 11000 ms. Staying below 9000 shows
    // that the polling stopped with the abort.
    EXPECT_LT(failedAt, 3000u + 6000u);
}

TEST_F(AspiTest, TimedOutEventIsClosedWhenTheBlockIsReused) {
    host->aspi.finish = AspiFinish::Never;
    EXPECT_FALSE(channel::CmdResetController(e));
    // The event of a timed-out request stays open while the block still names it, and is closed
    // when the next request takes the block. In the end two are created and two closed: the old
    // one and the new request's own.
    EXPECT_EQ(host->eventsClosed, 0);
    host->aspi.finish = AspiFinish::InsideSend;
    EXPECT_TRUE(channel::CmdResetController(e));
    EXPECT_EQ(host->eventsCreated, 2);
    EXPECT_EQ(host->eventsClosed, 2);
}

TEST_F(AspiTest, EventThatCannotBeCreatedFailsWithoutSending) {
    // The event handle goes into the block, so a request without an event is not sent.
    host->eventsFail = true;
    EXPECT_FALSE(channel::CmdResetController(e));
    EXPECT_TRUE(host->aspi.executed.empty());
}

}  // namespace
}  // namespace trennic::testing
