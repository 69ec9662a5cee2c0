// A recovery never leaves a drive worse than it found it: every command of a
// whole run refused in turn (every command from some point on, every command
// delivered once with its data changed), then a clean run that must finish
// the drive, with its own settings and parameter sectors back.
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
        {RecoveryStep::ConfirmReads, ""},    // the same
    };
    return lines;
}

// Small drives keep the sweep quick; the layout rules do not change below 2 GiB.
constexpr uint64_t kSweepCapacity = 262144;

uint8_t UblkIndex(uint32_t chipId) {
    return (chipId >> 16) == 0x1603 ? 16 : 1;
}

// What a clean run leaves on a fresh drive of this chip: its settings sector
// (the drive's identity with the new layout) and its parameter sector.
struct Reference {
    std::array<uint8_t, 512> ublk{};
    std::array<uint8_t, 1024> system{};  // parameter sector, then FDM sector
};

// The parameter and FDM sectors as the drive holds them now.
std::array<uint8_t, 1024> SystemSectors(const TempHost& host) {
    std::array<uint8_t, 1024> sectors{};
    const TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    _SDeviceInfo_LLF_Param p{};
    uint32_t chip = 0;
    if (h != TN_INVALID_HANDLE_VALUE && Trennic_GetLLFParam(h, &p, &chip) == TN_OK) {
        const auto state = host.State();
        state->ReadSystemSectors(p.dwParamSector, 1, sectors.data());
        state->ReadSystemSectors(p.dwFdmSector, 1, sectors.data() + 512);
    }
    if (h != TN_INVALID_HANDLE_VALUE) TN_CloseUSBDevice(h);
    return sectors;
}

Reference CleanReference(uint32_t chipId) {
    TempHost host({Drive('E', chipId, kSweepCapacity)});
    RecordingReport report;
    EXPECT_TRUE(Recover(report, DemoCodeBank()).completed);
    return {host.State()->ReservedSector(UblkIndex(chipId)), SystemSectors(host)};
}

// The drive as a clean run leaves it.
void ExpectWhole(TempHost& host, uint32_t chipId, const Reference& reference) {
    EXPECT_EQ(host.State()->ReservedSector(UblkIndex(chipId)), reference.ublk)
        << "the drive's own settings sector is back";
    EXPECT_EQ(SystemSectors(host), reference.system)
        << "the drive's parameter and FDM sectors are its own";
    ExpectCleanVolume(host);
}

struct Command {
    uint8_t opcode;
    uint8_t sub;
    uint32_t occurrence;  // 1-based among commands of the same opcode (and sub for 0xD8)
};

// The fault that hits exactly this command of a run.
trennic::sim::CommandFault FaultAt(const Command& c, bool corrupt = false) {
    trennic::sim::CommandFault fault;
    fault.opcode = c.opcode;
    if (c.opcode == 0xD8) fault.sub = c.sub;
    fault.occurrence = c.occurrence;
    fault.corrupt = corrupt;
    return fault;
}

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
    int resumed = 0;    // clean runs that had to finish the drive from its journal
    int completed = 0;  // faulty runs that finished (the drive checked right after them)
};

// Failures of the running test so far: a case passes when it adds none.
int FailuresSoFar() {
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
        if (result->GetTestPartResult(i).failed()) ++failed;
    }
    return failed;
}

// One faulty run, then one clean run on the same drive.
void FaultThenClean(uint32_t chipId, const Reference& reference,
                    const std::function<void(trennic::sim::DriveSpec&)>& fault, SweepCount& count) {
    ++count.cases;
    const int failuresBefore = FailuresSoFar();
    TempHost host({Drive('E', chipId, kSweepCapacity)});
    host.EditSpec("drive-E", fault);
    host.Reinstall();
    {
        RecordingReport report;
        const RecoveryOutcome out = Recover(report, DemoCodeBank());
        if (out.completed) {
            // A fault the run did not see must have done no harm.
            ++count.completed;
            EXPECT_TRUE(out.journalPath.empty());
            ExpectWhole(host, chipId, reference);
        } else {
            const auto line = FailureLines().find(out.stoppedAt);
            ASSERT_NE(line, FailureLines().end())
                << "stopped at " << mendal::StepName(out.stoppedAt) << ": "
                << (report.list.empty() ? "" : report.list.back());
            EXPECT_NE(out.status, 0u) << mendal::StepName(out.stoppedAt);
            if (out.stoppedAt == RecoveryStep::ConfirmReads) {
                EXPECT_EQ(out.failureLine,
                          mendal::Fill(mendal::texts::kReadsDiffer, {"\\\\.\\E:"}));
            }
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
    ExpectWhole(host, chipId, reference);
    if (FailuresSoFar() == failuresBefore) ++count.passed;
}

class FaultSweep : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FaultSweep, EachRefusedCommandThenACleanRunFinishesTheDrive) {
    const uint32_t chip = GetParam();
    const auto reference = CleanReference(chip);
    const auto commands = CleanRunCommands(chip);
    ASSERT_GT(commands.size(), 100u);
    SweepCount count;
    for (const size_t i : Positions(commands, Stride(1))) {
        const Command c = commands[i];
        SCOPED_TRACE(::testing::Message()
                     << "command " << i << " opcode " << std::hex << int{c.opcode} << " sub "
                     << int{c.sub} << std::dec << " occurrence " << c.occurrence);
        FaultThenClean(
            chip, reference, [&](trennic::sim::DriveSpec& drive) { drive.faults = {FaultAt(c)}; },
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
    const auto reference = CleanReference(chip);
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

// Every command delivered once with its data changed by one byte: a write
// the drive keeps wrong, or a read that comes back wrong.
TEST_P(FaultSweep, EachCorruptedCommandThenACleanRunFinishesTheDrive) {
    const uint32_t chip = GetParam();
    const auto reference = CleanReference(chip);
    const auto commands = CleanRunCommands(chip);
    SweepCount count;
    for (const size_t i : Positions(commands, Stride(1))) {
        const Command c = commands[i];
        SCOPED_TRACE(::testing::Message()
                     << "command " << i << " opcode " << std::hex << int{c.opcode} << " sub "
                     << int{c.sub} << std::dec << " occurrence " << c.occurrence << " corrupt");
        FaultThenClean(
            chip, reference,
            [&](trennic::sim::DriveSpec& drive) { drive.faults = {FaultAt(c, true)}; }, count);
        if (::testing::Test::HasFatalFailure()) break;
    }
    std::printf(
        "corrupt-once sweep, chip 0x%08X: %d/%d cases of %zu commands, %d finished unharmed, "
        "%d resumed\n",
        chip, count.passed, count.cases, commands.size(), count.completed, count.resumed);
    EXPECT_EQ(count.passed, count.cases);
}

INSTANTIATE_TEST_SUITE_P(Chips, FaultSweep,
                         ::testing::Values(0x16030801u, 0x16031109u, 0x28060100u, 0x28060200u),
                         [](const auto& param) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Chip%08X", param.param);
                             return std::string(name);
                         });

}  // namespace
