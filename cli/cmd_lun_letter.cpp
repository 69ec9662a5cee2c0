// trennic lun-letter DRIVE LUN: the drive letter that shows one LUN of the
// controller behind DRIVE.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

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
        const char letter = ParseDriveLetter(opt.drive);
        if (letter == 0) {
            std::fprintf(stderr, "trennic: lun-letter: '%s' names no drive letter\n",
                         opt.drive.c_str());
            return 2;
        }
        const std::string path = DevicePath(letter);
        TN_HANDLE h = Trennic_OpenUSBDevice(path.c_str(), TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
        if (h == TN_INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "trennic: lun-letter: no supported drive at %s\n", path.c_str());
            return 1;
        }
        char found = 0;
        const uint32_t status = Trennic_GetLUNDriveLetter(h, opt.lun, &found);
        Trennic_CloseUSBDevice(h);
        if (status != 0) return ReportFailure("lun-letter", status);
        if (g.json) {
            nlohmann::json out = {{"device", path},
                                  {"lun", opt.lun},
                                  {"letter", std::string(1, found)},
                                  {"path", DevicePath(found)}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("LUN %u of %s: %s\n", opt.lun, path.c_str(), DevicePath(found).c_str());
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
