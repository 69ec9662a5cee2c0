// trennic verify [DRIVE]: writes the drive, reads it all back and lists the
// sectors that failed or came back wrong. Everything on the drive is lost.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/check_common.h"
#include "cli/command.h"
#include "cli/confirm.h"
#include "cli/format_drive.h"
#include "cli/run_history.h"
#include "frontend/check_text.h"
#include "frontend/interrupt.h"
#include "frontend/verify.h"

namespace trennic::cli {
namespace {

struct Options {
    std::string drive;
    bool quick = false;
    bool full = false;
    std::string pattern = "tagged";
    bool yes = false;
    bool format = false;  // --format: a fresh file system once verified
};

// The bar and figures on stderr while it is a terminal; JSON events on
// stdout with --json, as `recover` has them.
class Display final : public mendal::VerifyObserver {
  public:
    // tty_ is settled once here: with JSON it is false whatever stderr is, so the bar and the
    // event stream never run together.
    explicit Display(bool json) : json_(json), tty_(!json && isatty(STDERR_FILENO)) {}
    ~Display() override { EndLine(); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Both outputs are thinned here. A turn is a new whole percent or a change between writing and
    // reading, and only a turn gives a JSON event; the bar is also redrawn once more than 250 ms
    // have passed, so its times keep moving while the percentage stands still. lastPercent_ starts
    // at -1, which makes the first call a turn.
    void Progress(const mendal::VerifyProgress& p) override {
        // A total of zero counts as finished, which also avoids dividing by zero. The division
        // rounds down: 999 of 1000 gives 99, so 100 appears only once everything is done.
        const int percent = p.total == 0 ? 100 : static_cast<int>(p.done * 100 / p.total);
        const auto now = std::chrono::steady_clock::now();
        const bool turn = percent != lastPercent_ || p.reading != lastReading_;
        if (json_) {
            if (turn) Event(p, percent);
        } else if (tty_ && (turn || now - lastDrawn_ > std::chrono::milliseconds(250))) {
            Draw(p, percent);
            lastDrawn_ = now;
        }
        lastPercent_ = percent;
        lastReading_ = p.reading;
    }
    void Bad(const mendal::BadRange& range) override {
        if (!json_) return;
        nlohmann::json e = BadRangeJson(range);
        e["event"] = "bad";
        Emit(e);
    }
    // Ends the bar's line only if one was drawn since the last call, so the explicit call in
    // RunVerify and the one in the destructor give a single newline between them.
    void EndLine() {
        if (drawn_) std::fprintf(stderr, "\n");
        drawn_ = false;
    }
    static void Emit(const nlohmann::json& event) {
        std::printf("%s\n", event.dump().c_str());
        static_cast<void>(std::fflush(stdout));
    }

  private:
    void Event(const mendal::VerifyProgress& p, int percent) {
        Emit({{"event", "progress"},
              {"phase", p.reading ? "read" : "write"},
              {"value", percent},
              {"done", p.done},
              {"total", p.total},
              {"writeBytesPerSecond", p.writeBytesPerSecond},
              {"readBytesPerSecond", p.readBytesPerSecond},
              {"elapsed", p.elapsedSeconds},
              {"remaining", p.remainingSeconds}});
    }
    void Draw(const mendal::VerifyProgress& p, int percent) {
        constexpr int kWidth = 30;
        // Rounded down as well: 50 percent fills 15 of the 30 cells and 99 fills 29. The padding
        // below relies on percent staying within 0 to 100.
        const int filled = percent * kWidth / 100;
        const std::string read =
            p.reading ? mendal::SpeedText(p.readBytesPerSecond) : std::string("-");
        std::fprintf(stderr, "\r\033[K%s [%s%s] %3d%%  write %s  read %s  %s elapsed  %s left",
                     p.reading ? "reading" : "writing", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(), percent,
                     mendal::SpeedText(p.writeBytesPerSecond).c_str(), read.c_str(),
                     mendal::DurationText(p.elapsedSeconds).c_str(),
                     mendal::DurationText(p.remainingSeconds).c_str());
        drawn_ = true;
    }

    bool json_;
    bool tty_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    bool lastReading_ = false;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

// "tagged|5a-a5|...": the help shows the choices, the completion offers them.
std::string PatternChoices() {
    std::string names = mendal::PatternNames();
    // `at` stays on the bar just put in and the next search goes on from there: "a, b, c" becomes
    // "a|b, c", then "a|b|c".
    for (size_t at = 0; (at = names.find(", ", at)) != std::string::npos;) {
        names.replace(at, 2, "|");
    }
    return names;
}

// Everything that can refuse the run comes before Verify is called: the pattern name, the hold on
// the drive, then the question. After the check the drive is let go, the figures go to the log,
// and the report and any format follow.
int RunVerify(const Globals& g, const Options& opt, mendal::history::RunLog& log) {
    const int pattern = mendal::PatternByName(opt.pattern);
    if (pattern < 0) {
        std::fprintf(stderr, "trennic: verify: '%s' is no pattern (one of %s)\n",
                     opt.pattern.c_str(), mendal::PatternNames().c_str());
        return 2;
    }
    mendal::InterruptGuard guard;
    std::string path;
    int exitStatus = 0;
    auto drive = HoldDriveForCheck("verify", opt.drive, path, exitStatus);
    if (!drive) return exitStatus;
    if (const int refused = ConfirmErase("verify", path, opt.yes,
                                         std::string(opt.quick ? "samples" : "every sector") +
                                             " written over, everything on the drive lost",
                                         drive->Sectors());
        refused != 0) {
        return refused;
    }
    auto sectors = mendal::KitSectors(drive->Handle(), drive->Sectors());
    mendal::VerifyOptions options;
    options.mode = opt.quick ? mendal::VerifyMode::Quick : mendal::VerifyMode::Full;
    options.pattern = pattern;
    options.stopRequested = &mendal::InterruptGuard::StopRequested();
    Display display(g.json);
    const mendal::VerifyResult r = mendal::Verify(*sectors, options, &display);
    display.EndLine();
    // Built on the drive's handle, so it has to go before the drive does.
    sectors.reset();
    drive.reset();  // the format below takes the drive itself
    // A check stopped halfway is not followed by more writes.
    const bool format = opt.format && !r.interrupted && r.status == TN_OK;
    // Counts as failed until a format succeeds, so a skipped format and a failed one both report
    // that there is no file system. Bad sectors alone do not keep the format from running.
    int formatStatus = kExitFailure;
    log.SetCheck(mendal::history::CheckFigures(nullptr, &r));
    if (g.json) {
        // The format runs ahead of the result event because the event's fileSystem field tells how
        // it went; the text branch prints and flushes its report first and formats last.
        if (format) formatStatus = FormatDrive(path, g, false);
        nlohmann::json result = VerifyJson(r, pattern);
        result["event"] = "result";
        result["ok"] = r.status == TN_OK && !r.interrupted && r.badSectors == 0;
        result["device"] = path;
        result["fileSystem"] = format && formatStatus == 0;
        Display::Emit(result);
    } else {
        std::printf("verified %s\n", path.c_str());
        for (const std::string& line : mendal::VerifyLines(r, pattern)) {
            std::printf("%s\n", line.c_str());
        }
        if (r.truncated) std::printf("(only the first %zu ranges are listed)\n", r.bad.size());
        if (r.interrupted) std::printf("stopped on request: the drive was not all verified\n");
        static_cast<void>(std::fflush(stdout));
        if (format) formatStatus = FormatDrive(path, g, true);
    }
    if (!g.json && formatStatus != 0) {
        std::printf("the drive holds no file system now: trennic format %c\n",
                    ParseDriveLetter(path));
        static_cast<void>(std::fflush(stdout));
    }
    const int status = VerifyExitStatus("verify", r);
    // The check's own status wins, so a successful format does not hide a failed check.
    // formatStatus counts only when the check gave 0 and a format was due; without --format it
    // still holds its initial failure value, which must not be returned.
    return status != 0 || !format ? status : formatStatus;
}

// The options are static because the parser keeps references to their fields and the runner reads
// them after this setup has returned. The outer lambda captures nothing, which lets it convert to
// Registrar's plain function pointer.
Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* sub = app.add_subcommand(
        "verify",
        "Write the drive, read it back and list its bad sectors, with speeds and times. "
        "Destructive: everything on the drive is lost.");
    sub->add_option("DRIVE", opt.drive,
                    "Drive letter (E, E: or \\\\.\\E:); default: the first supported drive");
    auto* quick = sub->add_flag("--quick", opt.quick,
                                "Evenly spread samples (256 of them, and the drive's end) "
                                "instead of every sector");
    // RunVerify looks at `quick` alone, so this flag only spells out the default; giving it
    // together with --quick is a usage error.
    auto* full = sub->add_flag("--full", opt.full, "Every sector (the default)");
    quick->excludes(full);
    sub->add_option("--pattern", opt.pattern,
                    "What to write: " + mendal::PatternNames() +
                        " (tagged, the default, also finds sectors that land in the wrong place)")
        ->capture_default_str()
        ->type_name(PatternChoices());
    sub->add_flag("--yes", opt.yes, "Do not ask before erasing the drive");
    sub->add_flag("--format", opt.format,
                  "Once verified, put a fresh FAT file system on the drive, as `format` does");
    sub->footer(
        "Exit status: 0 no bad sectors, 3 bad sectors found, 4 stopped on request, 5 another "
        "run holds the drive, 2 refused (a wrong option, or no --yes without a terminal), 1 any "
        "other failure. A mounted or write-protected drive is refused.");
    Registry::SetRunner(sub, [&g] {
        mendal::history::RunLog log("verify", HistoryDrive(opt.drive));
        return log.Finished(RunVerify(g, opt, log));
    });
}};

}  // namespace
}  // namespace trennic::cli
