// The recovery run on virtual drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "frontend/recovery.h"
#include "tests/frontend/recording_report.h"
#include "tests/frontend/recovery_support.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace {

namespace fs = std::filesystem;
using mendal::RecoveryOutcome;
using mendal::RecoveryStep;
using mendal::testing::DemoCodeBank;
using mendal::testing::Event;
using mendal::testing::ExpectCleanVolume;
using mendal::testing::kClosingLines;
using mendal::testing::RecordingReport;
using mendal::testing::Recover;
using mendal::testing::SourceDir;
using trennic::testing::Drive;
using trennic::testing::TempHost;

// Runs the whole recovery against virtual drives and checks the lines, progress marks and notice
// the user gets, together with the outcome and the volume left behind. StepCases ties each kit
// step to the event shown just before it. FirstCommandOfEachStep watches a clean run with that
// table to learn which command opens each step, and a later test refuses exactly that command on a
// new host. ExpectStoppedAt checks both fault tests against the same table, so it has to follow
// any change to the run's texts or marks.
const std::vector<int> kFullProgress = {4, 7, 11, 15, 20, 25, 28, 35, 45, 55, 65, 75, 80, 85, 100};
// The last version the demo catalogue lists for a family.
std::string NewestVersion(const std::string& family) {
    std::ifstream in(SourceDir() + "/data/CodeBank/" + family + "/CBVer.ini");
    std::string line, newest;
    bool main = false;
    while (std::getline(in, line)) {
        // getline leaves the CR of a CR LF line, and [MAIN] followed by a CR would not match
        // below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind('[', 0) == 0) {
            // Each section header sets the flag anew, so VER lines outside [MAIN] do not count.
            main = line == "[MAIN]";
        } else if (main && line.rfind("VER", 0) == 0 && line.find('=') != std::string::npos) {
            // Later lines overwrite earlier ones, which leaves the last version listed; a line
            // VER2=P350A02 would give P350A02.
            newest = line.substr(line.find('=') + 1);
        }
    }
    return newest;
}

// The code-bank version the drive now reports, read back through the kit.
std::string DriveCodeBankVersion() {
    // Each failure returns a text in brackets that is no version, so the caller's comparison fails
    // and shows where the reading stopped.
    _SDeviceInfo_4RecoveryAndUdate info{};
    if (Trennic_GetDrvName(&info) != TN_OK) return "(no drive)";
    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, info.szDrvName);
    if (h == TN_INVALID_HANDLE_VALUE) return "(cannot open)";
    std::string version = "(not read)";
    uint32_t chipId = 0;
    // The parameters are read first, into the same info the version call then gets; if the first
    // call fails, the second is not made.
    if (Trennic_GetLLFParam(h, &info.LLFParam, &chipId) == TN_OK &&
        Trennic_GetCodeBankVer(h, &info) == TN_OK) {
        version.assign(info.szCodeBankVer, strnlen(info.szCodeBankVer, sizeof info.szCodeBankVer));
    }
    TN_CloseUSBDevice(h);
    return version;
}

// Checks what the report received, then what the drive itself says through a new handle, and last
// the file system. The list must hold just the closing lines, so the lines shown during the run
// are gone from it by then.
TEST(Recovery, FullRunLeavesTheNewestCodeBankAndACleanVolume) {
    TempHost host({Drive('E')});
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, DemoCodeBank());

    ASSERT_TRUE(out.completed) << mendal::StepName(out.stoppedAt) << " status " << out.status;
    EXPECT_EQ(report.list, kClosingLines);
    EXPECT_EQ(report.progress, kFullProgress);
    EXPECT_EQ(out.progress, 100);
    EXPECT_EQ(report.notices, 1);
    ASSERT_FALSE(report.events.empty());
    EXPECT_EQ(report.events.back().kind, Event::Notice) << "the notice comes after every line";
    EXPECT_EQ(out.fileSystemChoice, 1);

    host.Reinstall();
    EXPECT_EQ(DriveCodeBankVersion(), NewestVersion("7350"));

    ExpectCleanVolume(host);
}

