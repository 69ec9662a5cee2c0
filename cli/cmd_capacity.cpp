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
    // Static because the parser fills it and the runner reads it after this lambda has returned; a
    // plain local would be gone by then.
    static Options opt;
    auto* sub =
        app.add_subcommand("capacity", "Show the memory capacity of the controller behind DRIVE");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)")->required();
    Registry::SetRunner(sub, [&g] {
        const QueryDrive drive = OpenQueryDrive("capacity", opt.drive);
        if (drive.exitStatus != 0) return drive.exitStatus;
        const uint32_t sectors = Trennic_GetMemoryCapacity(drive.handle);
        // Closed before the answer is looked at, so the failure path and the report path both
        // release the handle.
        Trennic_CloseUSBDevice(drive.handle);
        // Zero is taken as no answer, never as a capacity.
        if (sectors == 0) {
            std::fprintf(stderr, "trennic: capacity: %s did not report its capacity\n",
                         drive.path.c_str());
            return 1;
        }
        // Widened before multiplying: in 32 bits the product would wrap to 0 at 8388608 sectors,
        // which is 4 GiB.
        const unsigned long long bytes = static_cast<unsigned long long>(sectors) * 512;
        if (g.json) {
            nlohmann::json out = {{"device", drive.path}, {"sectors", sectors}, {"bytes", bytes}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("%s  %u sectors (%.1f MiB)\n", drive.path.c_str(), sectors,
                        static_cast<double>(bytes) / (1024.0 * 1024.0));
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
