/*
 * Picks the line of advice for a recovery that stopped. NextStepLine first gives nothing for the
 * runs that need no advice, then asks JournalKept whether the drive may be half rewritten, and
 * only then lets NextStep choose by the step. It keeps no state and does not touch the drive.
 */
#include "frontend/next_step.h"

#include "frontend/texts.h"

namespace mendal {
namespace {

// The steps between the journal's save and the U-block's return: the drive
// may be half rewritten, and a new run finishes it from the journal.
bool JournalKept(RecoveryStep step) {
    switch (step) {
        case RecoveryStep::LLFPrepare:
        case RecoveryStep::Erase:
        case RecoveryStep::LowLevelFormat:
        case RecoveryStep::WriteFdm:
        case RecoveryStep::Reboot:
        case RecoveryStep::Validation:
        case RecoveryStep::WriteUBlk:
            return true;
        default:
            return false;
    }
}

// The journal steps would fall to the default here, so NextStepLine has to sort them out before it
// calls this.
const char* NextStep(RecoveryStep step) {
    switch (step) {
        case RecoveryStep::FindDrive:
            return texts::kNextPlugIn;
        case RecoveryStep::OpenDevice:
        case RecoveryStep::ClaimDrive:
        case RecoveryStep::LockVolume:
            return texts::kNextFreeDrive;
        case RecoveryStep::CodeBankPath:
        case RecoveryStep::GetCodeBankFiles:
        case RecoveryStep::Preflight:
            return texts::kNextCodeBank;
        case RecoveryStep::GetLLFParam:
        case RecoveryStep::GetCodeBankVer:
        case RecoveryStep::GetUBlkParam:
        case RecoveryStep::SaveJournal:
            return texts::kNextReplug;
        default:
            return texts::kNextTroubleshooting;
    }
}

}  // namespace

std::string NextStepLine(const RecoveryOutcome& outcome) {
    if (outcome.completed || outcome.interrupted) return {};
    if (outcome.stoppedAt == RecoveryStep::Completed) return {};
    // These two are known by comparing the text itself, so HelperFailureLine must return them
    // unaltered, with nothing filled in or added.
    if (outcome.failureLine == texts::kRightsDismissed ||
        outcome.failureLine == texts::kRightsRefused) {
        return {};
    }
    if (JournalKept(outcome.stoppedAt)) {
        return outcome.journalPath.empty() ? texts::kNextJournal
                                           : Fill(texts::kNextJournalAt, {outcome.journalPath});
    }
    return NextStep(outcome.stoppedAt);
}

}  // namespace mendal