// With ublkState 2 the run also goes through the reboot step, yet it must show the same lines and
// marks as a run without it.
TEST(Recovery, FullRunThroughAReboot) {
    auto drive = Drive('E');
    drive.recovery["ublkState"] = 2;
    TempHost host({drive});
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, DemoCodeBank());
    ASSERT_TRUE(out.completed) << mendal::StepName(out.stoppedAt) << " status " << out.status;
    EXPECT_EQ(report.list, kClosingLines);
    EXPECT_EQ(report.progress, kFullProgress);
    host.Reinstall();
    EXPECT_EQ(DriveCodeBankVersion(), NewestVersion("7350"));
}

TEST(Recovery, NoDriveGivesOneLineAndStopsAtFour) {
    TempHost host(std::vector<trennic::sim::DriveSpec>{});
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, DemoCodeBank());
    EXPECT_FALSE(out.completed);
    EXPECT_EQ(out.stoppedAt, RecoveryStep::FindDrive);
    EXPECT_EQ(out.status, uint32_t{TN_ERR_NO_DRIVE});
    EXPECT_EQ(report.list, std::vector<std::string>{"磁碟修復精靈 無發現任何Velmora隨身碟!!"});
    EXPECT_EQ(report.progress, std::vector<int>{4});
    EXPECT_EQ(report.notices, 0);
}

TEST(Recovery, DriveThatLeavesBeforeItIsOpened) {
    TempHost host({Drive('E')});
    RecordingReport report;
    // The drive is pulled between detection and opening.
    report.onEvent = [&](const Event& e) {
        // The callback runs inside the recovery, at the line that reports the drive found, so the
        // first LUN is already gone when the run tries to open it.
        if (e.kind == Event::Line && e.text.find("偵測到") != std::string::npos) {
            host.EditSpec("drive-E", [](trennic::sim::DriveSpec& drive) {
                drive.luns[0].type = trennic::sim::LetterType::Absent;
            });
            host.Reinstall();
        }
    };
    const RecoveryOutcome out = Recover(report, DemoCodeBank());
    EXPECT_FALSE(out.completed);
    EXPECT_EQ(out.stoppedAt, RecoveryStep::OpenDevice);
    EXPECT_EQ(report.list,
              (std::vector<std::string>{"於磁碟 [\\\\.\\E:] 磁碟修復精靈偵測到 Velmora 隨身碟!!",
                                        "Can't Opend Device: [\\\\.\\E:] for 磁碟修復精靈!!"}));
    EXPECT_EQ(report.progress, (std::vector<int>{4, 7}));
}

TEST(Recovery, NoCodeBankUnderTheCurrentDirectory) {
    TempHost host({Drive('E')});
    const fs::path empty = fs::path(host.Dir()).parent_path() / "empty-cwd";
    fs::create_directories(empty);
    const fs::path before = fs::current_path();
    // Empty options make the run search under the current directory. That directory belongs to the
    // whole process, so it is put back right after the run, before a failed ASSERT can leave the
    // test.
    fs::current_path(empty);
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, {});
    fs::current_path(before);

    EXPECT_FALSE(out.completed);
    EXPECT_EQ(out.stoppedAt, RecoveryStep::GetCodeBankFiles);
    EXPECT_NE(out.status, 0u);
    EXPECT_EQ(out.codeBankPath, empty.string() + "\\CodeBank\\7350");
    ASSERT_GE(report.list.size(), 2u);
    EXPECT_EQ(report.list.back(), "no code bank for this drive under " + out.codeBankPath);
    EXPECT_EQ(report.list[report.list.size() - 2], "Get LLF Parameter Successfully!!");
    EXPECT_EQ(report.progress.back(), 25);
}

TEST(Recovery, CodeBankUnderTheCurrentDirectoryIsFound) {
    TempHost host({Drive('E')});
    const fs::path before = fs::current_path();
    fs::current_path(SourceDir() + "/data");
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, {});
    fs::current_path(before);
    EXPECT_TRUE(out.completed) << mendal::StepName(out.stoppedAt) << " status " << out.status;
}

