// Faults of the description, the patch code area's guard and reboots on the
// virtual clock.
#include <gtest/gtest.h>

#include <array>

#include "channel/commands.h"
#include "platform/bytes.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

// Checks how a virtual drive misbehaves on purpose and how it recovers. The three small helpers
// each send one harmless command and report only whether it was delivered, which makes them probes
// for the fault counters and for a drive's presence. Faults are set in the drive's description
// before the host is built, or edited in later. Further tests cover an LLF pass on bad geometry,
// the lock on the patch code area, and reboots timed by the virtual clock, which moves when a test
// sleeps on the active host.
bool ChipId(platform::Handle h) {
    return SendRaw(h, {0xCA}, Direction::In, 512).delivered;
}
bool StatusPage(platform::Handle h) {
    return SendRaw(h, {0xD8, 0x02}, Direction::In, 512).delivered;
}
bool Remount(platform::Handle h) {
    return SendRaw(h, {0xD8, 0x04}, Direction::None, 0).delivered;
}

// A fault lists the opcode, an optional second command byte, the occurrence it strikes and whether
// it goes on from there. The separate limit counts commands of every kind.
sim::DriveSpec WithFaults(std::vector<sim::CommandFault> faults,
                          std::optional<uint32_t> failAfter = std::nullopt) {
    sim::DriveSpec drive = Drive('E');
    drive.faults = std::move(faults);
    drive.failAfter = failAfter;
    return drive;
}

TEST(Faults, NthOccurrenceOfAnOpcodeOnly) {
    TempHost host({WithFaults({{0xCA, std::nullopt, 3, false}})});
    const auto h = OpenLetter('E');
    std::vector<bool> got;
    for (int i = 0; i < 5; ++i) {
        got.push_back(ChipId(h));
        EXPECT_TRUE(StatusPage(h));  // other opcodes do not count
    }
    // Only the third 0xCA fails and the fourth works again. Had the status pages in between been
    // counted, the failure would have come on the second 0xCA.
    EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, true}));
}

TEST(Faults, AlwaysFromTheNthOn) {
    TempHost host({WithFaults({{0xCA, std::nullopt, 2, true}})});
    const auto h = OpenLetter('E');
    std::vector<bool> got;
    for (int i = 0; i < 4; ++i) got.push_back(ChipId(h));
    // With the last field set, the second occurrence and those after it fail.
    EXPECT_EQ(got, (std::vector<bool>{true, false, false, false}));
}

TEST(Faults, SubOperationOfD8CountsOnItsOwn) {
    TempHost host({WithFaults({{0xD8, uint8_t{0x02}, 2, false}})});
    const auto h = OpenLetter('E');
    EXPECT_TRUE(Remount(h));
    EXPECT_TRUE(StatusPage(h));
    EXPECT_TRUE(Remount(h));
    // This is the second 0x02 form but the fourth 0xD8 command, so the remounts did not count
    // towards the fault.
    EXPECT_FALSE(StatusPage(h));
    EXPECT_TRUE(StatusPage(h));
    // An opcode fault without a sub-operation counts every 0xD8 form.
    TempHost other({WithFaults({{0xD8, std::nullopt, 2, false}})});
    const auto o = OpenLetter('E');
    EXPECT_TRUE(Remount(o));
    // Here the remount is the first 0xD8 and the status page the second, so the status page fails
    // at its first use.
    EXPECT_FALSE(StatusPage(o));
}

TEST(Faults, FailAfterNCommands) {
    TempHost host({WithFaults({}, 3)});
    const auto h = OpenLetter('E');
    EXPECT_TRUE(ChipId(h));
    EXPECT_TRUE(StatusPage(h));
    EXPECT_TRUE(Remount(h));
    // The limit is 3, so the fourth command fails whatever its opcode, and so does the one after
    // it.
    EXPECT_FALSE(ChipId(h));
    EXPECT_FALSE(StatusPage(h));
    const auto trace = host.Trace();
    ASSERT_EQ(trace.size(), 5u);
    // Index 3 is the fourth command, the first one refused. Refused commands are traced, which
    // makes five lines.
    EXPECT_FALSE(trace[3].ok);
}

