// The simulated ASPI manager: exports, support info, completion inside the
// call, after a delay on the virtual clock, or never (then aborted).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/aspi.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

using namespace platform;

// Adapter 0 leads to drive E and adapter 1 to drive F; the delay matters for the delayed mode.
sim::HostSpec Aspi(sim::AspiCompletion completion, uint32_t delayMs = 0) {
    sim::HostSpec desc;
    desc.aspi.present = true;
    desc.aspi.adapters = {{"drive-E", 0, 0}, {"drive-F", 0, 0}};
    desc.aspi.completion = completion;
    desc.aspi.delayMs = delayMs;
    return desc;
}

// The block points into its own buffer, so a copied Exec would still refer to the first one. It
// must also stay alive while its command is pending, since completion writes status and data into
// it.
struct Exec {
    AspiExecBlock block;
    uint8_t buffer[512];
    explicit Exec(uint8_t adapter, uint8_t opcode = 0xCA, EventHandle event = kNoEvent) {
        std::memset(&block, 0, sizeof block);
        std::memset(buffer, 0, sizeof buffer);
        block.command = kAspiExecScsiCmd;
        block.hostAdapter = adapter;
        block.flags = kAspiFlagDataIn;
        block.bufferLength = sizeof buffer;
        block.buffer = buffer;
        block.cdbLength = 10;
        block.cdb[0] = opcode;
        if (event != kNoEvent) {
            block.flags |= kAspiFlagEventNotify;
            block.postEvent = event;
        }
    }
};

TEST(SimAspi, AbsentManagerOrMissingExports) {
    {
        TempHost host({Drive('E')});
        EXPECT_EQ(ActiveHost().Legacy()->LoadAspiManager(), nullptr);
    }
    sim::HostSpec desc = Aspi(sim::AspiCompletion::Immediate);
    // Without the send export the manager still loads, so callers have to ask HasSendCommand
    // before they send.
    desc.aspi.sendCommandExport = false;
    TempHost host({Drive('E'), Drive('F', 0x16031109)}, desc);
    AspiManager* aspi = ActiveHost().Legacy()->LoadAspiManager();
    ASSERT_NE(aspi, nullptr);
    EXPECT_TRUE(aspi->HasSupportInfo());
    EXPECT_FALSE(aspi->HasSendCommand());
    // The low byte counts the two adapters and the high byte is the completed status, as ASPI
    // defines it.
    EXPECT_EQ(aspi->GetSupportInfo(), 0x0102u);
}

TEST(SimAspi, ImmediateCompletionInsideTheCallOnTheAdaptersDrive) {
    TempHost host({Drive('E'), Drive('F', 0x16031109)}, Aspi(sim::AspiCompletion::Immediate));
    AspiManager* aspi = ActiveHost().Legacy()->LoadAspiManager();
    ASSERT_NE(aspi, nullptr);
    Exec e(1);
    EXPECT_EQ(aspi->SendCommand(&e.block), kAspiStatusDone);
    EXPECT_EQ(e.block.status, kAspiStatusDone);
    EXPECT_EQ(GetBe32(e.buffer), 0x16031109u);
    // A command the drive does not take completes with an error status.
    Exec bad(0, 0xDB);
    bad.block.flags = kAspiFlagDataOut;
    bad.block.bufferLength = 0;
    bad.block.buffer = nullptr;
    EXPECT_EQ(aspi->SendCommand(&bad.block), kAspiStatusError);
    // An adapter that does not exist.
    Exec none(7);
    // This command reaches no drive, which is why the trace below holds two entries and not three.
    EXPECT_NE(aspi->SendCommand(&none.block), kAspiStatusDone);
    const auto trace = host.Trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].drive, "F:");
    EXPECT_TRUE(trace[0].ok);
    EXPECT_EQ(trace[1].drive, "E:");
    // The block asks for data out but carries no bytes, so the transfer is traced without a
    // direction.
    EXPECT_EQ(trace[1].direction, Direction::None);
    EXPECT_FALSE(trace[1].ok);
}

TEST(SimAspi, DelayedCompletionSignalsTheEventOnTheVirtualClock) {
    TempHost host({Drive('E'), Drive('F')}, Aspi(sim::AspiCompletion::Delayed, 700));
    auto& os = ActiveHost();
    AspiManager* aspi = os.Legacy()->LoadAspiManager();
    const EventHandle event = os.Legacy()->CreateEvent(true, false);
    Exec e(0, 0xCA, event);
    EXPECT_EQ(aspi->SendCommand(&e.block), kAspiStatusPending);
    EXPECT_EQ(e.block.status, kAspiStatusPending);
    // The drive sees the command when it completes, not when it is sent, so the trace stays empty
    // while it is pending.
    EXPECT_TRUE(host.Trace().empty());
    // The waits move the virtual clock: the first ends at 500 without the event, the second stops
    // at 700 instead of 3500.
    EXPECT_FALSE(os.Legacy()->WaitEvent(event, 500));
    EXPECT_EQ(e.block.status, kAspiStatusPending);
    EXPECT_TRUE(os.Legacy()->WaitEvent(event, 3000));
    EXPECT_EQ(os.TickMilliseconds(), 700u);  // the wait ended at the completion
    EXPECT_EQ(e.block.status, kAspiStatusDone);
    EXPECT_EQ(GetBe32(e.buffer), 0x28060100u);
    ASSERT_EQ(host.Trace().size(), 1u);
    // Polling by sleeping completes it too.
    Exec polled(1);
    aspi->SendCommand(&polled.block);
    // Sent at 700, the command is due at 1400, which takes 70 sleeps of 10 ms; the limit of 100
    // ends the loop if completion fails to come.
    for (int i = 0; i < 100 && polled.block.status == kAspiStatusPending; ++i) os.Sleep(10);
    EXPECT_EQ(polled.block.status, kAspiStatusDone);
    EXPECT_EQ(os.TickMilliseconds(), 1400u);
}

// Neither the wait nor the sleep completes the command. The abort does: it finishes its own block
// at once, marks the target aborted and leaves one failed command in the trace.
TEST(SimAspi, NeverCompletesUntilAborted) {
    TempHost host({Drive('E'), Drive('F')}, Aspi(sim::AspiCompletion::Never));
    auto& os = ActiveHost();
    AspiManager* aspi = os.Legacy()->LoadAspiManager();
    const EventHandle event = os.Legacy()->CreateEvent(true, false);
    Exec e(0, 0xCA, event);
    EXPECT_EQ(aspi->SendCommand(&e.block), kAspiStatusPending);
    EXPECT_FALSE(os.Legacy()->WaitEvent(event, 3000));
    os.Sleep(5000);
    EXPECT_EQ(e.block.status, kAspiStatusPending);
    AspiAbortBlock abort{};
    abort.command = kAspiAbortSrb;
    abort.toAbort = &e.block;
    EXPECT_EQ(aspi->SendCommand(&abort), kAspiStatusDone);
    EXPECT_EQ(abort.status, kAspiStatusDone);
    EXPECT_EQ(e.block.status, kAspiStatusAborted);
    const auto trace = host.Trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_FALSE(trace[0].ok);
    // Aborting something that is not pending still completes the abort block.
    AspiAbortBlock again{};
    again.command = kAspiAbortSrb;
    again.toAbort = &e.block;
    // The target has already been aborted, so its status must stay as it was.
    EXPECT_EQ(aspi->SendCommand(&again), kAspiStatusDone);
    EXPECT_EQ(e.block.status, kAspiStatusAborted);
}

}  // namespace
}  // namespace trennic::testing
