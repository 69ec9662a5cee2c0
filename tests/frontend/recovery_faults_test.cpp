// A recovery never leaves a drive worse than it found it: every command of a
// whole run refused in turn (and every command from some point on), then a
// clean run that must finish the drive, with its own settings sector back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/texts.h"
#include "tests/frontend/recovery_support.h"
#include "trennic.h"

namespace {

using mendal::RecoveryOutcome;
using mendal::RecoveryStep;
using mendal::testing::DemoCodeBank;
using mendal::testing::ExpectCleanVolume;
using mendal::testing::kClosingLines;
using mendal::testing::RecordingReport;
using mendal::testing::Recover;
using trennic::testing::Drive;
using trennic::testing::TempHost;

// The line each step adds when it fails; empty for steps that add none
// (their run ends on the last line before them).
const std::map<RecoveryStep, std::string>& FailureLines() {
    static const std::map<RecoveryStep, std::string> lines = {
        {RecoveryStep::FindDrive, "磁碟修復精靈 無發現任何Velmora隨身碟!!"},
        {RecoveryStep::GetLLFParam, "Get LLF Parameter failed!!"},
        {RecoveryStep::GetCodeBankVer, ""},
        {RecoveryStep::GetUBlkParam, ""},
        {RecoveryStep::LLFPrepare, ""},
        {RecoveryStep::Erase, "Erase UFD failed!!"},
        {RecoveryStep::LowLevelFormat, "LLF UFD failed!!"},
        {RecoveryStep::WriteFdm, "Write FDM failed!!"},
        {RecoveryStep::Reboot, "Reboot UDF failed!!"},
        {RecoveryStep::Validation, "Verify UDF failed!!"},
        {RecoveryStep::WriteUBlk, "Write UBlock failed!!"},
        {RecoveryStep::Format, "Formatting UDF failed!!"},
        {RecoveryStep::WriteProtected, ""},  // its own line, checked below
    };
    return lines;
}

// Small drives keep the sweep quick; the layout rules do not change below 2 GiB.
constexpr uint64_t kSweepCapacity = 262144;

uint8_t UblkIndex(uint32_t chipId) {
    return (chipId >> 16) == 0x1603 ? 16 : 1;
}

// The settings sector a clean run leaves on a fresh drive of this chip:
// the drive's identity (serial, VID/PID, security fields) with the new layout.
std::array<uint8_t, 512> ReferenceUblk(uint32_t chipId) {
    TempHost host({Drive('E', chipId, kSweepCapacity)});
    RecordingReport report;
    EXPECT_TRUE(Recover(report, DemoCodeBank()).completed);
    return host.State()->ReservedSector(UblkIndex(chipId));
}

struct Command {
    uint8_t opcode;
    uint8_t sub;
    uint32_t occurrence;  // 1-based among commands of the same opcode (and sub for 0xD8)
};

// Every command of a clean run, in order.
std::vector<Command> CleanRunCommands(uint32_t chipId) {
    TempHost host({Drive('E', chipId, kSweepCapacity)});
    RecordingReport report;
    EXPECT_TRUE(Recover(report, DemoCodeBank()).completed);
    std::map<std::pair<uint8_t, uint8_t>, uint32_t> seen;
    std::vector<Command> commands;
    for (const auto& line : host.Trace()) {
        const uint8_t sub = line.opcode() == 0xD8 ? line.cdb[1] : 0;
        commands.push_back({line.opcode(), sub, ++seen[{line.opcode(), sub}]});
    }
    return commands;
}

// TRENNIC_SWEEP_THINNING=N keeps every N-th position (sanitizer runs); the
// first and last command of each kind are always kept.
size_t Stride(size_t normal) {
    const char* env = std::getenv("TRENNIC_SWEEP_THINNING");
    const long n = env ? std::atol(env) : 1;
    return normal * static_cast<size_t>(n > 1 ? n : 1);
}

std::vector<size_t> Positions(const std::vector<Command>& commands, size_t stride) {
    std::set<size_t> keep;
    std::map<std::pair<uint8_t, uint8_t>, size_t> last;
    for (size_t i = 0; i < commands.size(); ++i) {
        const auto kind = std::make_pair(commands[i].opcode, commands[i].sub);
        if (commands[i].occurrence == 1) keep.insert(i);
        last[kind] = i;
        if (i % stride == 0) keep.insert(i);
    }
    for (const auto& [kind, i] : last) keep.insert(i);
    return {keep.begin(), keep.end()};
}

struct SweepCount {
    int cases = 0;
    int passed = 0;
    int resumed = 0;  // clean runs that had to finish the drive from its journal
};

// One faulty run, then one clean run on the same drive.
void FaultThenClean(uint32_t chipId, const std::array<uint8_t, 512>& reference,
                    const std::function<void(trennic::sim::DriveSpec&)>& fault, SweepCount& count) {
    ++count.cases;
    TempHost host({Drive('E', chipId, kSweepCapacity)});
    host.EditSpec("drive-E", fault);
    host.Reinstall();
    {
        RecordingReport report;
        const RecoveryOutcome out = Recover(report, DemoCodeBank());
        if (!out.completed) {
            const auto line = FailureLines().find(out.stoppedAt);
            ASSERT_NE(line, FailureLines().end())
                << "stopped at " << mendal::StepName(out.stoppedAt) << ": "
                << (report.list.empty() ? "" : report.list.back());
            EXPECT_NE(out.status, 0u) << mendal::StepName(out.stoppedAt);
            if (out.stoppedAt == RecoveryStep::WriteProtected) {
                EXPECT_EQ(out.failureLine, mendal::Fill(mendal::texts::kWriteProtectUnread,
                                                        {"\\\\.\\E:", std::to_string(out.status)}));
            }
            if (!line->second.empty()) {
                EXPECT_EQ(out.failureLine, line->second);
                ASSERT_FALSE(report.list.empty());
                EXPECT_EQ(report.list.back(), line->second);
            }
        }
    }
    host.EditSpec("drive-E", [](trennic::sim::DriveSpec& drive) {
        drive.faults.clear();
        drive.failAfter.reset();
    });
    host.Reinstall();
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, DemoCodeBank());
    ASSERT_TRUE(out.completed) << "the clean run stopped at " << mendal::StepName(out.stoppedAt)
                               << " status " << out.status << ": "
                               << (report.list.empty() ? "" : report.list.front());
    EXPECT_EQ(report.list, kClosingLines);
    if (out.resumed) ++count.resumed;
    EXPECT_TRUE(out.journalPath.empty()) << "the journal is removed once the drive is whole";
    EXPECT_EQ(host.State()->ReservedSector(UblkIndex(chipId)), reference)
        << "the drive's own settings sector is back";
    ExpectCleanVolume(host);
    if (!::testing::Test::HasFailure()) ++count.passed;
}