TEST(Faults, CountersOutliveTheProcessHost) {
    TempHost host({WithFaults({{0xCA, std::nullopt, 2, false}})});
    EXPECT_TRUE(ChipId(OpenLetter('E')));
    // One 0xCA has been counted by now. If the count were lost here, the next would be a first
    // again and would pass.
    host.Reinstall();  // as another process would see the drive
    EXPECT_FALSE(ChipId(OpenLetter('E')));
    EXPECT_TRUE(ChipId(OpenLetter('E')));
}

TEST(Faults, CorruptDeliversDataThatDiffers) {
    sim::CommandFault badRead{0xD4, std::nullopt, 2, false};
    // A corrupt fault still reports success; only the data is wrong, so a caller has to compare to
    // notice.
    badRead.corrupt = true;
    sim::CommandFault badWrite{0xD8, uint8_t{0x08}, 1, false};
    badWrite.corrupt = true;
    TempHost host({WithFaults({badRead, badWrite})});
    const auto h = OpenLetter('E');
    const std::vector<uint8_t> data(512, 0x3C);
    ASSERT_TRUE(SendRaw(h, {0xD3, 0, 0, 0, 0, 9}, Direction::Out, 512, data).delivered);
    EXPECT_EQ(SendRaw(h, {0xD4, 0, 0, 0, 0, 9}, Direction::In, 512).data, data);
    auto second = SendRaw(h, {0xD4, 0, 0, 0, 0, 9}, Direction::In, 512);
    EXPECT_TRUE(second.delivered);
    // The first byte comes back inverted: 0x3C becomes 0xC3. The read after this one is right
    // again, so the stored sector was not changed.
    EXPECT_EQ(second.data[0], 0xC3);
    EXPECT_EQ(SendRaw(h, {0xD4, 0, 0, 0, 0, 9}, Direction::In, 512).data, data);
    // A corrupted write stores something else; reading it back shows it.
    ASSERT_TRUE(SendRaw(h, {0xD8, 0x08, 0, 0, 0, 5, 0, 0, 1}, Direction::Out, 512, data).delivered);
    auto back = SendRaw(h, {0xD8, 0x07, 0, 0, 0, 5, 0, 0, 1}, Direction::In, 512);
    EXPECT_EQ(back.data[0], 0xC3);
    // Only the first byte was altered on the way in; the second is as sent.
    EXPECT_EQ(back.data[1], 0x3C);
}

TEST(Faults, AddedThroughTheStateTakeEffectAtOnce) {
    TempHost host({Drive('E')});
    const auto h = OpenLetter('E');
    EXPECT_TRUE(ChipId(h));
    // The handle was opened before this edit and is used again after it, so the drive must take
    // its faults from the saved state rather than from what it knew when opened.
    host.EditSpec("drive-E", [](sim::DriveSpec& desc) {
        desc.faults.push_back({0xCA, std::nullopt, 1, true});
    });
    EXPECT_FALSE(ChipId(h));
}

// The host can write the geometry registers; a block size they make zero must
// not bring the drive down when the last LLF pass lays out the system area.
TEST(Llf, LastPassOnGeometryOutOfRangeLaysOutNothing) {
    TempHost host({Drive('E', 0x16031109)});
    std::array<uint8_t, 512> before{};
    {
        auto state = host.State();
        ASSERT_TRUE(state);
        state->ReadSystemSectors(2, 1, before.data());
        state->Registers()[0x7000 + 18] = 9;
        // Plants a run already in its last pass whose end time has come, so a single 0xD0 poll
        // finishes it without going through the first pass.
        state->Firmware()["recovery"]["run"] = {
            {"kind", "llf"}, {"end", 0}, {"ok", true}, {"pass", 1}};
        TempHost::SaveState(*state);
    }
    const auto h = OpenLetter('E');
    const auto result = SendRaw(h, {0xD0}, Direction::In, 512);
    ASSERT_TRUE(result.delivered);
    EXPECT_EQ(result.data[0], 0x65);  // the pass finished well
    auto state = host.State();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Firmware()["recovery"].value("passesDone", 0), 2);
    std::array<uint8_t, 512> after{};
    state->ReadSystemSectors(2, 1, after.data());
    // Sector 2 as it was before the poll shows that no layout was written over it.
    EXPECT_EQ(after, before);
}

