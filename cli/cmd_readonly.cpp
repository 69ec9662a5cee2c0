// trennic readonly DRIVE: whether the medium behind DRIVE is write-protected.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

struct Options {
    std::string drive;
};

Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* sub =
        app.add_subcommand("readonly", "Show whether the medium behind DRIVE is write-protected");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)")->required();
    Registry::SetRunner(sub, [&g] {
        const char letter = ParseDriveLetter(opt.drive);
        if (letter == 0) {
            std::fprintf(stderr, "trennic: readonly: '%s' names no drive letter\n",
                         opt.drive.c_str());
            return 2;
        }
        const std::string path = DevicePath(letter);
        TN_HANDLE h = Trennic_OpenUSBDevice(path.c_str(), TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
        if (h == TN_INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "trennic: readonly: no supported drive at %s\n", path.c_str());
            return 1;
        }
        int readOnly = 0;
        const uint32_t status = Trennic_GetReadOnly(h, &readOnly);
        Trennic_CloseUSBDevice(h);
        if (status != 0) return ReportFailure("readonly", status);
        if (g.json) {
            nlohmann::json out = {{"device", path}, {"readOnly", readOnly != 0}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("%s  %s\n", path.c_str(), readOnly ? "write-protected" : "writable");
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
