// trennic sim plug | unplug | hub: the virtual host's USB tree, changed
// between calls the way hands change a hub tower.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "sim/usb_tree.h"

namespace trennic::cli {
namespace {

// The three subcommands bind their arguments to one instance, so hub and port mean the place a
// drive goes into for plug, but the parent for hub. The defaults are what a runner sees when an
// option is left out: an empty hub and port 0 stand for no parent.
struct Options {
    std::string hostDir;
    std::string letter;
    std::string hub;
    uint32_t port = 0;
    std::string name;
    uint32_t ports = 4;
};

// Exit status 1 means the simulator refused the change; the runners return 2 for text that names
// no drive letter.
int Refused(const char* what, const sim::SimError& error) {
    std::fprintf(stderr, "trennic: sim %s: %s\n", what, error.Describe().c_str());
    return 1;
}

}  // namespace

void AddSimUsbCommands(CLI::App* sim) {
    // Parsing and the runners come after this function has returned, so the storage the options
    // are bound to has to be static. That is also why the lambdas use it without a capture.
    static Options opt;

    auto* plug = sim->add_subcommand("plug", "Plug a virtual drive into a port of a hub");
    plug->add_option("HOSTDIR", opt.hostDir, "Folder of the host")->required();
    plug->add_option("LETTER", opt.letter, "Letter of the drive (E, E: or \\\\.\\E:)")->required();
    plug->add_option("--hub", opt.hub, "Name of the hub")->required();
    plug->add_option("--port", opt.port, "Port of the hub, from 1")->required();
    Registry::SetRunner(plug, [] {
        const char letter = NamedDriveLetter("sim plug", opt.letter);
        // NamedDriveLetter has already put its message on stderr, so only the status is left to
        // give.
        if (letter == 0) return 2;
        auto done = sim::PlugDrive(opt.hostDir, letter, opt.hub, opt.port);
        if (!done) return Refused("plug", *done.error);
        std::printf("plugged %c: into port %u of hub %s\n", letter, opt.port, opt.hub.c_str());
        return 0;
    });

    auto* unplug = sim->add_subcommand("unplug", "Take a virtual drive off its hub port");
    unplug->add_option("HOSTDIR", opt.hostDir, "Folder of the host")->required();
    unplug->add_option("LETTER", opt.letter, "Letter of the drive")->required();
    Registry::SetRunner(unplug, [] {
        const char letter = NamedDriveLetter("sim unplug", opt.letter);
        if (letter == 0) return 2;
        auto done = sim::UnplugDrive(opt.hostDir, letter);
        if (!done) return Refused("unplug", *done.error);
        std::printf("unplugged %c:\n", letter);
        return 0;
    });

    auto* hub = sim->add_subcommand(
        "hub", "Add a hub: below a port of another hub, or as the root hub of a new controller");
    hub->add_option("HOSTDIR", opt.hostDir, "Folder of the host")->required();
    hub->add_option("NAME", opt.name, "Name of the new hub")->required();
    // Zero ports passes the check. The default of 4 is captured for the help text from the value
    // opt holds at this point.
    hub->add_option("--ports", opt.ports, "Its number of ports")
        ->capture_default_str()
        ->check(CLI::Range(0u, sim::kMaxHubPorts));
    auto* parent = hub->add_option("--hub", opt.hub, "The hub it is plugged into");
    hub->add_option("--port", opt.port, "The port of that hub, from 1")->needs(parent);
    // Each option needs the other, so --hub alone or --port alone fails in the parser and the
    // runner sees both or neither. This half is tied last because --port has to exist before
    // get_option can find it.
    parent->needs(hub->get_option("--port"));
    Registry::SetRunner(hub, [] {
        sim::UsbHubSpec newHub;
        newHub.name = opt.name;
        newHub.ports = opt.ports;
        // Without --hub this stays empty and the port stays 0, which asks for a root hub; the
        // message below tells the two cases apart by the same empty name.
        newHub.parent = opt.hub;
        newHub.port = opt.port;
        auto done = sim::AddHub(opt.hostDir, newHub);
        if (!done) return Refused("hub", *done.error);
        if (opt.hub.empty()) {
            std::printf("added root hub %s with %u ports\n", opt.name.c_str(), opt.ports);
        } else {
            std::printf("added hub %s with %u ports on port %u of hub %s\n", opt.name.c_str(),
                        opt.ports, opt.port, opt.hub.c_str());
        }
        return 0;
    });
}

}  // namespace trennic::cli
