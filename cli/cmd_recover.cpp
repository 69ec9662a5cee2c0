// trennic recover: the whole recovery of the first supported drive, on the terminal.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/check_common.h"
#include "cli/command.h"
#include "cli/confirm.h"
#include "cli/drive_hold.h"
#include "cli/recover_all.h"
#include "frontend/codebank_lookup.h"
#include "frontend/history.h"
#include "frontend/interrupt.h"
#include "frontend/recovery.h"
#include "frontend/texts.h"

namespace trennic::cli {

namespace {

// Recovers one drive with its progress shown on the terminal, or hands the work to
// RecoverAllDrives when --all is given. RunCommand turns the command line into recovery options,
// asks for consent, and only then opens the run log and starts RunRecovery. The recovery reports
// through a StepReport built on both the terminal report and the log. TerminalReport writes
// messages to stdout and progress to stderr, or one JSON object per event to stdout. The outcome
// then becomes a last JSON event, messages on stderr and an exit status.
constexpr int kBarWidth = 40;

// Output that cannot be delivered (a reader gone, a full disk) must not stop
// a recovery halfway through a drive: the run goes on regardless.
void Flush() {
    static_cast<void>(std::fflush(stdout));
}

// Stdout and stderr often share one screen, so a text message takes three steps: the bar is
// erased, the line printed, the bar drawn again under it. JSON mode draws no bar. progress_ stays
// -1 until the first SetProgress, and until then DrawBar only flushes.
class TerminalReport : public mendal::RecoveryReport {
  public:
    // Results (the message lines) on stdout, progress on stderr, as every
    // command has them: a pipe of stdout gets the lines alone.
    TerminalReport(bool json, bool wait) : json_(json), wait_(wait), tty_(isatty(STDERR_FILENO)) {}

    void ClearMessages() override {
        if (json_) Emit({{"event", "clear"}});
    }
    void AddMessage(const std::string& line) override {
        if (json_) return Emit({{"event", "message"}, {"text", line}});
        EraseBar();
        std::printf("%s\n", line.c_str());
        DrawBar();
    }
    void SetProgress(int value) override {
        progress_ = value;
        if (json_) return Emit({{"event", "progress"}, {"value", value}});
        if (tty_) {
            DrawBar();
        } else {
            // Without a terminal on stderr, redrawing would fill a log with carriage returns, so
            // each value gets its own line.
            std::fprintf(stderr, "progress %d\n", value);
        }
    }
    void RunCompletionNotice() override {
        const std::string text = mendal::NoticeLine();
        if (json_) {
            Emit({{"event", "notice"}, {"text", text}});
        } else {
            EraseBar();
            std::printf("%s\n", text.c_str());
            DrawBar();
        }
        // Nobody reads a notice that could not be written: waiting for an
        // answer to it would hold the run open for ever.
        Flush();
        // Buffered text fails only when it is pushed out, so the flush has to come before this
        // test. The error mark is sticky: a reader lost earlier in the run also skips the wait.
        // End of input on stdin ends getline as well, so a closed stdin does not block.
        if (wait_ && std::ferror(stdout) == 0) {
            std::fprintf(stderr, "Press Enter to finish.");
            std::string ignored;
            std::getline(std::cin, ignored);
        }
    }
    // Ends the bar's line, so that failure messages and the shell prompt start on a fresh one.
    void Finish() {
        if (tty_ && !json_ && barShown_) std::fputs("\n", stderr);
    }

    static void Emit(const nlohmann::json& event) {
        std::printf("%s\n", event.dump().c_str());
        Flush();
    }

  private:
    void EraseBar() {
        if (tty_ && barShown_) std::fputs("\r\033[K", stderr);
    }
    void DrawBar() {
        if (!tty_ || json_ || progress_ < 0) {
            Flush();
            return;
        }
        // Stdout goes first, so the message is on the screen before the bar is drawn beneath it.
        Flush();
        // Rounded down: 37 gives 37 * 40 / 100 = 14 marks and 26 spaces. The value must not go
        // above 100, since the count of spaces would turn negative.
        const int filled = progress_ * kBarWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(kBarWidth - filled, ' ').c_str(), progress_);
        barShown_ = true;
    }

