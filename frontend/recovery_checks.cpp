/*
 * Guards the recovery run's writes and carries out the checks asked for once the drive is whole.
 * Before the erase, the records are read a second time and write protection is queried; later
 * steps confirm that the path still names the drive the run began on and look for a stop request.
 * A guard that refuses has already put the step and status into outcome_ through Stop, so its
 * caller just returns. CheckDrive leaves that Stop to its caller.
 */
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "frontend/check_text.h"
#include "frontend/recovery_run.h"
#include "frontend/texts.h"
#include "trennic.h"

namespace mendal::recovery_run {

bool Run::StillOurDrive(RecoveryStep step) {
    const uint32_t status = Trennic_IsSameDrive(info_.szDrvName, &place_);
    if (status == TN_OK) return true;
    const std::string line = Fill(texts::kDriveChanged, {DrivePath(info_)});
    Stop(step, status, line.c_str());
    // The path is set while a journal is there to finish the drive from; once Rebuild has removed
    // the file and cleared the path, there is nothing to name.
    if (!outcome_.journalPath.empty()) Add(Fill(texts::kJournalKept, {outcome_.journalPath}));
    return false;
}

RecoveryOutcome& Run::RebootStopped(uint32_t status) {
    Stop(RecoveryStep::Reboot, status, texts::kRebootFailed);
    if (status != TN_ERR_REBOOT_AMBIGUOUS) return outcome_;
    Add(texts::kRebootAmbiguous);
    outcome_.detail = texts::kRebootAmbiguous;
    if (!outcome_.journalPath.empty()) Add(Fill(texts::kJournalKept, {outcome_.journalPath}));
    return outcome_;
}

bool Run::StoppedOnRequest(std::string_view after) {
    if (!StopAsked()) return false;
    outcome_.interrupted = true;
    // In a fresh run the path is empty until the journal is saved and again once it is removed; in
    // between, the line has to name the file that can finish the drive.
    const std::string line = outcome_.journalPath.empty()
                                 ? Fill(texts::kStopped, {after})
                                 : Fill(texts::kStoppedUnusable, {after, outcome_.journalPath});
    Stop(RecoveryStep::Interrupted, 0, line.c_str());
    return true;
}

// What the erase destroys is rebuilt from these reads alone, and a read that
// came back wrong once would be written back for good: they are read again
// and must give the same answers.
bool Run::ReadsAgree() {
    // The second record starts as a copy, so fields the three calls leave alone compare equal and
    // memcmp shows only what the new reads changed.
    auto again = std::make_unique<_SDeviceInfo_4RecoveryAndUdate>(info_);
    uint32_t chipId = again->dwChipVer;
    uint32_t status = Trennic_GetLLFParam(info_.hDevice, &again->LLFParam, &chipId);
    again->dwChipVer = chipId;
    if (status == TN_OK) status = Trennic_GetCodeBankVer(info_.hDevice, again.get());
    if (status == TN_OK) status = Trennic_GetUBlkParam(info_.hDevice, again.get());
    const bool same = status == TN_OK && std::memcmp(again.get(), &info_, sizeof info_) == 0;
    if (same) return true;
    const std::string line = Fill(texts::kReadsDiffer, {DrivePath(info_)});
    // Reads that succeed but differ leave status at TN_OK, so they need a code of their own.
    Stop(RecoveryStep::ConfirmReads, status == TN_OK ? uint32_t{TN_ERR_READS_DIFFER} : status,
         line.c_str());
    return false;
}

// A write-protected drive would take the erase and refuse the format: its
// data gone and no file system. It is refused while it is still whole.
bool Run::TakesWrites() {
    int readOnly = 0;
    const uint32_t status = Trennic_GetDriveReadOnly(info_.hDevice, info_.dwChipVer, &readOnly);
    // A failed query refuses the drive too: only a clear 0 lets the run go on to the erase.
    if (status == TN_OK && readOnly == 0) return true;
    const std::string path = DrivePath(info_);
    const std::string line = status == TN_OK
                                 ? Fill(texts::kWriteProtected, {path})
                                 : Fill(texts::kWriteProtectUnread, {path, std::to_string(status)});
    Stop(RecoveryStep::WriteProtected, status == TN_OK ? uint32_t{TN_ERR_DRIVE_READ_ONLY} : status,
         line.c_str());
    return false;
}

bool Run::CheckDrive(int choice) {
    uint32_t sectors = 0;
    // An unread size only skips the checks. The drive is already recovered, so true lets Rebuild
    // go on to the completion notice.
    if (Trennic_GetLunCapacity(info_.hDevice, &sectors) != TN_OK) {
        Add(texts::kSizeUnread);
        return true;
    }
    const auto device = KitSectors(info_.hDevice, sectors);
    Add(texts::kProbing);
    ProbeOptions probe;
    probe.stopRequested = options_.stopRequested;
    outcome_.probe = Probe(*device, probe);
    for (const std::string& line : ProbeLines(*outcome_.probe)) Add(line);
    if (!outcome_.probe->notRestored.empty()) {
        Add(Fill(texts::kNotRestored, {std::to_string(outcome_.probe->notRestored.size())}));
    }
    // A stop asked for during the probe also returns true, with the fresh file system still in
    // place.
    if (options_.check != CheckAfterRecovery::ProbeAndVerify || StopAsked()) return true;

    Add(texts::kVerifying);
    VerifyOptions verify;
    verify.stopRequested = options_.stopRequested;
    outcome_.verify = Verify(*device, verify, nullptr);
    for (const std::string& line : VerifyLines(*outcome_.verify, verify.pattern)) Add(line);
    // The verify wrote over the file system: the drive gets a fresh one.
    Add(texts::kFormat);
    const uint32_t status =
        Trennic_DoFormat(info_.hDevice, "", choice, 0, info_.LLFParam.dwCapacity, &info_);
    if (status != TN_OK) {
        // The bool cannot carry the status, so Rebuild takes it from here for its Stop.
        outcome_.status = status;
        return false;
    }
    Add(texts::kFormatDone);
    return true;
}

}  // namespace mendal::recovery_run
