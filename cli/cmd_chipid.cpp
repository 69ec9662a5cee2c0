// trennic chipid DRIVE: what the controller behind a letter answers to the
// chip-ID command. The LLF parameter read asks for the chip ID before
// anything else and hands it out even when it goes no further; it reads
// only, and stops at once on a chip the recovery does not handle.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

const char* FamilyName(uint32_t chipId) {
    switch (TN_CHIP_FAMILY(chipId)) {
        case TN_FAMILY_2806:
            return "2806";
        case TN_FAMILY_1603:
            return "1603";
        case TN_FAMILY_0201:
            return "0201";
        case TN_FAMILY_0502:
            return "0502";
        default:
            return nullptr;
    }
}

struct Options {
    std::string drive;
};

Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* sub = app.add_subcommand("chipid", "Ask the controller behind DRIVE for its chip ID");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)")->required();
    Registry::SetRunner(sub, [&g] {
        const char letter = NamedDriveLetter("chipid", opt.drive);
        if (letter == 0) return 2;
        const std::string path = DevicePath(letter);
        TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, path.c_str());
        if (h == TN_INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "trennic: chipid: cannot open %s\n", path.c_str());
            return 1;
        }
        _SDeviceInfo_LLF_Param param;
        std::memset(&param, 0, sizeof param);
        uint32_t chipId = 0;
        const uint32_t status = Trennic_GetLLFParam(h, &param, &chipId);
        TN_CloseUSBDevice(h);
        if (chipId == 0) {
            std::fprintf(stderr, "trennic: chipid: %s did not answer the chip-ID command\n",
                         path.c_str());
            return 1;
        }
        char chip[16];
        std::snprintf(chip, sizeof chip, "0x%08X", chipId);
        const char* family = FamilyName(chipId);
        const bool recoveryFamily = status != TN_ERR_CHIP_UNSUPPORTED;
        if (g.json) {
            nlohmann::json out = {{"device", path},
                                  {"chipId", chip},
                                  {"family", family != nullptr ? family : "unknown"},
                                  {"recoveryFamily", recoveryFamily}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("device:   %s\n", path.c_str());
            std::printf("chip ID:  %s\n", chip);
            std::printf("family:   %s%s\n", family != nullptr ? family : "unknown",
                        recoveryFamily ? " (recovery family)" : "");
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