    bool json_;
    bool wait_;
    bool tty_;
    bool barShown_ = false;
    int progress_ = -1;
};

struct Options {
    std::string codeBank;
    std::string journal;
    bool wait = false;
    std::string drive;   // --drive
    bool all = false;    // --all
    std::string ports;   // --ports, with --all
    std::string verify;  // --verify: "quick" or "full"
    bool yes = false;    // --yes
    long parentPid = 0;  // --parent-pid: a worker of recover --all
};

int RunCommand(const Globals& g, const Options& opts) {
    TerminalReport report(g.json, opts.wait);
    std::atomic<int> done{0};
    mendal::InterruptGuard guard;
#ifndef _WIN32
    if (opts.parentPid > 0) StopWithParent(opts.parentPid);
#endif
    mendal::RecoveryOptions options;
    const mendal::CodeBankChoice bank =
        mendal::LookUpCodeBank(mendal::CodeBankSources::FromProcess(opts.codeBank));
    options.codeBankRoot = bank.root;
    if (!opts.drive.empty()) {
        // A letter of 0 means that no drive was named and the first supported one is taken. A name
        // that yields 0 must therefore stop here, or a drive other than the one asked for could be
        // erased.
        options.driveLetter = NamedDriveLetter("recover", opts.drive);
        if (options.driveLetter == 0) return 2;
    }
    options.journalFile = opts.journal;
    options.stopRequested = &mendal::InterruptGuard::StopRequested();
    options.criticalWindow = &mendal::InterruptGuard::CriticalWindow();
    if (opts.verify == "quick") {
        options.check = mendal::CheckAfterRecovery::Probe;
    } else if (opts.verify == "full") {
        options.check = mendal::CheckAfterRecovery::ProbeAndVerify;
    } else if (!opts.verify.empty()) {
        std::fprintf(stderr, "trennic: recover: --verify takes quick or full, not '%s'\n",
                     opts.verify.c_str());
        return 2;
    }
    // Placed after the argument checks, so a mistyped option ends with 2 before any question is
    // asked, and before the log, so a refused run is not logged.
    if (const int refused = ConfirmRecovery(opts.yes, options.driveLetter); refused != 0) {
        return refused;
    }
    mendal::history::RunLog log(
        "recover",
        options.driveLetter != 0 ? DevicePath(options.driveLetter) : mendal::history::FirstDrive(),
        bank.root);
    mendal::history::StepReport steps(report, log);
    const mendal::RecoveryOutcome out = mendal::RunRecovery(steps, done, options);
    log.Finished(out);
    report.Finish();

    if (g.json) {
        nlohmann::json result = {{"event", "result"},
                                 {"ok", out.completed},
                                 {"status", out.status},
                                 {"step", mendal::StepName(out.stoppedAt)},
                                 {"progress", out.progress}};
        if (out.fileSystemChoice >= 0) result["fileSystemChoice"] = out.fileSystemChoice;
        if (out.resumed) result["resumed"] = true;
        if (out.interrupted) result["interrupted"] = true;
        if (!out.journalPath.empty()) result["journal"] = out.journalPath;
        if (!out.failureLine.empty()) result["line"] = out.failureLine;
        if (out.probe) result["probe"] = ProbeJson(*out.probe);
        if (out.verify) result["verify"] = VerifyJson(*out.verify, 0);
        TerminalReport::Emit(result);
    }
    if (out.completed) {
        int check = 0;
        // The probe's verdict comes first: a status of 3 for a counterfeit drive is returned as it
        // is, and the verify status is asked for only after a probe status of 0. A completed
        // recovery can therefore still end with a non-zero exit.
        if (out.probe) check = ProbeExitStatus("recover: probe", *out.probe);
        if (check == 0 && out.verify) check = VerifyExitStatus("recover: verify", *out.verify);
        return check;
    }

    if (!out.detail.empty()) std::fprintf(stderr, "%s\n", out.detail.c_str());
    if (!out.failureLine.empty()) std::fprintf(stderr, "%s\n", out.failureLine.c_str());
    // A stop request is tested before the status, so an interrupted run ends with its own exit
    // code whatever status came with it.
    if (out.interrupted) return kExitStoppedOnRequest;
    if (out.status == TN_ERR_DRIVE_BUSY) return kExitDriveInUse;
    // Adds where the search looked, then falls through to the general failure report instead of
    // returning.
    if (!bank.found && out.stoppedAt == mendal::RecoveryStep::GetCodeBankFiles) {
        std::fprintf(stderr, "trennic: recover: %s\n", mendal::LookedWhere(bank).c_str());
    }
    const std::string what = std::string("recover: ") + mendal::StepName(out.stoppedAt);
    if (out.stoppedAt == mendal::RecoveryStep::CodeBankPath && out.status == 0) {
        std::fprintf(stderr, "trennic: %s: chip 0x%08X belongs to no code-bank family\n",
                     what.c_str(), out.chipId);
        return 1;
    }
    if (out.status != 0) return ReportFailure(what, out.status);
    // Reached when a run did not complete yet carries status 0: the exit must still be non-zero.
    return 1;
}

Registrar reg{[](CLI::App& app, Globals& g) {
    auto* sub = app.add_subcommand(
        "recover", "Recover a supported drive (the first found, or --drive, or --all of them)");
    static Options opts;
    sub->add_option("--codebank", opts.codeBank,
                    "Folder that holds CodeBank (default: $TRENNIC_CODEBANK, the \"codebank\" "
                    "of $XDG_CONFIG_HOME/trennic/settings.json, the current directory)")
        ->type_name("DIR");
    sub->add_flag("--wait", opts.wait, "Wait for Enter at the completion notice");
    sub->add_flag("--yes", opts.yes, "Do not ask before erasing the drive");
    auto* drive =
        sub->add_option("--drive", opts.drive, "Recover this drive (E, E: or \\\\.\\E:) instead")
            ->type_name("DRIVE");
    auto* all = sub->add_flag("--all", opts.all,
                              "Recover every supported drive at once, one process per drive");
    auto* ports =
        sub->add_option("--ports", opts.ports, "With --all: only the drives at these hub positions")
            ->type_name("0-7,9")
            ->needs(all);
    // The worker's tie to its recover --all parent: it stops when the parent ends.
    sub->add_option("--parent-pid", opts.parentPid)->group("")->excludes(all);
    drive->excludes(all);
    // The braces give the value used when the flag stands alone: --verify means quick,
    // --verify=full means full. Other words get through the parser and are refused in RunCommand.
    sub->add_flag("--verify{quick}", opts.verify,
                  "Once the drive is whole, check it: quick finds its real size (counterfeit "
                  "drives) and keeps the new file system; full also writes and reads back "
                  "every sector, then formats the drive again")
        ->type_name("quick|full")
        ->excludes(all);
    sub->add_option("--journal", opts.journal,
                    "Finish a broken drive from this journal (default: the drive's own)")
        ->type_name("FILE");
    // ports is captured by value: the local pointer is gone when the runner is called, while the
    // option it points to belongs to the subcommand.
    Registry::SetRunner(sub, [&g, ports] {
#ifdef _WIN32
        if (opts.all) {
            std::fprintf(stderr,
                         "trennic: recover: --all is not available in the Windows build yet; "
                         "recover each drive with --drive\n");
            return 2;
        }
#else
        if (opts.all) {
            AllOptions every;
            every.codeBank = opts.codeBank;
            // count tells a given --ports from an absent one, which leaves the default of
            // AllOptions in place.
            if (ports->count() > 0) every.ports = opts.ports;
            every.yes = opts.yes;
            return RecoverAllDrives(g, every);
        }
#endif
        return RunCommand(g, opts);
    });
}};

}  // namespace
}  // namespace trennic::cli
