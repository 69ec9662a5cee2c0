// The recovery in the privileged tool: a desktop user has no access to the
// drive, so the window runs `trennic --json recover --wait --yes` through
// pkexec (the confirmation was the window's own) and tells its events to the
// same RecoveryReport an in-process run would use.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "frontend/recovery.h"

namespace mendal {

// Root runs in-process; so does a virtual host, which needs no rights.
bool NeedsPrivilegedRun(bool isRoot, bool onVirtualHost);
// The same, for this process (effective user, TRENNIC_SIM).
bool NeedsPrivilegedRun();

// Turns the tool's JSON event lines into calls on a report.
class RecoveryEventReader {
  public:
    explicit RecoveryEventReader(RecoveryReport& report) : report_(report) {}

    // One line of output. Returns false for a line that is no event the run
    // knows (it is left out). A "notice" event shows the completion notice and
    // returns once it is closed.
    bool Feed(const std::string& line);
    bool SawResult() const { return sawResult_; }
    bool SawNotice() const { return sawNotice_; }
    bool SawEvent() const { return sawEvent_; }
    const RecoveryOutcome& Outcome() const { return outcome_; }

  private:
    RecoveryReport& report_;
    RecoveryOutcome outcome_;
    bool sawResult_ = false;
    bool sawNotice_ = false;
    bool sawEvent_ = false;
};

struct PrivilegedRunOptions {
    // The program that grants the rights and runs the rest of the command.
    std::string launcher = "pkexec";
    // The tool, as an absolute path (pkexec runs nothing else).
    std::string tool;
    // The recovery helper installed with the package, as an absolute path:
    // the one program the package's polkit action lets pkexec run, which
    // starts the tool with the run's command line and no other. Empty: the
    // tool itself is started (toolOptions then apply).
    std::string helper;
    // Global options for the tool, before the command (tests: --sim DIR).
    std::vector<std::string> toolOptions;
    // Handed on as --codebank: the helper sees neither the user's
    // environment nor the user's settings.
    std::string codeBankRoot;
    // Handed on as --verify=quick|full.
    CheckAfterRecovery check = CheckAfterRecovery::None;
    // Handed on as --drive: the drive the user confirmed ('E'); 0: none named.
    char driveLetter = 0;
};

// The command line the run starts.
std::vector<std::string> PrivilegedCommand(const PrivilegedRunOptions& options);

// The recovery helper's one job: for its own arguments (at most
// `--codebank /DIR`, `--verify=quick|full` and `--drive LETTER`, each once),
// the command line of
// `tool` that runs the recovery; nullopt for anything else, so that the
// rights granted to the helper reach no other command of the tool.
std::optional<std::vector<std::string>> HelperToolCommand(const std::string& tool,
                                                          const std::vector<std::string>& args);

// Runs the recovery in the tool and waits for it. `done` is set on every
// path, after the last call on `report`. When the tool ends without a result
// (rights refused, helper missing, killed), a line says so.
RecoveryOutcome RunPrivilegedRecovery(RecoveryReport& report, std::atomic<int>& done,
                                      const PrivilegedRunOptions& options);

// The line for a helper that ended without a result.
std::string HelperFailureLine(int exitStatus, bool startedRun);

}  // namespace mendal
