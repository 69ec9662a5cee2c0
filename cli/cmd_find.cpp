// trennic find: the drive the recovery would work on.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

Registrar reg{[](CLI::App& app, Globals& g) {
    auto* sub = app.add_subcommand(
        "find", "Find the first supported drive (letters D to Z) the way the recovery does");
    // g is captured by reference, so the json setting is the one in force after parsing.
    Registry::SetRunner(sub, [&g] {
        _SDeviceInfo_4RecoveryAndUdate info{};
        const uint32_t status = Trennic_GetDrvName(&info);
        if (status != TN_OK) return ReportFailure("find", status);
        char chip[16];
        // The text is 0x, eight digits and a terminator, 11 bytes of the 16.
        std::snprintf(chip, sizeof chip, "0x%08X", info.dwChipVer);
        // strnlen keeps the read inside the field if the name fills it.
        const std::string device(info.szDrvName, strnlen(info.szDrvName, sizeof info.szDrvName));
        // Copied out because the JSON builder takes its values by reference, which a member of
        // this packed record may not allow.
        const unsigned index = info.bUBlkIndex;
        if (g.json) {
            nlohmann::json out = {{"device", device}, {"chipId", chip}, {"uBlockIndex", index}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("device:        %s\n", device.c_str());
            std::printf("chip ID:       %s\n", chip);
            std::printf("U-block index: %u\n", index);
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