TEST(Recovery, TooLongCodeBankPathStopsWithALine) {
    TempHost host({Drive('E')});
    const std::string suffix = "\\CodeBank\\7350";
    // The text starts with one slash and the suffix has 14 characters, so 244 times a gives 1 +
    // 244 + 14 = 259. The length is counted in bytes: a three-byte character 81 times gives 1 +
    // 243 + 14 = 258 and fits, while 82 times gives 261.
    auto repeat = [](const std::string& piece, size_t n) {
        std::string text = "/";
        for (size_t i = 0; i < n; ++i) text += piece;
        return text;
    };
    struct Case {
        std::string root;
        bool fits;
    };
    const Case cases[] = {
        {repeat("a", 259 - suffix.size() - 1), true},  // 259 characters with the suffix
        {repeat("a", 259 - suffix.size()), false},     // 260
        {repeat("修", 81), true},                      // 258 bytes with the suffix
        {repeat("修", 82), false},                     // 96 characters, but 261 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.size() + suffix.size());
        RecordingReport report;
        mendal::RecoveryOptions options;
        options.codeBankRoot = c.root;
        const RecoveryOutcome out = Recover(report, options);
        if (c.fits) {
            // No code bank lies under such a root, so a path that fits gets past the length check
            // and stops at the next step, finding the files.
            EXPECT_EQ(out.stoppedAt, RecoveryStep::GetCodeBankFiles);
            EXPECT_EQ(out.codeBankPath, c.root + suffix);
        } else {
            EXPECT_EQ(out.stoppedAt, RecoveryStep::CodeBankPath);
            EXPECT_TRUE(out.codeBankPath.empty());
            ASSERT_FALSE(report.list.empty());
            EXPECT_EQ(report.list.back(), "CodeBank path is too long (over 259 characters)!!");
            EXPECT_EQ(report.progress.back(), 20);
        }
    }
}

// Where each kit call begins in a full run: the event the run shows just
// before it, what a failure there leaves on the list and the bar.
struct StepCase {
    RecoveryStep step;
    Event::Kind afterKind;  // the event just before the call
    std::string afterText;
    int afterValue;
    // A step without a failure line of its own leaves the earlier line standing, as GetCodeBankVer
    // does with the success line of the step before it.
    std::string lastLine;
    int progress;
};

// The rows must stay in the order of the run, because FirstCommandOfEachStep takes the start of
// one row as the end of the row before it.
const std::vector<StepCase>& StepCases() {
    static const std::vector<StepCase> cases = {
        {RecoveryStep::GetLLFParam, Event::Progress, "", 11, "Get LLF Parameter failed!!", 11},
        {RecoveryStep::GetCodeBankVer, Event::Progress, "", 15, "Get LLF Parameter Successfully!!",
         15},
        {RecoveryStep::GetUBlkParam, Event::Progress, "", 20, "Get LLF Parameter Successfully!!",
         20},
        {RecoveryStep::LLFPrepare, Event::Progress, "", 28, "Get LLF Parameter Successfully!!", 28},
        {RecoveryStep::Erase, Event::Progress, "", 35, "Erase UFD failed!!", 35},
        {RecoveryStep::LowLevelFormat, Event::Line, "Start Low Level Format UFD!!...", 0,
         "LLF UFD failed!!", 45},
        {RecoveryStep::WriteFdm, Event::Progress, "", 55, "Write FDM failed!!", 55},
        {RecoveryStep::Reboot, Event::Line, "Low Level Format UFD Successfully!!", 0,
         "Reboot UDF failed!!", 65},
        {RecoveryStep::Validation, Event::Line, "Verify UFD!!...", 0, "Verify UDF failed!!", 75},
        {RecoveryStep::WriteUBlk, Event::Progress, "", 80, "Write UBlock failed!!", 80},
        {RecoveryStep::Format, Event::Line, "Formatting UDF...!!", 0, "Formatting UDF failed!!",
         85},
    };
    return cases;
}

bool Matches(const StepCase& c, const Event& e) {
    if (e.kind != c.afterKind) return false;
    // A Progress row is matched by its value and a Line row by its text; the other field is
    // ignored.
    return c.afterKind == Event::Progress ? e.value == c.afterValue : e.text == c.afterText;
}

// Steps are compared by name so that a failure prints readable words. An ASSERT here leaves just
// this helper, and the calling test goes on with its next case.
void ExpectStoppedAt(const StepCase& c, const RecoveryOutcome& out, const RecordingReport& report) {
    EXPECT_FALSE(out.completed);
    EXPECT_EQ(mendal::StepName(out.stoppedAt), std::string(mendal::StepName(c.step)));
    EXPECT_NE(out.status, 0u);
    ASSERT_FALSE(report.list.empty());
    EXPECT_EQ(report.list.back(), c.lastLine);
    ASSERT_FALSE(report.progress.empty());
    EXPECT_EQ(report.progress.back(), c.progress);
    EXPECT_EQ(report.notices, 0);
}