class FaultSweep : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FaultSweep, EachRefusedCommandThenACleanRunFinishesTheDrive) {
    const uint32_t chip = GetParam();
    const auto reference = ReferenceUblk(chip);
    const auto commands = CleanRunCommands(chip);
    ASSERT_GT(commands.size(), 100u);
    SweepCount count;
    for (const size_t i : Positions(commands, Stride(1))) {
        const Command c = commands[i];
        SCOPED_TRACE(::testing::Message()
                     << "command " << i << " opcode " << std::hex << int{c.opcode} << " sub "
                     << int{c.sub} << std::dec << " occurrence " << c.occurrence);
        FaultThenClean(
            chip, reference,
            [&](trennic::sim::DriveSpec& drive) {
                trennic::sim::CommandFault fault;
                fault.opcode = c.opcode;
                if (c.opcode == 0xD8) fault.sub = c.sub;
                fault.occurrence = c.occurrence;
                drive.faults = {fault};
            },
            count);
        if (::testing::Test::HasFatalFailure()) break;
    }
    std::printf("refused-command sweep, chip 0x%08X: %d/%d cases of %zu commands, %d resumed\n",
                chip, count.passed, count.cases, commands.size(), count.resumed);
    EXPECT_EQ(count.passed, count.cases);
    EXPECT_GT(count.resumed, 0) << "no fault left a drive only its journal could finish";
}

TEST_P(FaultSweep, EverythingFailingFromOnePointThenACleanRunFinishesTheDrive) {
    const uint32_t chip = GetParam();
    const auto reference = ReferenceUblk(chip);
    const auto commands = CleanRunCommands(chip);
    SweepCount count;
    for (const size_t i : Positions(commands, Stride(1))) {
        SCOPED_TRACE(::testing::Message() << "failAfter " << i);
        FaultThenClean(
            chip, reference,
            [&](trennic::sim::DriveSpec& drive) { drive.failAfter = static_cast<uint32_t>(i); },
            count);
        if (::testing::Test::HasFatalFailure()) break;
    }
    std::printf("failAfter sweep, chip 0x%08X: %d/%d cases of %zu commands, %d resumed\n", chip,
                count.passed, count.cases, commands.size(), count.resumed);
    EXPECT_EQ(count.passed, count.cases);
    EXPECT_GT(count.resumed, 0) << "no fault left a drive only its journal could finish";
}

INSTANTIATE_TEST_SUITE_P(Chips, FaultSweep,
                         ::testing::Values(0x16030801u, 0x16031109u, 0x28060100u, 0x28060200u),
                         [](const auto& param) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Chip%08X", param.param);
                             return std::string(name);
                         });

}  // namespace
