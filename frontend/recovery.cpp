#include "frontend/recovery.h"

#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "frontend/check_text.h"
#include "frontend/interrupt.h"
#include "frontend/texts.h"
#include "trennic.h"

namespace mendal {
namespace {

// The drive's device path: at most the record's first 10 bytes.
std::string DrivePath(const _SDeviceInfo_4RecoveryAndUdate& info) {
    const size_t n = strnlen(info.szDrvName, sizeof info.szDrvName);
    return std::string(info.szDrvName, n);
}

// UTF-16 units the text takes; a byte that starts no UTF-8 sequence counts as one.
size_t Utf16Length(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += (c >= 0xF0 && c <= 0xF7) ? 2 : 1;
    }
    return units;
}

bool IsValid(TN_HANDLE h) {
    return h != TN_INVALID_HANDLE_VALUE && h != nullptr;
}

class Run {
  public:
    Run(RecoveryReport& report, const RecoveryOptions& options)
        : report_(report), options_(options) {}

    RecoveryOutcome Execute();
    // What the run had reached when something else than the kit stopped it.
    RecoveryOutcome Interrupted() const {
        RecoveryOutcome o = outcome_;
        o.completed = false;
        return o;
    }
    void CloseIfOpen() {
        if (IsValid(info_.hDevice)) TN_CloseUSBDevice(info_.hDevice);
        info_.hDevice = TN_INVALID_HANDLE_VALUE;
        if (claim_ != TN_INVALID_HANDLE_VALUE) Trennic_ReleaseDrive(claim_);
        claim_ = TN_INVALID_HANDLE_VALUE;
        Window(0);
    }

  private:
    void Add(const std::string& line) { report_.AddMessage(line); }
    void Progress(int n) {
        outcome_.progress += n;
        report_.SetProgress(outcome_.progress);
    }
    // Ends the run at `step` after the kit returned `status`; `line` is added first.
    RecoveryOutcome& Stop(RecoveryStep step, uint32_t status, const char* line = nullptr) {
        if (line) {
            Add(line);
            outcome_.failureLine = line;
        }
        outcome_.stoppedAt = step;
        outcome_.status = status;
        return outcome_;
    }
    std::string CodeBankRoot(bool& ok);
    // False, with the run stopped, when the drive would refuse the writes.
    bool TakesWrites();
    // False, with the run stopped, when the drive's records read again differ.
    bool ReadsAgree();
    // The checks after the closing lines; false when formatting again failed.
    bool CheckDrive(int choice);
    uint32_t FindDrive();
    RecoveryOutcome Rebuild();
    // The drive cannot be read the usual way: finish it from its journal, or
    // say why not. `line` is the failing step's own line, if it has one.
    RecoveryOutcome ResumeOrStop(RecoveryStep step, uint32_t status, const char* line);
    // The journal to finish the drive from (loaded into `saved`), or the
    // status that rules it out with the words for it in `why`.
    uint32_t ChooseJournal(std::string& journal, TN_JOURNAL& saved, std::string& why);
    bool StopAsked() const {
        return options_.stopRequested != nullptr && options_.stopRequested->load() != 0;
    }
    // False, with the run stopped at `step`, when the path now names another
    // drive than the one the run began on (after a reboot, a letter may move
    // to a look-alike).
    bool StillOurDrive(RecoveryStep step);
    // The reboot's stop, saying why when the drive could not be told apart.
    RecoveryOutcome& RebootStopped(uint32_t status);
    // Stops between two steps when asked to; `after` names the step just done.
    bool StoppedOnRequest(std::string_view after);
    void Window(int open) {
        if (options_.criticalWindow != nullptr) options_.criticalWindow->store(open);
    }

    RecoveryReport& report_;
    const RecoveryOptions& options_;
    _SDeviceInfo_4RecoveryAndUdate info_{};
    TN_DRIVE_IDENTITY identity_{};
    TN_HANDLE claim_ = TN_INVALID_HANDLE_VALUE;
    TN_DRIVE_PLACE place_{};   // where the drive sat when the run began; empty: unknown
    std::string resumedFrom_;  // the journal this run was resumed from, until saved anew
    RecoveryOutcome outcome_{};
};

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

bool Run::StillOurDrive(RecoveryStep step) {
    const uint32_t status = Trennic_IsSameDrive(info_.szDrvName, &place_);
    if (status == TN_OK) return true;
    const std::string line = Fill(texts::kDriveChanged, {DrivePath(info_)});
    Stop(step, status, line.c_str());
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
    const std::string line = outcome_.journalPath.empty()
                                 ? Fill(texts::kStopped, {after})
                                 : Fill(texts::kStoppedUnusable, {after, outcome_.journalPath});
    Stop(RecoveryStep::Interrupted, 0, line.c_str());
    return true;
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
    // The run goes on when the lock is refused: the kit's own writes still
    // reach the drive, and a mounted volume is the user's to close.
    Trennic_LockVolume(info_.hDevice);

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

// Statuses that mean the drive answered but what it holds is not a sound
// system area or U-block: what an interrupted recovery leaves.
bool LeftByInterruptedRun(uint32_t status) {
    switch (status) {
        case TN_ERR_SIGNATURE:
        case TN_ERR_PARAM_MARKERS:
        case TN_ERR_FLASH_COUNT:
        case TN_ERR_UBLK_KIND:
            return true;
        default:
            return false;
    }
}

// The journal folder as a message names it, also when it cannot be made.
std::string JournalFolder() {
    char dir[512] = {};
    Trennic_GetJournalDir(dir, sizeof dir);
    return dir[0] != '\0' ? std::string(dir) : std::string(texts::kNoStateFolder);
}

// "a, b and c" of NUL-terminated paths one after another.
std::string ListedPaths(const char* list) {
    std::vector<std::string> paths;
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) paths.emplace_back(p);
    std::string text;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text += i + 1 == paths.size() ? " and " : ", ";
        text += paths[i];
    }
    return text;
}