// A drive whose U-block asks for a reboot after the low-level format.
trennic::sim::DriveSpec RebootingDrive() {
    // The measured clean run and the runs with faults both use this drive, so that the commands
    // come in the same order and the counted occurrence fits.
    auto drive = Drive('E');
    drive.recovery["ublkState"] = 2;
    return drive;
}

// The first command each step sends in a clean run, as a fault that refuses
// exactly that command; none for a step that sends nothing.
std::vector<std::optional<trennic::sim::CommandFault>> FirstCommandOfEachStep() {
    TempHost host({RebootingDrive()});
    RecordingReport report;
    // SIZE_MAX marks a step not seen yet. Only the first match is kept, so a repeated line or mark
    // does not move the start.
    std::vector<size_t> startLine(StepCases().size(), SIZE_MAX);
    report.onEvent = [&](const Event& e) {
        for (size_t i = 0; i < StepCases().size(); ++i) {
            if (startLine[i] == SIZE_MAX && Matches(StepCases()[i], e)) {
                // The number of commands sent so far is also the index of the next one: after 40
                // commands the step starts at index 40.
                startLine[i] = host.TraceLines().size();
            }
        }
    };
    EXPECT_TRUE(Recover(report, DemoCodeBank()).completed);
    const auto trace = host.Trace();
    std::vector<std::optional<trennic::sim::CommandFault>> faults;
    for (size_t i = 0; i < StepCases().size(); ++i) {
        const size_t end = i + 1 < startLine.size() ? startLine[i + 1] : trace.size();
        // Equal start and end mean the step sent nothing, and a start still at SIZE_MAX is caught
        // here too. The empty entry keeps the indexes in line with StepCases.
        if (startLine[i] >= end || startLine[i] >= trace.size()) {
            faults.emplace_back();
            continue;
        }
        const auto& first = trace[startLine[i]];
        trennic::sim::CommandFault fault;
        fault.opcode = first.opcode();
        if (first.opcode() == 0xD8) fault.sub = first.cdb[1];
        fault.occurrence = 0;
        // Counts matching commands up to and including this one, from 1: if they were sent at
        // index 2, 5 and 9 and the step starts at 9, the fault hits the third.
        for (size_t k = 0; k <= startLine[i]; ++k) {
            if (trace[k].opcode() == fault.opcode &&
                (!fault.sub || trace[k].cdb[1] == *fault.sub)) {
                ++fault.occurrence;
            }
        }
        faults.push_back(fault);
    }
    return faults;
}

// Measures once, then gives each step its own host with a single fault. All that comes before the
// refused command runs as in the clean run, so the last line and mark belong to that step.
TEST(Recovery, RefusedCommandInEachStepStopsThere) {
    const auto faults = FirstCommandOfEachStep();
    ASSERT_EQ(faults.size(), StepCases().size());
    for (size_t i = 0; i < faults.size(); ++i) {
        const StepCase& c = StepCases()[i];
        SCOPED_TRACE(mendal::StepName(c.step));
        ASSERT_TRUE(faults[i]) << "the step sends no command";
        TempHost host({RebootingDrive()});
        host.EditSpec("drive-E",
                      [&](trennic::sim::DriveSpec& drive) { drive.faults = {*faults[i]}; });
        host.Reinstall();
        RecordingReport report;
        const RecoveryOutcome out = Recover(report, DemoCodeBank());
        ExpectStoppedAt(c, out, report);
    }
}

