// trennic probe [DRIVE]: the drive's real usable size in seconds, without a
// full pass; the sectors it writes are given their data back.
#include <cstdio>
#include <string>

#include "app/check_text.h"
#include "app/interrupt.h"
#include "app/probe.h"
#include "cli/check_common.h"
#include "cli/command.h"

namespace trennic::cli {
namespace {

struct Options {
    std::string drive;
};

int RunProbe(const Globals& g, const Options& opt) {
    mendal::InterruptGuard guard;
    std::string path;
    int exitStatus = 0;
    auto drive = HoldDriveForCheck("probe", opt.drive, path, exitStatus);
    if (!drive) return exitStatus;
    if (!g.json) {
        std::printf("probing  %s (%s claimed)\n", path.c_str(),
                    mendal::SizeText(drive->Sectors()).c_str());
        std::fflush(stdout);
    }
    auto sectors = mendal::KitSectors(drive->Handle(), drive->Sectors());
    mendal::ProbeOptions options;
    options.stopRequested = &mendal::InterruptGuard::StopRequested();
    const mendal::ProbeResult r = mendal::Probe(*sectors, options);
    if (g.json) {
        nlohmann::json j = ProbeJson(r);
        j["device"] = path;
        std::printf("%s\n", j.dump(2).c_str());
    } else if (r.status == TN_OK) {
        for (const std::string& line : mendal::ProbeLines(r)) std::printf("%s\n", line.c_str());
        if (r.interrupted) std::printf("stopped on request: the answer is not complete\n");
    }
    std::fflush(stdout);
    return ProbeExitStatus("probe", r);
}

Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* sub = app.add_subcommand(
        "probe",
        "Find how much of its claimed size a drive really holds (counterfeit drives), in "
        "seconds. It writes a few thousand sectors across the drive and gives each its data "
        "back, so what the drive holds stays as it was; the drive must not be mounted.");
    sub->add_option("DRIVE", opt.drive,
                    "Drive letter (E, E: or \\\\.\\E:); default: the first supported drive");
    sub->footer(
        "Exit status: 0 healthy, 3 counterfeit, 4 stopped on request, 5 another run holds "
        "the drive, 1 any other failure (also when a sector could not be given its data back: "
        "the message names it).");
    Registry::SetRunner(sub, [&g] { return RunProbe(g, opt); });
}};

}  // namespace
}  // namespace trennic::cli
