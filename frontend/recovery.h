// The recovery run: one pass over the first supported drive, from detection
// to a fresh file system, told to a front end through RecoveryReport.
//
// Texts are UTF-8 throughout; front ends convert at their edges.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "frontend/probe.h"
#include "frontend/verify.h"

namespace mendal {

// The application's mode byte: 1 selects the recovery label and is what the
// run stores as the record's update-code-bank flag.
inline constexpr uint8_t kModeByte = 1;

// "磁碟修復精靈" (1), "Recovery Disk AP" (0), "非 Velmora 隨身碟產品" (other).
std::string ToolLabel(uint8_t mode);

// What a front end shows of a run. Calls come from the thread running the
// recovery, one at a time, in the order the user is meant to see them.
class RecoveryReport {
  public:
    virtual ~RecoveryReport() = default;
    virtual void ClearMessages() = 0;
    virtual void AddMessage(const std::string& line) = 0;
    virtual void SetProgress(int value) = 0;
    // Shows the completion notice and returns once the user has closed it.
    virtual void RunCompletionNotice() = 0;
};

// What the run checks once the drive is whole: nothing, its real size (the
// probe leaves the fresh file system as it is), or its real size and every
// sector (the drive is formatted again after).
enum class CheckAfterRecovery { None, Probe, ProbeAndVerify };

struct RecoveryOptions {
    // The folder that holds "CodeBank"; empty: the process's current directory.
    std::string codeBankRoot;
    // The drive to recover ('E' for "\\.\E:"); 0: the first supported drive found.
    char driveLetter = 0;
    // The journal to finish a broken drive from; empty: the drive's own, if any.
    std::string journalFile;
    // Looked at between steps: nonzero asks the run to stop (null: never asked).
    const std::atomic<int>* stopRequested = nullptr;
    // 1 from the erase until the U-block is back: the drive must stay plugged in.
    std::atomic<int>* criticalWindow = nullptr;
    CheckAfterRecovery check = CheckAfterRecovery::None;
};

// Where a run stopped.
enum class RecoveryStep {
    FindDrive,
    OpenDevice,
    GetLLFParam,
    GetCodeBankVer,
    GetUBlkParam,
    CodeBankPath,
    GetCodeBankFiles,
    LLFPrepare,
    Erase,
    LowLevelFormat,
    WriteFdm,
    Reboot,
    Validation,
    WriteUBlk,
    Format,
    Completed,
    ClaimDrive,      // another run holds the drive
    Preflight,       // a code-bank file is missing or broken
    SaveJournal,     // the journal cannot be kept
    Resume,          // the drive is unreadable and no journal can finish it
    Interrupted,     // stopped on request between two steps
    WriteProtected,  // the drive takes no writes: refused before the erase
    ConfirmReads,    // a second reading of the drive's records differs from the first
    LockVolume,      // a mounted file system or another program holds the volume
};

// The enum's last step: a step added goes before it or takes its place here.
inline constexpr RecoveryStep kLastRecoveryStep = RecoveryStep::LockVolume;

// The name of the kit call (or the run's own step) behind a step.
const char* StepName(RecoveryStep step);

struct RecoveryOutcome {
    bool completed = false;  // the completion notice was shown and closed
    RecoveryStep stoppedAt = RecoveryStep::Completed;
    uint32_t status = 0;  // the failing kit call's status; 0 when the run's own check stopped it
    std::string failureLine;  // the line the failing step added; empty for steps that add none
    std::string detail;       // what the run found, when that says more than the line
    int progress = 0;
    uint32_t chipId = 0;
    int fileSystemChoice = -1;  // -1 until the format step chose one
    std::string codeBankPath;   // as handed to the kit, once built
    bool resumed = false;       // finished from a journal
    bool interrupted = false;   // stopped on request
    std::string journalPath;    // the journal kept for the drive; empty once removed
    // The checks after the closing lines, when asked for and run.
    std::optional<ProbeResult> probe;
    std::optional<VerifyResult> verify;
    // The checks found a counterfeit drive or bad sectors.
    bool CheckFoundFaults() const {
        return (probe && probe->counterfeit) || (verify && verify->badSectors != 0);
    }
};

// Runs the whole sequence on the calling thread. `done` is set on every path,
// after the last call on `report`.
RecoveryOutcome RunRecovery(RecoveryReport& report, std::atomic<int>& done,
                            const RecoveryOptions& options = {});

// The window's opening look for a drive: once, opening nothing. Whether one
// was found is `found`; the line is only for showing.
struct Detection {
    bool found = false;
    std::string text;
    std::string drivePath;  // "\\.\E:" when found
};
Detection DetectDrive();
// DetectDrive's line alone.
std::string DetectionLine();

// The file-system choice for a capacity in sectors: 1 below 2 GiB, else 0.
int FileSystemChoice(uint32_t capacitySectors);

// The code-bank folder for a chip ID under `root`, or empty for a family
// without one.
std::string CodeBankSuffix(uint32_t chipId);

// Longest code-bank path the kit's record takes, in UTF-16 units and in bytes.
inline constexpr size_t kMaxCodeBankPath = 259;

}  // namespace mendal
