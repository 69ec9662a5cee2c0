// The recovery run's own parts, shared by the files that make it up: the
// sequence (recovery.cpp), the checks that guard the writes
// (recovery_checks.cpp), the rebuild (recovery_rebuild.cpp) and the finish
// from a journal (recovery_journal.cpp). Not for the front ends.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "frontend/recovery.h"
#include "trennic.h"

namespace mendal::recovery_run {

// The drive's device path: at most the record's first 10 bytes.
inline std::string DrivePath(const _SDeviceInfo_4RecoveryAndUdate& info) {
    const size_t n = strnlen(info.szDrvName, sizeof info.szDrvName);
    return std::string(info.szDrvName, n);
}

// UTF-16 units the text takes; a byte that starts no UTF-8 sequence counts as one.
inline size_t Utf16Length(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += (c >= 0xF0 && c <= 0xF7) ? 2 : 1;
    }
    return units;
}

inline bool IsValid(TN_HANDLE h) {
    return h != TN_INVALID_HANDLE_VALUE && h != nullptr;
}

// The journal folder as a message names it, also when it cannot be made.
std::string JournalFolder();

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

}  // namespace mendal::recovery_run
