// trennic readonly DRIVE: whether the medium behind DRIVE is write-protected.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

// Asks whether the medium in a drive is write-protected and prints the answer as text or JSON. The
// runner opens the drive named in the static Options, makes one query and closes the handle before
// it judges the status.
struct Options {
    std::string drive;
};

Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* sub =
        app.add_subcommand("readonly", "Show whether the medium behind DRIVE is write-protected");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)")->required();
    Registry::SetRunner(sub, [&g] {
        const QueryDrive drive = OpenQueryDrive("readonly", opt.drive);
        if (drive.exitStatus != 0) return drive.exitStatus;
        int readOnly = 0;
        const uint32_t status = Trennic_GetReadOnly(drive.handle, &readOnly);
        // Closed here because the failing path returns on the next line.
        Trennic_CloseUSBDevice(drive.handle);
        if (status != 0) return ReportFailure("readonly", status);
        if (g.json) {
            // The comparison turns the kit's int into a JSON true or false; without it the output
            // would hold a number.
            nlohmann::json out = {{"device", drive.path}, {"readOnly", readOnly != 0}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("%s  %s\n", drive.path.c_str(), readOnly ? "write-protected" : "writable");
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