TEST(PatchArea, CodeAreasTakeWritesOnlyWhileOpen) {
    TempHost host({Drive('E')});
    const auto h = OpenLetter('E');
    // Returns whether the command was delivered, which is true even when the area is closed and
    // the byte is dropped. Each write is therefore paired with a read.
    auto write = [&](uint16_t a, uint8_t v) {
        return SendRaw(h, {0xC1, 0, uint8_t(a >> 8), uint8_t(a), v}, Direction::None, 0).delivered;
    };
    auto read = [&](uint16_t a) {
        return SendRaw(h, {0xC0, 0, uint8_t(a >> 8), uint8_t(a)}, Direction::In, 512).data[0];
    };
    for (uint16_t a : {uint16_t{0xFC00}, uint16_t{0xFF50}, uint16_t{0xFFC0}}) {
        EXPECT_TRUE(write(a, 0x12));  // delivered, but ignored
        EXPECT_EQ(read(a), 0x00) << std::hex << a;
    }
    ASSERT_TRUE(write(channel::kPatchAreaRegister, channel::kPatchAreaOpen));
    for (uint16_t a : {uint16_t{0xFC00}, uint16_t{0xFF50}, uint16_t{0xFFC0}}) {
        EXPECT_TRUE(write(a, 0x34));
        EXPECT_EQ(read(a), 0x34) << std::hex << a;
    }
    ASSERT_TRUE(write(channel::kPatchAreaRegister, channel::kPatchAreaClose));
    EXPECT_TRUE(write(0xFC00, 0x56));
    // Closing keeps what was written while open: the 0x34 stays and the 0x56 is ignored.
    EXPECT_EQ(read(0xFC00), 0x34);
    // The patch entries themselves are written around the open window.
    EXPECT_TRUE(write(0x9000, 0x3F));
    EXPECT_EQ(read(0x9000), 0x3F);
    // A reset shuts the area again.
    ASSERT_TRUE(write(channel::kPatchAreaRegister, channel::kPatchAreaOpen));
    ASSERT_TRUE(SendRaw(h, {0xC7}, Direction::None, 0).delivered);
    EXPECT_TRUE(write(0xFC01, 0x78));
    // This address has not been written before, so a zero can only mean that the reset closed the
    // area and the write was dropped.
    EXPECT_EQ(read(0xFC01), 0x00);
}

TEST(Reboot, DriveIsGoneUntilTheClockPassesItsReturn) {
    sim::DriveSpec drive = Drive('E');
    drive.rebootAbsentMs = 5000;
    TempHost host({drive});
    auto& os = platform::ActiveHost();
    const auto h = OpenLetter('E');
    // This command starts the reboot. It is delivered itself, and the drive is gone from the next
    // command on.
    ASSERT_TRUE(SendRaw(h, {0xD8, 0x10, 0x60}, Direction::In, 0).delivered);
    EXPECT_FALSE(ChipId(h));
    // While the drive is away, the old handle, a new open and the drive type all have to agree
    // that it is missing.
    EXPECT_EQ(OpenLetter('E'), platform::kInvalidHandle);
    EXPECT_EQ(os.DriveTypeOf("E:\\"), platform::DriveType::NoRootDir);
    // One millisecond short of the 5000 the drive is still gone; the next one brings it back, so
    // the return time itself counts as present.
    os.Sleep(4999);
    EXPECT_EQ(OpenLetter('E'), platform::kInvalidHandle);
    os.Sleep(1);
    EXPECT_EQ(os.DriveTypeOf("E:\\"), platform::DriveType::Removable);
    const auto again = OpenLetter('E');
    ASSERT_NE(again, platform::kInvalidHandle);
    EXPECT_TRUE(ChipId(again));
}

