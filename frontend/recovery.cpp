#include "frontend/recovery.h"

#include <cstring>
#include <exception>
#include <string>

#include "frontend/recovery_run.h"
#include "frontend/texts.h"
#include "trennic.h"

namespace mendal {
namespace recovery_run {

// The first supported drive, or the one the options name when its
// controller is one the kit accepts (its family is checked by the next steps).
uint32_t Run::FindDrive() {
    if (options_.driveLetter == 0) return Trennic_GetDrvName(&info_);
    TN_HANDLE h = TN_OpenUSBDevice(options_.driveLetter);
    if (!IsValid(h)) return TN_ERR_NO_DRIVE;
    TN_CloseUSBDevice(h);
    const char path[] = {'\\', '\\', '.', '\\', options_.driveLetter, ':', '\0'};
    std::memcpy(info_.szDrvName, path, sizeof path);
    return TN_OK;
}

RecoveryOutcome Run::Execute() {
    const std::string label = ToolLabel(kModeByte);
    info_.hDevice = TN_INVALID_HANDLE_VALUE;

    report_.ClearMessages();
    Progress(4);

    uint32_t status = FindDrive();
    info_.hDevice = TN_INVALID_HANDLE_VALUE;
    if (status != TN_OK) {
        const std::string line = Fill(texts::kRunNoDrive, {label});
        return Stop(RecoveryStep::FindDrive, status, line.c_str());
    }
    outcome_.chipId = info_.dwChipVer;
    const std::string path = DrivePath(info_);
    Add(Fill(texts::kDriveFound, {path, label}));
    Progress(3);

    // One run per drive: a second one would interleave its commands with ours.
    status = Trennic_ClaimDrive(path.c_str(), &claim_);
    if (status != TN_OK) {
        const std::string line =
            Fill(status == TN_ERR_DRIVE_BUSY ? texts::kDriveBusy : texts::kDriveNotClaimed, {path});
        return Stop(RecoveryStep::ClaimDrive, status, line.c_str());
    }
    // A host that cannot place drives leaves the place empty: nothing to check by.
    if (Trennic_LocateDrive(path.c_str(), &place_) != TN_OK) place_ = {};

    info_.hDevice = Trennic_OpenUsbHandle(info_.hDevice, info_.szDrvName);
    if (!IsValid(info_.hDevice)) {
        info_.hDevice = TN_INVALID_HANDLE_VALUE;
        const std::string line = Fill(texts::kCannotOpen, {path, label});
        return Stop(RecoveryStep::OpenDevice, 0, line.c_str());
    }
    // A file system mounted on the drive would write its cached metadata back
    // over the fresh volume: nothing is written, nor any journal kept, until
    // the drive is the run's alone.
    status = Trennic_LockVolume(info_.hDevice);
    if (status != TN_OK) {
        const std::string line = Fill(texts::kVolumeInUse, {path});
        return Stop(RecoveryStep::LockVolume, status, line.c_str());
    }

    report_.ClearMessages();
    Add(texts::kGetLlf);
    Progress(4);

    // The record is packed: its chip field is no place for a uint32_t pointer.
    uint32_t chipId = info_.dwChipVer;
    status = Trennic_GetLLFParamAndIdentity(info_.hDevice, &info_.LLFParam, &chipId, &identity_);
    info_.dwChipVer = chipId;
    if (status != TN_OK) {
        return ResumeOrStop(RecoveryStep::GetLLFParam, status, texts::kGetLlfFailed);
    }
    outcome_.chipId = info_.dwChipVer;
    Add(texts::kGetLlfDone);
    info_.dwEnableFixups = 1;
    info_.bUpdateCodeBank = kModeByte;
    Progress(4);

    status = Trennic_GetCodeBankVer(info_.hDevice, &info_);
    if (status != TN_OK) return Stop(RecoveryStep::GetCodeBankVer, status);

    Progress(5);
    status = Trennic_GetUBlkParam(info_.hDevice, &info_);
    if (status != TN_OK) return ResumeOrStop(RecoveryStep::GetUBlkParam, status, nullptr);
    if (!ReadsAgree()) return outcome_;
    return Rebuild();
}

}  // namespace recovery_run

namespace {

using recovery_run::DrivePath;
using recovery_run::Run;

// Sets the flag however the run leaves.
struct DoneOnExit {
    std::atomic<int>& done;
    ~DoneOnExit() { done.store(1); }
};

}  // namespace

std::string ToolLabel(uint8_t mode) {
    if (mode == 1) return texts::kLabelRecovery;
    if (mode == 0) return texts::kLabelUpdate;
    return texts::kLabelOther;
}

const char* StepName(RecoveryStep step) {
    switch (step) {
        case RecoveryStep::FindDrive:
            return "Trennic_GetDrvName";
        case RecoveryStep::OpenDevice:
            return "Trennic_OpenUsbHandle";
        case RecoveryStep::GetLLFParam:
            return "Trennic_GetLLFParam";
        case RecoveryStep::GetCodeBankVer:
            return "Trennic_GetCodeBankVer";
        case RecoveryStep::GetUBlkParam:
            return "Trennic_GetUBlkParam";
        case RecoveryStep::CodeBankPath:
            return "code-bank path";
        case RecoveryStep::GetCodeBankFiles:
            return "Trennic_GetCodeBankFiles";
        case RecoveryStep::LLFPrepare:
            return "Trennic_LLF_Prepare";
        case RecoveryStep::Erase:
            return "Trennic_DoErase";
        case RecoveryStep::LowLevelFormat:
            return "Trennic_DoLLF";
        case RecoveryStep::WriteFdm:
            return "Trennic_DoFDM";
        case RecoveryStep::Reboot:
            return "Trennic_Reboot_IF_Needed";
        case RecoveryStep::Validation:
            return "Trennic_ValidationAfterLLF";
        case RecoveryStep::WriteUBlk:
            return "Trennic_WriteUBlk";
        case RecoveryStep::Format:
            return "Trennic_DoFormat";
        case RecoveryStep::Completed:
            return "completed";
        case RecoveryStep::ClaimDrive:
            return "Trennic_ClaimDrive";
        case RecoveryStep::Preflight:
            return "Trennic_CheckCodeBankFiles";
        case RecoveryStep::SaveJournal:
            return "Trennic_SaveJournal";
        case RecoveryStep::Resume:
            return "resume";
        case RecoveryStep::Interrupted:
            return "stopped on request";
        case RecoveryStep::WriteProtected:
            return "Trennic_GetDriveReadOnly";
        case RecoveryStep::ConfirmReads:
            return "reading the drive again";
        case RecoveryStep::LockVolume:
            return "Trennic_LockVolume";
    }
    return "?";
}

int FileSystemChoice(uint32_t capacitySectors) {
    return capacitySectors < 0x400000u ? TN_FS_CHOICE_FAT1X : TN_FS_CHOICE_FAT32;
}

std::string CodeBankSuffix(uint32_t chipId) {
    switch (TN_CHIP_FAMILY(chipId)) {
        case TN_FAMILY_2806:
            return "\\CodeBank\\7350";
        case TN_FAMILY_1603:
            return "\\CodeBank\\7390";
        default:
            return {};
    }
}

RecoveryOutcome RunRecovery(RecoveryReport& report, std::atomic<int>& done,
                            const RecoveryOptions& options) {
    DoneOnExit flag{done};
    Run run(report, options);
    RecoveryOutcome outcome;
    try {
        outcome = run.Execute();
    } catch (...) {
        // A front end that cannot show a line (out of memory, a closed
        // terminal) still gets its drive closed and the flag set.
        outcome = run.Interrupted();
    }
    run.CloseIfOpen();
    return outcome;
}

Detection DetectDrive() {
    _SDeviceInfo_4RecoveryAndUdate info{};
    info.hDevice = TN_INVALID_HANDLE_VALUE;
    if (Trennic_GetDrvName(&info) != TN_OK) return {false, Fill(texts::kWindowNoDrive, {""})};
    const std::string path = DrivePath(info);
    return {true, Fill(texts::kDriveFound, {path, ToolLabel(kModeByte)}), path};
}

std::string DetectionLine() {
    return DetectDrive().text;
}

}  // namespace mendal
