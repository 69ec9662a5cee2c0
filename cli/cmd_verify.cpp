// trennic verify [DRIVE]: writes the drive, reads it all back and lists the
// sectors that failed or came back wrong. Everything on the drive is lost.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/check_common.h"
#include "cli/command.h"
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
};

// The bar and figures on stderr while it is a terminal; JSON events on
// stdout with --json, as `recover` has them.
class Display final : public mendal::VerifyObserver {
  public:
    explicit Display(bool json) : json_(json), tty_(!json && isatty(STDERR_FILENO)) {}
    ~Display() override { EndLine(); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    void Progress(const mendal::VerifyProgress& p) override {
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

// Everything on the drive goes: a person says so, or --yes does.
bool Confirmed(const std::string& path, uint64_t sectors, bool quick) {
    std::fprintf(stderr,
                 "This writes over %s of %s (%s): everything on the drive is lost.\n"
                 "Type yes to go on: ",
                 quick ? "samples" : "every sector", path.c_str(),
                 mendal::SizeText(sectors).c_str());
    static_cast<void>(std::fflush(stderr));
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::fprintf(stderr, "\n");
        return false;
    }
    return answer == "yes" || answer == "y";
}

int RunVerify(const Globals& g, const Options& opt, mendal::history::RunLog& log) {
    const int pattern = mendal::PatternByName(opt.pattern);
    if (pattern < 0) {
        std::fprintf(stderr, "trennic: verify: '%s' is no pattern (one of %s)\n",
                     opt.pattern.c_str(), mendal::PatternNames().c_str());
        return 2;
    }
    if (!opt.yes && (g.json || !isatty(STDIN_FILENO))) {
        std::fprintf(stderr,
                     "trennic: verify: it erases the drive; without a terminal to ask on, "
                     "give --yes\n");
        return 2;
    }
    mendal::InterruptGuard guard;
    std::string path;
    int exitStatus = 0;
    auto drive = HoldDriveForCheck("verify", opt.drive, path, exitStatus);
    if (!drive) return exitStatus;
    if (!opt.yes && !Confirmed(path, drive->Sectors(), opt.quick)) {
        std::fprintf(stderr, "trennic: verify: nothing was written\n");
        return 1;
    }
    auto sectors = mendal::KitSectors(drive->Handle(), drive->Sectors());
    mendal::VerifyOptions options;
    options.mode = opt.quick ? mendal::VerifyMode::Quick : mendal::VerifyMode::Full;
    options.pattern = pattern;
    options.stopRequested = &mendal::InterruptGuard::StopRequested();
    Display display(g.json);
    const mendal::VerifyResult r = mendal::Verify(*sectors, options, &display);
    display.EndLine();
    log.SetCheck(mendal::history::CheckFigures(nullptr, &r));
    if (g.json) {
        nlohmann::json result = VerifyJson(r, pattern);
        result["event"] = "result";
        result["ok"] = r.status == TN_OK && !r.interrupted && r.badSectors == 0;
        result["device"] = path;
        Display::Emit(result);
    } else {
        std::printf("verified %s\n", path.c_str());
        for (const std::string& line : mendal::VerifyLines(r, pattern)) {
            std::printf("%s\n", line.c_str());
        }
        if (r.truncated) std::printf("(only the first %zu ranges are listed)\n", r.bad.size());
        if (r.interrupted) std::printf("stopped on request: the drive was not all verified\n");
        static_cast<void>(std::fflush(stdout));
    }
    return VerifyExitStatus("verify", r);
}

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
    auto* full = sub->add_flag("--full", opt.full, "Every sector (the default)");
    quick->excludes(full);
    sub->add_option("--pattern", opt.pattern,
                    "What to write: " + mendal::PatternNames() +
                        " (tagged, the default, also finds sectors that land in the wrong place)")
        ->capture_default_str();
    sub->add_flag("--yes", opt.yes, "Do not ask before erasing the drive");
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
