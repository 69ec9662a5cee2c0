// The line after a run that did not finish: what the user does next, from
// what the run left behind.
#include "frontend/next_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "frontend/texts.h"
#include "tests/frontend/recovery_support.h"

namespace {

using mendal::RecoveryOutcome;
using mendal::RecoveryStep;
using mendal::testing::DemoCodeBank;
using mendal::testing::RecordingReport;
using trennic::testing::Drive;
using trennic::testing::TempHost;
namespace texts = mendal::texts;

// Real runs on the virtual drive: the line fits what each left behind.
TEST(NextStep, FollowsWhatTheRunLeftBehind) {
    struct Case {
        const char* name;
        bool drive;
        bool failingLlf;
        bool codeBank;
    };
    const Case cases[] = {
        {"no drive", false, false, true},
        {"no code bank", true, false, false},
        {"LLF fails after the erase", true, true, true},
        {"whole run", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto drive = Drive('E');
        if (c.failingLlf) drive.recovery = {{"faults", {{"failLlfPass", 1}}}};
        TempHost host(c.drive ? std::vector<trennic::sim::DriveSpec>{drive}
                              : std::vector<trennic::sim::DriveSpec>{});
        mendal::RecoveryOptions options = DemoCodeBank();
        if (!c.codeBank) options.codeBankRoot = host.Dir() + "/nowhere";
        RecordingReport report;
        const RecoveryOutcome out = mendal::testing::Recover(report, options);
        const std::string line = mendal::NextStepLine(out);
        if (!c.drive) {
            EXPECT_EQ(line, texts::kNextPlugIn);
        } else if (!c.codeBank) {
            EXPECT_EQ(out.stoppedAt, RecoveryStep::GetCodeBankFiles);
            EXPECT_EQ(line, texts::kNextCodeBank);
        } else if (c.failingLlf) {
            // The journal a new run finishes from is there, and named.
            ASSERT_FALSE(out.journalPath.empty());
            EXPECT_TRUE(std::filesystem::exists(out.journalPath));
            EXPECT_EQ(line, mendal::Fill(texts::kNextJournalAt, {out.journalPath}));
        } else {
            EXPECT_TRUE(out.completed);
            EXPECT_EQ(line, "");
        }
    }
}

// Outcomes as the privileged tool reports them (no journal path) and the
// runs that need no further line.
TEST(NextStep, FromTheStepAlone) {
    struct Case {
        RecoveryStep step;
        std::string failureLine;
        bool interrupted;
        std::string expected;
    };
    const Case cases[] = {
        {RecoveryStep::OpenDevice, "", false, texts::kNextFreeDrive},
        {RecoveryStep::ClaimDrive, "", false, texts::kNextFreeDrive},
        {RecoveryStep::Preflight, "", false, texts::kNextCodeBank},
        {RecoveryStep::GetLLFParam, "", false, texts::kNextReplug},
        {RecoveryStep::SaveJournal, "", false, texts::kNextReplug},
        {RecoveryStep::Erase, "", false, texts::kNextJournal},
        {RecoveryStep::Reboot, "", false, texts::kNextJournal},
        {RecoveryStep::WriteUBlk, "", false, texts::kNextJournal},
        {RecoveryStep::Format, "", false, texts::kNextTroubleshooting},
        {RecoveryStep::Resume, "", false, texts::kNextTroubleshooting},
        // Its own line says to run again; rights never granted start nothing.
        {RecoveryStep::Interrupted, "", true, ""},
        {RecoveryStep::FindDrive, texts::kRightsDismissed, false, ""},
        {RecoveryStep::FindDrive, texts::kRightsRefused, false, ""},
        {RecoveryStep::FindDrive, "", false, texts::kNextPlugIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(mendal::StepName(c.step));
        RecoveryOutcome out;
        out.stoppedAt = c.step;
        out.failureLine = c.failureLine;
        out.interrupted = c.interrupted;
        EXPECT_EQ(mendal::NextStepLine(out), c.expected);
    }
}

}  // namespace