// The clock moves only while somebody sleeps: once the host that sent the
// drive away is gone (its process killed), nobody waits for the drive, and
// the next host finds it back at its return time, not away for good.
TEST(Reboot, NobodyWaitingMovesTheClockToTheDrivesReturn) {
    sim::DriveSpec drive = Drive('E');
    drive.rebootAbsentMs = 50000;
    TempHost host({drive});
    const uint64_t sent = host.ClockMs();
    ASSERT_TRUE(SendRaw(OpenLetter('E'), {0xD8, 0x10, 0x60}, Direction::In, 0).delivered);
    EXPECT_EQ(OpenLetter('E'), platform::kInvalidHandle) << "its own host still waits";
    host.Reinstall();  // the host that waited is gone
    const auto h = OpenLetter('E');
    ASSERT_NE(h, platform::kInvalidHandle);
    EXPECT_TRUE(ChipId(h));
    EXPECT_EQ(host.ClockMs(), sent + 50000) << "the clock moved to the return, not past it";

    // A drive that never comes back stays away whoever waits.
    drive.rebootAbsentMs = sim::kRebootNever;
    TempHost never({drive});
    ASSERT_TRUE(SendRaw(OpenLetter('E'), {0xD8, 0x10, 0x60}, Direction::In, 0).delivered);
    never.Reinstall();
    EXPECT_EQ(OpenLetter('E'), platform::kInvalidHandle);
}

TEST(Reboot, ADriveThatNeverComesBack) {
    sim::DriveSpec drive = Drive('E');
    drive.rebootAbsentMs = sim::kRebootNever;
    TempHost host({drive});
    const auto h = OpenLetter('E');
    ASSERT_TRUE(SendRaw(h, {0xD8, 0x10, 0xA0}, Direction::In, 0).delivered);
    // An hour on the virtual clock, far beyond the 5000 ms absence of the test above, and the
    // drive is still missing.
    platform::ActiveHost().Sleep(3600 * 1000);
    EXPECT_EQ(OpenLetter('E'), platform::kInvalidHandle);
    EXPECT_FALSE(ChipId(h));
}

TEST(Reboot, ComesBackOnAnotherLetter) {
    sim::DriveSpec drive = Drive('E');
    drive.rebootLetter = 'H';
    TempHost host({drive});
    auto& os = platform::ActiveHost();
    ASSERT_TRUE(SendRaw(OpenLetter('E'), {0xD8, 0x10, 0x60}, Direction::In, 0).delivered);
    // No absence is set here, so the default applies, and three seconds must be enough for it to
    // pass.
    os.Sleep(3000);
    EXPECT_EQ(os.DriveTypeOf("E:\\"), platform::DriveType::NoRootDir);
    EXPECT_EQ(os.DriveTypeOf("H:\\"), platform::DriveType::Removable);
    EXPECT_TRUE(ChipId(OpenLetter('H')));
    // Nobody else may take the letter it moves to.
    sim::DriveSpec other = Drive('F');
    other.luns[0].letter = 'E';
    other.name = "other";
    auto added = sim::AddDrive(host.Dir(), other);
    EXPECT_TRUE(added);  // E is free again once the drive moved
    sim::DriveSpec onH = Drive('J');
    onH.rebootLetter = 'H';
    // J is free, but the drive would return as H, which the moved drive now holds. Letters a drive
    // will take after a reboot are checked when it is added.
    EXPECT_FALSE(sim::AddDrive(host.Dir(), onH));
}

}  // namespace
}  // namespace trennic::testing
