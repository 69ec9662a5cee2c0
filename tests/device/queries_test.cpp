/*
 * Asks single device queries of simulated drives and checks the answers, and in places the command
 * trace as well, to show whether a drive was read at all. A test builds its drives with MakeHost,
 * opens one through OpenRaw and passes the handle to a query. The queries also depend on the chip
 * id in the shared current-device state, which OpenRaw sets, so a handle has to be queried before
 * another drive with a different chip is opened.
 */
#include "device/queries.h"

#include <gtest/gtest.h>

#include "channel/commands.h"
#include "channel/current_device.h"
#include "tests/device/device_fixture.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

using nlohmann::json;

class Queries : public DeviceHost {
  protected:
    // No scan has run to identify the chip, so the caller supplies the id. A failed open is
    // recorded as a test failure, but the handle is still returned and the test goes on.
    platform::Handle OpenRaw(char letter, uint32_t chip) {
        const std::string path = std::string("\\\\.\\") + letter + ":";
        const auto h = platform::ActiveHost().OpenDevice(path, platform::kGenericRead, 3);
        EXPECT_NE(h, platform::kInvalidHandle);
        channel::Current().chipId = chip;
        return h;
    }
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        // The comparison adds 1 for a command line that starts with the prefix and 0 otherwise.
        for (const auto& line : Trace()) n += line.cdb.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

TEST_F(Queries, ExtendedSecurity) {
    MakeHost({Drive('E', 0x28060100, json{{"extendedSecurity", true}}),
              Drive('F', 0x28060200, json{{"extendedSecurity", true}}), Drive('G', 0x28060200)});
    ClearTrace();
    EXPECT_FALSE(device::QueryExtendedSecurity(OpenRaw('E', 0x28060100)));
    EXPECT_EQ(Count("c0 00 00 64"), 0u);  // 0x01 in bits 8-15: no block read
    EXPECT_TRUE(device::QueryExtendedSecurity(OpenRaw('F', 0x28060200)));
    EXPECT_FALSE(device::QueryExtendedSecurity(OpenRaw('G', 0x28060200)));
    // The trace was not cleared in between, so this total runs over all three drives. E added
    // none, and G was read although it lacks the option.
    EXPECT_EQ(Count("c0 00 00 64"), 2u);
}

TEST_F(Queries, VidPidWithoutChecksAndForUnknownChips) {
    auto failing = Drive('F', 0x16030801);
    failing.faults.push_back(sim::CommandFault{0xC0, std::nullopt, 1, true});
    MakeHost({Drive('E', 0x16030801), failing, Drive('G', 0x12345678)});
    EXPECT_TRUE(device::MatchVidPid(OpenRaw('E', 0x16030801)));
    EXPECT_FALSE(device::MatchVidPid(OpenRaw('F', 0x16030801)));  // a failed read never matches
    const auto unknown = OpenRaw('G', 0x12345678);
    ClearTrace();
    EXPECT_TRUE(device::MatchVidPid(unknown));
    // A zero switches that half of the check off, so here just the product id is compared. An
    // unknown chip passes while no check is set and fails as soon as one is.
    gSetCheckVidPid(0, 1);
    EXPECT_FALSE(device::MatchVidPid(unknown));
    EXPECT_TRUE(Trace().empty());  // no place to read for such a chip
}

TEST_F(Queries, VidPidPositionsPerFamily) {
    struct Case {
        char letter;
        uint32_t chip;
    } cases[] = {{'E', 0x16030801}, {'F', 0x16031109}, {'G', 0x28060100}, {'H', 0x05020100}};
    std::vector<sim::DriveSpec> drives;
    for (const auto& c : cases) {
        // The letter makes the values differ per drive: 'E' is 0x45, giving 0x1045 and 0x2045.
        // Swapped fields or a read from the wrong place would show.
        drives.push_back(
            Drive(c.letter, c.chip, json{{"vid", 0x1000 + c.letter}, {"pid", 0x2000 + c.letter}}));
    }
    MakeHost(drives);
    for (const auto& c : cases) {
        auto ids = device::ReadVidPid(OpenRaw(c.letter, c.chip));
        ASSERT_TRUE(ids) << c.letter;
        EXPECT_EQ(ids->vid, 0x1000 + c.letter);
        EXPECT_EQ(ids->pid, 0x2000 + c.letter);
    }
}

TEST_F(Queries, ReadOnlyFollowsTheWriteProtectSwitch) {
    MakeHost({Drive('E', 0x16030801), Drive('F', 0x02010100), Drive('G', 0x16031109)});
    struct Case {
        char letter;
        uint32_t chip;
    } cases[] = {{'E', 0x16030801}, {'F', 0x02010100}, {'G', 0x16031109}};
    for (const auto& c : cases) {
        const auto h = OpenRaw(c.letter, c.chip);
        EXPECT_FALSE(device::QueryReadOnly(h)) << c.letter;
        ASSERT_TRUE(channel::CmdSetWriteProtect(h, 1));
        EXPECT_TRUE(device::QueryReadOnly(h)) << c.letter;
        ASSERT_TRUE(channel::CmdSetWriteProtect(h, 0));
        EXPECT_FALSE(device::QueryReadOnly(h)) << c.letter;
    }
    channel::Current().chipId = 0x12345678;
    EXPECT_FALSE(device::QueryReadOnly(OpenRaw('E', 0x12345678)));
}

}  // namespace
}  // namespace trennic::testing
