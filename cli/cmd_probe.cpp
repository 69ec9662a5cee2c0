// trennic probe [DRIVE]: the drive's real usable size in seconds, without a
// full pass; the sectors it writes are given their data back.
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/check_common.h"
#include "cli/command.h"
#include "cli/run_history.h"
#include "frontend/check_text.h"
#include "frontend/interrupt.h"
#include "frontend/probe.h"
#include "frontend/probe_undo.h"

namespace trennic::cli {
namespace {

// Probes one drive or, with --restore, puts back the sectors that an unfinished probe left
// overwritten. RunProbe holds the drive first, and both ways work on that held drive. A probe
// needs its undo file in place before the first write and refuses to start while an older file
// exists at the same path. Restore clears that state: it checks the file against the drive, writes
// the sectors back and removes the file once none has failed. The exit status of either way passes
// through the run log.
struct Options {
    std::string drive;
    std::string restore;  // --restore FILE
};

// An empty string stands for failure, and RunProbe then stops before anything is written.
std::string UndoFolder() {
    char dir[1024] = {};
    return Trennic_GetJournalDir(dir, sizeof dir) == TN_OK ? dir : "";
}

// Gives a cut-short probe's sectors back from its undo file.
int Restore(const Globals& g, const std::string& file, mendal::CheckDrive& drive,
            const std::string& path) {
    mendal::UndoContents contents;
    std::string why;
    if (!mendal::ReadUndoFile(file, contents, why)) {
        std::fprintf(stderr, "trennic: probe: %s\n", why.c_str());
        return 1;
    }
    // A device path can name another drive after replugging, so the sector count must agree as
    // well. A file made for 1000 sectors is refused on a drive of 2000 at the same path, before
    // any write.
    if (contents.header.devicePath != path || contents.header.claimedSectors != drive.Sectors()) {
        std::fprintf(stderr,
                     "trennic: probe: %s is for %s of %llu sectors, not %s of %u: nothing was "
                     "written\n",
                     file.c_str(), contents.header.devicePath.c_str(),
                     static_cast<unsigned long long>(contents.header.claimedSectors), path.c_str(),
                     drive.Sectors());
        return 1;
    }
    // What the file could not vouch for is said before anything is written.
    if (!contents.checksums) {
        std::fprintf(stderr,
                     "trennic: probe: %s has no checksums (an earlier version's file): its %zu "
                     "entries could not be checked\n",
                     file.c_str(), contents.sectors.size());
    }
    if (contents.leftOutBytes > 0) {
        std::fprintf(stderr,
                     "trennic: probe: the last %llu bytes of %s (%llu entries never sealed) were "
                     "left out: the probe stopped before it wrote over them, or the file was cut "
                     "there\n",
                     static_cast<unsigned long long>(contents.leftOutBytes), file.c_str(),
                     static_cast<unsigned long long>(contents.unsealedEntries));
    }
    auto sectors = mendal::KitSectors(drive.Handle(), drive.Sectors());
    // GiveBack returns the sectors it could not write; an empty list is the one result that lets
    // the undo file be removed below.
    const std::vector<uint64_t> failed = mendal::GiveBack(contents, *sectors);
    // Printed ahead of the failure check, so a JSON reader gets the list of failed sectors either
    // way.
    if (g.json) {
        std::printf("%s\n", nlohmann::json{{"device", path},
                                           {"file", file},
                                           {"sectors", contents.sectors.size()},
                                           {"checked", contents.checksums},
                                           {"leftOutBytes", contents.leftOutBytes},
                                           {"unsealedEntries", contents.unsealedEntries},
                                           {"failed", failed}}
                                .dump(2)
                                .c_str());
    }
    // While sectors are still owed, the file may be the last copy of their data, so this return
    // has to come before the removal. The same restore can then be tried again.
    if (!failed.empty()) {
        std::fprintf(stderr, "trennic: probe: %zu sectors could not be written back; %s stays\n",
                     failed.size(), file.c_str());
        return 1;
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing when the sectors are already back.
    std::filesystem::remove(file, ec);
    if (!g.json) {
        std::printf("gave back %zu sectors to %s from %s\n", contents.sectors.size(), path.c_str(),
                    file.c_str());
    }
    return 0;
}

int RunProbe(const Globals& g, const Options& opt, mendal::history::RunLog& log) {
    mendal::InterruptGuard guard;
    std::string path;
    int exitStatus = 0;
    // The drive stays held until this function returns. A null result comes with the exit status
    // to pass on.
    auto drive = HoldDriveForCheck("probe", opt.drive, path, exitStatus);
    if (!drive) return exitStatus;
    // Restoring branches off ahead of the test for an existing undo file, because the file that
    // test finds is the very one to be restored.
    if (!opt.restore.empty()) return Restore(g, opt.restore, *drive, path);

    const std::string folder = UndoFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "trennic: probe: no folder to keep its undo file in\n");
        return 1;
    }
    const std::string undoPath = mendal::UndoFileFor(folder, path);
    std::error_code ec;
    // The name is derived from the folder and the device path, so two probes of one path share one
    // file. Create must not be reached while older data still waits there.
    if (std::filesystem::exists(undoPath, ec)) {
        std::fprintf(
            stderr,
            "trennic: probe: an earlier probe of %s did not give back all it wrote; its "
            "data is kept in %s: give it back with 'trennic probe %s --restore %s' first\n",
            path.c_str(), undoPath.c_str(), opt.drive.empty() ? path.c_str() : opt.drive.c_str(),
            undoPath.c_str());
        return 1;
    }
    std::string why;
    // The path and sector count given here are what Restore later compares with the drive before
    // it writes.
    auto undo = mendal::ProbeUndoFile::Create(undoPath, {path, drive->Sectors()}, why);
    if (!undo) {
        std::fprintf(stderr, "trennic: probe: %s: nothing was written\n", why.c_str());
        return 1;
    }
    // What it is doing is no result: stderr, as every command's progress.
    if (!g.json) {
        std::fprintf(stderr, "probing  %s (%s claimed)\n", path.c_str(),
                     mendal::SizeText(drive->Sectors()).c_str());
    }
    auto sectors = mendal::KitSectors(drive->Handle(), drive->Sectors());
    mendal::ProbeOptions options;
    options.stopRequested = &mendal::InterruptGuard::StopRequested();
    // Only a borrowed pointer: undo must outlive the Probe call.
    options.undo = undo.get();
    const mendal::ProbeResult r = mendal::Probe(*sectors, options);
    log.SetCheck(mendal::history::CheckFigures(&r, nullptr));
    // JSON is printed whatever the status, while the text answer needs TN_OK.
    if (g.json) {
        nlohmann::json j = ProbeJson(r);
        j["device"] = path;
        if (!r.notRestored.empty()) j["undoFile"] = undoPath;
        std::printf("%s\n", j.dump(2).c_str());
    } else if (r.status == TN_OK) {
        for (const std::string& line : mendal::ProbeLines(r)) std::printf("%s\n", line.c_str());
        if (r.interrupted) std::printf("stopped on request: the answer is not complete\n");
    }
    // Pushes the result out before the stderr line below, so the two keep their order on a shared
    // terminal.
    static_cast<void>(std::fflush(stdout));
    if (!r.notRestored.empty()) {
        std::fprintf(stderr, "trennic: probe: what they held is kept in %s\n", undoPath.c_str());
    }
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
    sub->add_option("--restore", opt.restore,
                    "Give back what a probe cut short (a crash, the drive pulled out) had "
                    "overwritten, from the undo file it left")
        ->type_name("FILE");
    sub->footer(
        "What a probe overwrites is kept in an undo file in the journal folder until it is "
        "all given back.\n"
        "Exit status: 0 healthy, 3 counterfeit, 4 stopped on request, 5 another run holds "
        "the drive, 1 any other failure (also when a sector could not be given its data back: "
        "the message names it and the undo file).");
    Registry::SetRunner(sub, [&g] {
        // The log starts before the drive is held, so a refused run passes through it too.
        // Finished hands the status back as the command's own.
        mendal::history::RunLog log("probe", HistoryDrive(opt.drive));
        return log.Finished(RunProbe(g, opt, log));
    });
}};

}  // namespace
}  // namespace trennic::cli
