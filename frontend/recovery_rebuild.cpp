#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "frontend/interrupt.h"
#include "frontend/recovery_run.h"
#include "frontend/texts.h"
#include "trennic.h"

namespace mendal::recovery_run {

std::string Run::CodeBankRoot(bool& ok) {
    ok = true;
    if (!options_.codeBankRoot.empty()) return options_.codeBankRoot;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) {
        ok = false;
        return {};
    }
    return cwd.string();
}

RecoveryOutcome Run::Rebuild() {
    const std::string suffix = CodeBankSuffix(info_.dwChipVer);
    if (suffix.empty()) return Stop(RecoveryStep::CodeBankPath, 0);
    bool rootOk = false;
    const std::string root = CodeBankRoot(rootOk);
    const std::string codeBank = root + suffix;
    if (!rootOk) {
        return Stop(RecoveryStep::CodeBankPath, TN_ERR_CODEBANK_DIR, texts::kNoCurrentDir);
    }
    // The kit keeps the path in a 260-character record field.
    if (Utf16Length(codeBank) > kMaxCodeBankPath || codeBank.size() > kMaxCodeBankPath) {
        return Stop(RecoveryStep::CodeBankPath, TN_ERR_CODEBANK_DIR, texts::kCodeBankTooLong);
    }
    outcome_.codeBankPath = codeBank;
    Progress(5);

    uint32_t status = Trennic_GetCodeBankFiles(&info_, codeBank.c_str());
    if (status != TN_OK) {
        if (status == TN_ERR_CODEBANK_DIR || status == TN_ERR_CODEBANK_INI) {
            Add(Fill(texts::kNoCodeBank, {codeBank}));
        } else if (status == TN_ERR_FILE_TOO_LARGE) {
            Add(Fill(texts::kCatalogueTooLarge, {codeBank}));
        }
        return Stop(RecoveryStep::GetCodeBankFiles, status);
    }

    // Everything the erase, the LLF and the FDM step will load, before the
    // drive is touched.
    char problem[600] = {};
    status = Trennic_CheckCodeBankFiles(&info_, problem, sizeof problem);
    if (status != TN_OK) {
        const std::string line = Fill(texts::kCodeBankUnusable, {problem});
        return Stop(RecoveryStep::Preflight, status, line.c_str());
    }
    if (!TakesWrites()) return outcome_;
    if (StoppedOnRequest(texts::kAfterReading)) return outcome_;

    // What the drive cannot rebuild by itself, kept before the erase.
    TN_JOURNAL journal{};
    journal.Identity = identity_;
    journal.qwSavedAt = static_cast<uint64_t>(std::time(nullptr));
    journal.Info = info_;
    journal.Info.hDevice = nullptr;
    char saved[512] = {};
    status = Trennic_SaveJournal2(&journal, &place_, saved, sizeof saved);
    if (status != TN_OK) {
        const std::string line =
            Fill(texts::kJournalNotKept, {JournalFolder(), std::to_string(status)});
        return Stop(RecoveryStep::SaveJournal, status, line.c_str());
    }
    outcome_.journalPath = saved;
    // The folder's journal this run resumed from lives on in the one just
    // saved: it must not be left to finish a second drive. A file the user
    // named elsewhere stays the user's.
    const std::string folder = JournalFolder() + "/";
    if (!resumedFrom_.empty() && resumedFrom_ != outcome_.journalPath &&
        resumedFrom_.compare(0, folder.size(), folder) == 0) {
        Trennic_RemoveJournal(resumedFrom_.c_str());
    }
    resumedFrom_.clear();

    Progress(3);
    status = Trennic_LLF_Prepare(info_.hDevice, info_.dwChipVer);
    if (status != TN_OK) return Stop(RecoveryStep::LLFPrepare, status);

    report_.ClearMessages();
    Add(texts::kErase);
    Progress(7);

    // The window opens before the last look, so that a signal is either seen
    // here or told that the drive must stay plugged in.
    Window(1);
    if (StopAsked()) {
        Window(0);
        // Nothing was erased: the drive still holds all the journal does.
        if (Trennic_RemoveJournal(outcome_.journalPath.c_str()) == TN_OK) {
            outcome_.journalPath.clear();
        }
        if (StoppedOnRequest(texts::kAfterPreparing)) return outcome_;
    }
    status = Trennic_DoErase(info_.hDevice, &info_);
    if (status != TN_OK) return Stop(RecoveryStep::Erase, status, texts::kEraseFailed);
    Progress(10);
    Add(texts::kEraseDone);
    if (StoppedOnRequest(texts::kAfterErase)) return outcome_;

    report_.ClearMessages();
    Add(texts::kLlf);

    status = Trennic_DoLLF(info_.hDevice, &info_);
    if (status != TN_OK) return Stop(RecoveryStep::LowLevelFormat, status, texts::kLlfFailed);
    Progress(10);
    if (StoppedOnRequest(texts::kAfterLlf)) return outcome_;

    status = Trennic_DoFDM(info_.hDevice, &info_);
    if (status != TN_OK) return Stop(RecoveryStep::WriteFdm, status, texts::kFdmFailed);
    Progress(10);
    Add(texts::kLlfDone);
    if (StoppedOnRequest(texts::kAfterFdm)) return outcome_;

    status = Trennic_Reboot_IF_Needed(info_.hDevice, &info_);
    if (status != TN_OK) return RebootStopped(status);

    report_.ClearMessages();
    Progress(10);
    Add(texts::kVerify);

    if (!StillOurDrive(RecoveryStep::Validation)) return outcome_;
    status = Trennic_ValidationAfterLLF(info_.hDevice, &info_);
    if (status != TN_OK) return Stop(RecoveryStep::Validation, status, texts::kVerifyFailed);
    Add(texts::kVerifyDone);
    Progress(5);

    if (!StillOurDrive(RecoveryStep::WriteUBlk)) return outcome_;
    status = Trennic_WriteUBlk(info_.hDevice, &info_.UBlk, info_.dwChipVer, &info_.bUBlkIndex);
    if (status != TN_OK) return Stop(RecoveryStep::WriteUBlk, status, texts::kUBlockFailed);
    Progress(5);
    // The drive is whole again: its journal has done its work.
    Window(0);
    if (Trennic_RemoveJournal(outcome_.journalPath.c_str()) == TN_OK) outcome_.journalPath.clear();

    const int choice = FileSystemChoice(info_.LLFParam.dwCapacity);
    outcome_.fileSystemChoice = choice;

    // The format is one call that cannot be cut off: a signal from here on is
    // told so, and the run stops once it is done; one before it stops here.
    Window(kWindowFormatting);
    if (StopAsked() && options_.stopRequested->load() != kStopAfterFormat) {
        Window(0);
        StoppedOnRequest(texts::kAfterUBlock);
        return outcome_;
    }
    report_.ClearMessages();
    Add(texts::kFormat);

    if (!StillOurDrive(RecoveryStep::Format)) {
        Window(0);
        return outcome_;
    }
    status = Trennic_DoFormat(info_.hDevice, "", choice, 0, info_.LLFParam.dwCapacity, &info_);
    Window(0);
    if (status != TN_OK) return Stop(RecoveryStep::Format, status, texts::kFormatFailed);
    Progress(15);
    Add(texts::kFormatDone);
    if (StoppedOnRequest(texts::kAfterFormat)) return outcome_;

    report_.ClearMessages();
    Add(texts::kClosingDone);
    Add(texts::kClosingThanks);

    if (options_.check != CheckAfterRecovery::None && !StillOurDrive(RecoveryStep::Format)) {
        return outcome_;
    }
    if (options_.check != CheckAfterRecovery::None && !CheckDrive(choice)) {
        return Stop(RecoveryStep::Format, outcome_.status, texts::kFormatFailed);
    }

    report_.RunCompletionNotice();
    outcome_.completed = true;
    outcome_.stoppedAt = RecoveryStep::Completed;
    outcome_.status = TN_OK;
    return outcome_;
}

}  // namespace mendal::recovery_run
