// The virtual host's USB tree: hubs and what is plugged into their ports,
// kept in the "usb" section of host.json.
//
//   "usb": {
//     "hubs": [
//       {"name": "root", "ports": 2},                          // a root hub
//       {"name": "tower", "ports": 4, "hub": "root", "port": 1}
//     ],
//     "devices": [
//       {"hub": "tower", "port": 2, "drive": "drive-E"},
//       {"hub": "tower", "port": 3}                            // no storage
//     ]
//   }
//
// A hub without "hub" is the root hub of a host controller of its own, in
// list order. A hub names its parent before it is listed itself.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb_tree.h"
#include "sim/sim.h"

namespace trennic::sim {

inline constexpr uint32_t kMaxHubPorts = 255;  // what a hub descriptor can count

struct UsbHubSpec {
    std::string name;
    uint32_t ports = 4;
    std::string parent;           // empty: a root hub
    uint32_t port = 0;            // its port on the parent, from 1
    bool answers = true;          // false: the hub does not open (reports no ports)
    bool controllerOpens = true;  // root hubs: false when the controller does not open
};

struct UsbDeviceSpec {
    std::string hub;
    uint32_t port = 0;
    std::string drive;               // drive folder; empty: a device without storage
    bool serialString = true;        // the device descriptor names a serial string
    std::vector<uint32_t> notReady;  // LUNs whose unit is not started
    bool opens = true;               // false: its device paths do not open
};

struct UsbSpec {
    std::vector<UsbHubSpec> hubs;
    std::vector<UsbDeviceSpec> devices;
};

// Checks a "usb" section: known keys, unique hub names, parents listed
// first, ports in range and taken once.
SimResult<UsbSpec> ParseUsbSpec(const nlohmann::json& j, const std::string& file,
                                const std::string& field);
nlohmann::json UsbSpecToJson(const UsbSpec& spec);

// What the tree needs of a plugged drive; null while it is away (rebooting)
// or when no such drive exists.
struct PluggedDrive {
    std::vector<LetterType> lunTypes;
    std::vector<std::string> lunPaths;  // native paths the simulated host opens
};
using DriveLookup = std::function<std::optional<PluggedDrive>(const std::string& driveName)>;

platform::UsbTreeSnapshot BuildUsbTree(const UsbSpec& spec, const DriveLookup& lookup);

// Where a drive folder is plugged, as a Linux port chain: "1-2.3" is port 3
// of the hub on port 2 of the first root hub (root hubs count from 1 in
// list order). Empty when the drive is on no port.
std::string PortPathOf(const UsbSpec& spec, const std::string& driveName);

// Management (`trennic sim plug | unplug | hub`): edits host.json in place.
SimResult<Done> PlugDrive(const std::string& hostDir, char letter, const std::string& hub,
                          uint32_t port);
SimResult<Done> UnplugDrive(const std::string& hostDir, char letter);
SimResult<Done> AddHub(const std::string& hostDir, const UsbHubSpec& hub);

}  // namespace trennic::sim
