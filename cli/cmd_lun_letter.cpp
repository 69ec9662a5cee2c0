// trennic lun-letter DRIVE LUN: the drive letter that shows one LUN of the
// controller behind DRIVE.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

// Asks the controller behind a drive which drive letter shows a given LUN and prints the answer as
// text or JSON. Parsing fills a static Options, and the runner then opens the drive, makes one
// query, closes the handle and reports.
struct Options {
    std::string drive;
    uint32_t lun = 0;
};

Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* sub = app.add_subcommand("lun-letter", "Show which drive letter shows LUN of DRIVE");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)")->required();
    sub->add_option("LUN", opt.lun, "LUN number of the controller")->required();
    Registry::SetRunner(sub, [&g] {
        const QueryDrive drive = OpenQueryDrive("lun-letter", opt.drive);
        // On this early return the message and exit status come from OpenQueryDrive; no query is
        // made.
        if (drive.exitStatus != 0) return drive.exitStatus;
        char found = 0;
        const uint32_t status = Trennic_GetLUNDriveLetter(drive.handle, opt.lun, &found);
        // Closed before the status is looked at, so the failing path and the good one both release
        // the handle.
        Trennic_CloseUSBDevice(drive.handle);
        if (status != 0) return ReportFailure("lun-letter", status);
        if (g.json) {
            nlohmann::json out = {{"device", drive.path},
                                  {"lun", opt.lun},
                                  {"letter", std::string(1, found)},
                                  {"path", DevicePath(found)}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("LUN %u of %s -> %s\n", opt.lun, drive.path.c_str(),
                        DevicePath(found).c_str());
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
