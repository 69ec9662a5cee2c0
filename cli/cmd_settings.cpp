// Global options for the kit settings a host program sets before it opens
// devices: --mask, --check-vid, --check-pid. They apply before any command.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/number.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

// The type name already says what the option takes, so the validator adds
// nothing to the help text.
CLI::Validator NumberUpTo(unsigned long max) {
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            if (ParseNumber(text, max)) return {};
            return "'" + text + "' is not a number from 0 to " + std::to_string(max);
        },
        std::string());
}

struct Options {
    std::string mask, vid, pid;
};

Registrar reg{[](CLI::App& app, Globals&) {
    static Options opt;
    app.add_option("--mask", opt.mask,
                   "Controller kinds to accept: 0x01 families 0201/0502, 0x02 variant 0801, "
                   "0x04 variant 1109, 0x08 or 0x10 family 2806 (default 0xFF)")
        ->check(NumberUpTo(0xFF))
        ->type_name("MASK");
    app.add_option("--check-vid", opt.vid, "Accept only drives with this USB vendor ID (0: any)")
        ->check(NumberUpTo(0xFFFF))
        ->type_name("VID");
    app.add_option("--check-pid", opt.pid, "Accept only drives with this USB product ID (0: any)")
        ->check(NumberUpTo(0xFFFF))
        ->type_name("PID");
    Registry::AddGlobalHook([] {
        if (!opt.mask.empty()) {
            gSetControllerType(static_cast<unsigned char>(*ParseNumber(opt.mask, 0xFF)));
        }
        if (!opt.vid.empty() || !opt.pid.empty()) {
            unsigned short vid = 0, pid = 0;
            gGetCheckVidPid(&vid, &pid);
            if (!opt.vid.empty()) vid = static_cast<unsigned short>(*ParseNumber(opt.vid, 0xFFFF));
            if (!opt.pid.empty()) pid = static_cast<unsigned short>(*ParseNumber(opt.pid, 0xFFFF));
            gSetCheckVidPid(vid, pid);
        }
    });
}};

}  // namespace
}  // namespace trennic::cli