TEST(Recovery, ControllerFaultsStopTheirStep) {
    struct Case {
        const char* fault;
        nlohmann::json value;
        RecoveryStep step;
    };
    const Case cases[] = {
        {"ublkState", 2, RecoveryStep::Reboot},  // with a drive that never comes back
        {"badSignature", true, RecoveryStep::GetLLFParam},
        {"busyForever", "erase", RecoveryStep::Erase},
        {"failLlfPass", 1, RecoveryStep::LowLevelFormat},
        {"busyForever", "llf", RecoveryStep::LowLevelFormat},
        {"capacityShortAfterLlf", true, RecoveryStep::Validation},
        {"ublkReadBackDiffers", true, RecoveryStep::WriteUBlk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + "=" + c.value.dump());
        // The expected line and mark come from StepCases, so rows for the same step, such as the
        // two for LowLevelFormat, share them.
        const auto stepCase = std::find_if(StepCases().begin(), StepCases().end(),
                                           [&](const StepCase& s) { return s.step == c.step; });
        ASSERT_NE(stepCase, StepCases().end());
        auto drive = Drive('E');
        // The reboot row is no controller fault: the drive asks for a reboot and then stays away.
        // The other values go under the faults key.
        if (c.step == RecoveryStep::Reboot) {
            drive.recovery[c.fault] = c.value;
            drive.rebootAbsentMs = trennic::sim::kRebootNever;
        } else {
            drive.recovery["faults"][c.fault] = c.value;
        }
        TempHost host({drive});
        RecordingReport report;
        const RecoveryOutcome out = Recover(report, DemoCodeBank());
        ExpectStoppedAt(*stepCase, out, report);
    }
}

TEST(Recovery, FileSystemChoiceFollowsTheCapacity) {
    struct Case {
        uint32_t sectors;
        int choice;
    };
    // The choice changes between 0x3FFFFF and 0x400000 sectors, which is 2 GiB at 512 bytes each;
    // 0 and the largest value cover the ends of the range.
    for (const Case c : {Case{0, 1}, Case{0x3FFFFF, 1}, Case{0x400000, 0}, Case{0xFFFFFFFF, 0}}) {
        EXPECT_EQ(mendal::FileSystemChoice(c.sectors), c.choice) << c.sectors;
    }
}

TEST(Recovery, LargeDriveIsFormattedWithChoiceZero) {
    TempHost host({Drive('E', 0x28060100, 0x800000)});
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, DemoCodeBank());
    ASSERT_TRUE(out.completed) << mendal::StepName(out.stoppedAt) << " status " << out.status;
    EXPECT_EQ(out.fileSystemChoice, 0);
    ExpectCleanVolume(host);
}

// The chip version picks the family directory: this one leads to 7390, while 0x28060100 leads to
// 7350.
TEST(Recovery, OtherFamilyDriveUses7390) {
    TempHost host({Drive('E', 0x16030801)});
    RecordingReport report;
    const RecoveryOutcome out = Recover(report, DemoCodeBank());
    EXPECT_TRUE(out.completed) << mendal::StepName(out.stoppedAt) << " status " << out.status;
    EXPECT_NE(out.codeBankPath.find("\\CodeBank\\7390"), std::string::npos);
}

// A finished run leaves nothing for the next one to continue, so the second shows every mark from
// 4 to 100 again.
TEST(Recovery, SecondRunStartsAgainFromZero) {
    TempHost host({Drive('E')});
    RecordingReport first;
    ASSERT_TRUE(Recover(first, DemoCodeBank()).completed);
    host.Reinstall();
    RecordingReport second;
    const RecoveryOutcome out = Recover(second, DemoCodeBank());
    EXPECT_TRUE(out.completed) << mendal::StepName(out.stoppedAt) << " status " << out.status;
    EXPECT_EQ(second.progress, kFullProgress);
    EXPECT_EQ(second.list, kClosingLines);
}

TEST(Recovery, ToolLabels) {
    EXPECT_EQ(mendal::ToolLabel(1), "磁碟修復精靈");
    EXPECT_EQ(mendal::ToolLabel(0), "Recovery Disk AP");
    EXPECT_EQ(mendal::ToolLabel(2), "非 Velmora 隨身碟產品");
    EXPECT_EQ(mendal::ToolLabel(255), "非 Velmora 隨身碟產品");
}

TEST(Recovery, DetectionLine) {
    {
        // Each host has its own block, so the empty one is gone before the host with drive G: is
        // set up.
        TempHost host(std::vector<trennic::sim::DriveSpec>{});
        EXPECT_EQ(mendal::DetectionLine(), " 無發現任何Velmora隨身碟 !!");
    }
    {
        TempHost host({Drive('G')});
        EXPECT_EQ(mendal::DetectionLine(),
                  "於磁碟 [\\\\.\\G:] 磁碟修復精靈偵測到 Velmora 隨身碟!!");
    }
}

}  // namespace
