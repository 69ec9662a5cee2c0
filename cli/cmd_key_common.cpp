#include "cli/cmd_key_common.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/drive_hold.h"

namespace trennic::cli {

CLI::App* KeyCommand(CLI::App& app) {
    // Whichever key command registers second finds the parent here; the loop returns the first
    // match and falls through if there is none.
    for (CLI::App* sub : app.get_subcommands([](CLI::App* a) { return a->get_name() == "key"; })) {
        return sub;
    }
    auto* key =
        app.add_subcommand("key", "Partitioned keys: layout, password, private area, protection");
    key->require_subcommand(1);
    return key;
}

int WithKeyDrive(const std::string& command, const std::string& drive,
                 const std::function<int(const QueryDrive&)>& work) {
    const QueryDrive d = OpenQueryDrive(command, drive);
    // A failed open returns before work runs, and there is no handle to close.
    if (d.exitStatus != 0) return d.exitStatus;
    const int status = work(d);
    Trennic_CloseUSBDevice(d.handle);
    return status;
}

int WithHeldKeyDrive(const std::string& command, const std::string& drive,
                     const std::function<int(const QueryDrive&)>& work) {
    const char letter = NamedDriveLetter(command, drive);
    if (letter == 0) return 2;
    const DriveHold hold(command, DevicePath(letter));
    if (!hold.Held()) return hold.ExitStatus();
    return WithKeyDrive(command, drive, work);
}

int ReportKeyFailure(const std::string& what, uint32_t status) {
    if (status == TN_ERR_KEY_SETTINGS_READ) {
        std::fprintf(stderr, "trennic: %s: status %u (reading the settings sector failed)\n",
                     what.c_str(), status);
        return 1;
    }
    return ReportFailure(what, status);
}

int PrintDone(const Globals& g, const QueryDrive& d, const std::string& what) {
    if (g.json) {
        std::printf("%s\n", nlohmann::json{{"device", d.path}, {"state", what}}.dump(2).c_str());
    } else {
        std::printf("%s  %s\n", d.path.c_str(), what.c_str());
    }
    return 0;
}

}  // namespace trennic::cli
