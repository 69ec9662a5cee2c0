// trennic capacity DRIVE: the controller's memory capacity in sectors.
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
        app.add_subcommand("capacity", "Show the memory capacity of the controller behind DRIVE");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)")->required();
    Registry::SetRunner(sub, [&g] {
        const char letter = ParseDriveLetter(opt.drive);
        if (letter == 0) {
            std::fprintf(stderr, "trennic: capacity: '%s' names no drive letter\n",
                         opt.drive.c_str());
            return 2;
        }
        const std::string path = DevicePath(letter);
        TN_HANDLE h = Trennic_OpenUSBDevice(path.c_str(), TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
        if (h == TN_INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "trennic: capacity: no supported drive at %s\n", path.c_str());
            return 1;
        }
        const uint32_t sectors = Trennic_GetMemoryCapacity(h);
        Trennic_CloseUSBDevice(h);
        if (sectors == 0) {
            std::fprintf(stderr, "trennic: capacity: %s did not report its capacity\n",
                         path.c_str());
            return 1;
        }
        const unsigned long long bytes = static_cast<unsigned long long>(sectors) * 512;
        if (g.json) {
            nlohmann::json out = {{"device", path}, {"sectors", sectors}, {"bytes", bytes}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("%s  %u sectors (%.1f MiB)\n", path.c_str(), sectors,
                        static_cast<double>(bytes) / (1024.0 * 1024.0));
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