uint32_t Run::ChooseJournal(std::string& journal, TN_JOURNAL& saved, std::string& why) {
    const uint32_t read = Trennic_ReadDriveIdentity(info_.hDevice, &identity_);
    const std::string& named = options_.journalFile;
    if (!named.empty()) {
        journal = named;
        uint32_t s = read != TN_OK ? read : Trennic_LoadJournal(named.c_str(), &saved);
        if (s != TN_OK) {
            why = Fill(texts::kJournalUnreadable, {named});
            return s;
        }
        s = Trennic_CheckJournal(&saved, &identity_);
        if (s != TN_OK) {
            const bool other = std::memcmp(&saved.Identity, &identity_, sizeof identity_) != 0;
            why = Fill(other ? texts::kJournalOfAnother : texts::kJournalDoesNotFit, {named});
        }
        return s;
    }
    if (read != TN_OK) {
        why = Fill(texts::kNoJournal, {JournalFolder()});
        return read;
    }
    std::vector<char> list(16384, '\0');
    uint32_t matches = 0;
    const uint32_t s = Trennic_FindJournal2(&identity_, &place_, list.data(),
                                            static_cast<uint32_t>(list.size()), &matches);
    if (s == TN_ERR_JOURNAL_AMBIGUOUS) {
        why = Fill(texts::kJournalAmbiguous, {ListedPaths(list.data())});
        return s;
    }
    if (s != TN_OK) {
        why = Fill(texts::kNoJournal, {JournalFolder()});
        return s;
    }
    journal = list.data();
    const uint32_t loaded = Trennic_LoadJournal(journal.c_str(), &saved);
    if (loaded != TN_OK) why = Fill(texts::kJournalUnreadable, {journal});
    return loaded;
}

RecoveryOutcome Run::ResumeOrStop(RecoveryStep step, uint32_t status, const char* line) {
    if (!LeftByInterruptedRun(status)) return Stop(step, status, line);
    const char* what =
        step == RecoveryStep::GetUBlkParam ? texts::kSettingsSector : texts::kSystemArea;

    std::string journal, why;
    TN_JOURNAL saved{};
    const uint32_t found = ChooseJournal(journal, saved, why);
    if (found != TN_OK) {
        const std::string text = Fill(texts::kUnreadable, {what, std::to_string(status), why});
        Add(text);
        outcome_.detail = text;
        // Look-alikes: nothing is written until the user names the journal.
        if (found == TN_ERR_JOURNAL_AMBIGUOUS) return Stop(RecoveryStep::Resume, found, line);
        return Stop(step, status, line);
    }

    const TN_HANDLE h = info_.hDevice;
    char name[sizeof info_.szDrvName];
    std::memcpy(name, info_.szDrvName, sizeof name);
    info_ = saved.Info;
    info_.hDevice = h;
    std::memcpy(info_.szDrvName, name, sizeof name);
    outcome_.chipId = info_.dwChipVer;
    outcome_.resumed = true;
    outcome_.journalPath = journal;
    resumedFrom_ = journal;
    Add(Fill(texts::kResuming, {journal}));
    // The bar goes where a sound drive's reads would have left it.
    if (outcome_.progress < 20) Progress(20 - outcome_.progress);
    return Rebuild();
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

// What the erase destroys is rebuilt from these reads alone, and a read that
// came back wrong once would be written back for good: they are read again
// and must give the same answers.
bool Run::ReadsAgree() {
    auto again = std::make_unique<_SDeviceInfo_4RecoveryAndUdate>(info_);
    uint32_t chipId = again->dwChipVer;
    uint32_t status = Trennic_GetLLFParam(info_.hDevice, &again->LLFParam, &chipId);
    again->dwChipVer = chipId;
    if (status == TN_OK) status = Trennic_GetCodeBankVer(info_.hDevice, again.get());
    if (status == TN_OK) status = Trennic_GetUBlkParam(info_.hDevice, again.get());
    const bool same = status == TN_OK && std::memcmp(again.get(), &info_, sizeof info_) == 0;
    if (same) return true;
    const std::string line = Fill(texts::kReadsDiffer, {DrivePath(info_)});
    Stop(RecoveryStep::ConfirmReads, status == TN_OK ? uint32_t{TN_ERR_READS_DIFFER} : status,
         line.c_str());
    return false;
}

// A write-protected drive would take the erase and refuse the format: its
// data gone and no file system. It is refused while it is still whole.
bool Run::TakesWrites() {
    int readOnly = 0;
    const uint32_t status = Trennic_GetDriveReadOnly(info_.hDevice, info_.dwChipVer, &readOnly);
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
        outcome_.status = status;
        return false;
    }
    Add(texts::kFormatDone);
    return true;
}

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
