// The virtual host's USB tree: reading and writing the "usb" section of
// host.json, the tree a host reports from it, and plugging drives in.
#include "sim/usb_tree.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "sim/internal.h"
#include "sim/json_reader.h"

namespace trennic::sim {

using nlohmann::json;

namespace {

using reader::CheckKeys;
using reader::Flag;
using reader::Index;
using reader::List;
using reader::Refusal;
using reader::Text;

uint32_t Number(const json& j, const std::string& field, uint32_t max) {
    return static_cast<uint32_t>(reader::Number(j, field, max));
}

// Where each port's content is, for the "taken once" check.
using Occupancy = std::map<std::pair<std::string, uint32_t>, std::string>;

void TakePort(Occupancy& taken, const std::map<std::string, uint32_t>& hubPorts,
              const std::string& hub, uint32_t port, const std::string& what,
              const std::string& field) {
    const auto it = hubPorts.find(hub);
    if (it == hubPorts.end()) throw Refusal{field + ".hub", "no hub \"" + hub + "\" listed before"};
    if (port < 1 || port > it->second) {
        throw Refusal{field + ".port",
                      "hub \"" + hub + "\" has ports 1 to " + std::to_string(it->second)};
    }
    const auto [slot, fresh] = taken.emplace(std::make_pair(hub, port), what);
    if (!fresh) {
        throw Refusal{field + ".port", "port " + std::to_string(port) + " of hub \"" + hub +
                                           "\" already holds " + slot->second};
    }
}

// What the hubs and devices read so far have taken.
struct Taken {
    std::map<std::string, uint32_t> hubPorts;  // hub name -> its ports
    Occupancy ports;
    std::set<std::string> drives;
};

UsbHubSpec ReadHub(const json& h, const std::string& f, Taken& taken) {
    CheckKeys(h, f, {"name", "ports", "hub", "port", "answers", "controllerOpens"});
    UsbHubSpec hub;
    if (!h.contains("name")) throw Refusal{f + ".name", "missing"};
    hub.name = Text(h["name"], f + ".name");
    if (hub.name.empty()) throw Refusal{f + ".name", "must not be empty"};
    if (taken.hubPorts.count(hub.name)) {
        throw Refusal{f + ".name", "\"" + hub.name + "\" is used twice"};
    }
    if (h.contains("ports")) hub.ports = Number(h["ports"], f + ".ports", kMaxHubPorts);
    if (h.contains("answers")) hub.answers = Flag(h["answers"], f + ".answers");
    if (h.contains("controllerOpens")) {
        hub.controllerOpens = Flag(h["controllerOpens"], f + ".controllerOpens");
    }
    if (h.contains("hub") != h.contains("port")) {
        throw Refusal{f, "\"hub\" and \"port\" go together"};
    }
    if (h.contains("hub")) {
        hub.parent = Text(h["hub"], f + ".hub");
        hub.port = Number(h["port"], f + ".port", kMaxHubPorts);
        TakePort(taken.ports, taken.hubPorts, hub.parent, hub.port, "hub \"" + hub.name + "\"", f);
    }
    taken.hubPorts[hub.name] = hub.ports;
    return hub;
}

UsbDeviceSpec ReadDevice(const json& d, const std::string& f, Taken& taken) {
    CheckKeys(d, f, {"hub", "port", "drive", "serialString", "notReady", "opens"});
    UsbDeviceSpec device;
    if (!d.contains("hub") || !d.contains("port")) throw Refusal{f, "needs hub and port"};
    device.hub = Text(d["hub"], f + ".hub");
    device.port = Number(d["port"], f + ".port", kMaxHubPorts);
    if (d.contains("drive")) {
        device.drive = Text(d["drive"], f + ".drive");
        if (!taken.drives.insert(device.drive).second) {
            throw Refusal{f + ".drive", "\"" + device.drive + "\" is plugged twice"};
        }
    }
    if (d.contains("serialString")) {
        device.serialString = Flag(d["serialString"], f + ".serialString");
    }
    if (d.contains("opens")) device.opens = Flag(d["opens"], f + ".opens");
    if (d.contains("notReady")) {
        const json& luns = List(d["notReady"], f + ".notReady");
        for (size_t k = 0; k < luns.size(); ++k) {
            device.notReady.push_back(Number(luns[k], Index(f + ".notReady", k), 7));
        }
    }
    const std::string what =
        device.drive.empty() ? std::string("a device") : "drive \"" + device.drive + "\"";
    TakePort(taken.ports, taken.hubPorts, device.hub, device.port, what, f);
    return device;
}

UsbSpec ReadUsb(const json& j, const std::string& base) {
    CheckKeys(j, base, {"hubs", "devices"});
    UsbSpec spec;
    Taken taken;
    if (j.contains("hubs")) {
        const json& hubs = List(j["hubs"], base + ".hubs");
        for (size_t i = 0; i < hubs.size(); ++i) {
            spec.hubs.push_back(ReadHub(hubs[i], Index(base + ".hubs", i), taken));
        }
    }
    if (j.contains("devices")) {
        const json& devices = List(j["devices"], base + ".devices");
        for (size_t i = 0; i < devices.size(); ++i) {
            spec.devices.push_back(ReadDevice(devices[i], Index(base + ".devices", i), taken));
        }
    }
    return spec;
}

using HubPtr = std::shared_ptr<platform::UsbHub>;

constexpr const char* kHeldPathSuffix = "?held";

// Makes one storage unit for each LUN path, in LUN order. CD-ROM LUNs keep their kind and the
// other types, removable and fixed alike, become disks. A LUN without a matching type entry also
// counts as a disk.
platform::UsbDevice DeviceFor(const UsbDeviceSpec& spec, const PluggedDrive& drive) {
    platform::UsbDevice device;
    device.hasSerialString = spec.serialString;
    for (uint32_t lun = 0; lun < drive.lunPaths.size(); ++lun) {
        platform::UsbStorageUnit unit;
        unit.kind = lun < drive.lunTypes.size() && drive.lunTypes[lun] == LetterType::CdRom
                        ? platform::UsbUnitKind::CdRom
                        : platform::UsbUnitKind::Disk;
        unit.ready =
            std::find(spec.notReady.begin(), spec.notReady.end(), lun) == spec.notReady.end();
        // A path no drive answers to, as when another program holds the disk.
        unit.interfacePaths.push_back(spec.opens ? drive.lunPaths[lun]
                                                 : drive.lunPaths[lun] + kHeldPathSuffix);
        device.units.push_back(std::move(unit));
    }
    return device;
}

// host.json as text, its "usb" section changed by `edit`, checked and written back.
template <typename F>
SimResult<Done> EditUsbSection(const std::string& hostDir, F&& edit) {
    const std::string path = hostDir + "/" + kHostFile;
    auto fail = [&](const std::string& field, const std::string& message) {
        SimResult<Done> r;
        r.error = SimError{path, field, message};
        return r;
    };
    const auto text = ReadTextFile(path);
    if (!text) return fail("", "cannot read (no virtual host here)");
    json j = json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("", "not valid JSON");
    auto usb = ParseUsbSpec(j.value("usb", json::object()), path, "usb");
    if (!usb) return SimResult<Done>{std::nullopt, usb.error};
    try {
        edit(*usb.value);
    } catch (const Refusal& refused) {
        return fail(refused.field, refused.message);
    }
    j["usb"] = UsbSpecToJson(*usb.value);
    auto checked = ParseHostSpec(j, path);
    if (!checked) return SimResult<Done>{std::nullopt, checked.error};
    if (auto error = WriteFileAtomically(path, j.dump(2) + "\n")) {
        return SimResult<Done>{std::nullopt, error};
    }
    return SimResult<Done>{Done{}, std::nullopt};
}

std::string DriveOnLetter(const std::string& hostDir, char letter) {
    for (const auto& name : ListDrives(hostDir)) {
        auto spec = LoadDriveSpec(hostDir, name);
        if (!spec) continue;
        for (const auto& lun : spec.value->luns) {
            if (lun.letter == letter) return name;
        }
    }
    throw Refusal{"", std::string("no drive on letter ") + letter};
}

}  // namespace

SimResult<UsbSpec> ParseUsbSpec(const json& j, const std::string& file, const std::string& field) {
    try {
        return SimResult<UsbSpec>{ReadUsb(j, field), std::nullopt};
    } catch (const Refusal& refused) {
        return SimResult<UsbSpec>{std::nullopt, SimError{file, refused.field, refused.message}};
    }
}

// Writes flags only when they are false and leaves out empty values, which keeps the file short.
// Reading it back therefore relies on the flags in UsbHubSpec and UsbDeviceSpec defaulting to
// true. Hubs keep their order, so parents still come before children.
json UsbSpecToJson(const UsbSpec& spec) {
    // Starting from an explicit array makes an empty list come out as [] and not as null, which
    // List would refuse.
    json hubs = json::array();
    for (const auto& h : spec.hubs) {
        json hub = {{"name", h.name}, {"ports", h.ports}};
        if (!h.parent.empty()) {
            hub["hub"] = h.parent;
            hub["port"] = h.port;
        }
        if (!h.answers) hub["answers"] = false;
        if (!h.controllerOpens) hub["controllerOpens"] = false;
        hubs.push_back(hub);
    }
    json devices = json::array();
    for (const auto& d : spec.devices) {
        json device = {{"hub", d.hub}, {"port", d.port}};
        if (!d.drive.empty()) device["drive"] = d.drive;
        if (!d.serialString) device["serialString"] = false;
        if (!d.notReady.empty()) device["notReady"] = d.notReady;
        if (!d.opens) device["opens"] = false;
        devices.push_back(device);
    }
    return {{"hubs", hubs}, {"devices", devices}};
}

// Hubs are shared pointers, so a hub attached to its parent early still shows what is added to its
// own ports later. `lookup` is asked about each device that names a drive and has a port to sit
// in.
platform::UsbTreeSnapshot BuildUsbTree(const UsbSpec& spec, const DriveLookup& lookup) {
    std::map<std::string, HubPtr> hubs;
    platform::UsbTreeSnapshot tree;
    for (const auto& h : spec.hubs) {
        auto hub = std::make_shared<platform::UsbHub>();
        hub->name = h.name;
        hub->answers = h.answers;
        // A hub that does not answer keeps an empty port list, so whatever is plugged in below it
        // fails the range checks further down and stays out of the tree.
        if (h.answers) hub->ports.resize(h.ports);
        hubs[h.name] = hub;
        if (h.parent.empty()) {
            tree.controllers.push_back(platform::UsbHostController{h.controllerOpens, hub});
            continue;
        }
        // at() throws if the parent has not been created yet, so this depends on the order that
        // TakePort enforced.
        auto& parent = *hubs.at(h.parent);
        // Port 1 is slot 0. The subtraction is unsigned, so a port of 0 would wrap to a huge
        // number and fail the test.
        if (h.port - 1 < parent.ports.size()) {
            parent.ports[h.port - 1].content = platform::UsbPortContent::Hub;
            parent.ports[h.port - 1].hub = hub;
        }
    }
    for (const auto& d : spec.devices) {
        auto& hub = *hubs.at(d.hub);
        if (d.port - 1 >= hub.ports.size()) continue;
        platform::UsbPort& port = hub.ports[d.port - 1];
        // A device without a drive fills the port and reports its serial string flag, but has no
        // storage units.
        if (d.drive.empty()) {
            port.content = platform::UsbPortContent::Device;
            port.device.hasSerialString = d.serialString;
            continue;
        }
        // A drive that is away (rebooting) or gone leaves its port empty.
        if (auto drive = lookup(d.drive)) {
            port.content = platform::UsbPortContent::Device;
            port.device = DeviceFor(d, *drive);
        }
    }
    return tree;
}

std::string PortPathOf(const UsbSpec& spec, const std::string& driveName) {
    if (driveName.empty()) return {};
    const auto device = std::find_if(spec.devices.begin(), spec.devices.end(),
                                     [&](const UsbDeviceSpec& d) { return d.drive == driveName; });
    if (device == spec.devices.end()) return {};
    std::map<std::string, const UsbHubSpec*> byName;
    std::map<std::string, uint32_t> bus;
    for (const auto& h : spec.hubs) {
        byName[h.name] = &h;
        if (h.parent.empty()) bus.emplace(h.name, static_cast<uint32_t>(bus.size() + 1));
    }
    // Parents are listed before their children, so the walk up ends.
    std::string chain = std::to_string(device->port);
    for (auto it = byName.find(device->hub); it != byName.end();
         it = byName.find(it->second->parent)) {
        if (it->second->parent.empty()) return std::to_string(bus.at(it->first)) + "-" + chain;
        chain = std::to_string(it->second->port) + "." + chain;
    }
    return {};
}

SimResult<Done> PlugDrive(const std::string& hostDir, char letter, const std::string& hub,
                          uint32_t port) {
    return EditUsbSection(hostDir, [&](UsbSpec& spec) {
        const std::string drive = DriveOnLetter(hostDir, letter);
        for (const auto& d : spec.devices) {
            if (d.drive == drive) {
                throw Refusal{"usb.devices", drive + " is on port " + std::to_string(d.port) +
                                                 " of hub \"" + d.hub + "\" (unplug it first)"};
            }
        }
        UsbDeviceSpec device;
        device.hub = hub;
        device.port = port;
        device.drive = drive;
        spec.devices.push_back(device);
    });
}

SimResult<Done> UnplugDrive(const std::string& hostDir, char letter) {
    return EditUsbSection(hostDir, [&](UsbSpec& spec) {
        const std::string drive = DriveOnLetter(hostDir, letter);
        const auto before = spec.devices.size();
        spec.devices.erase(std::remove_if(spec.devices.begin(), spec.devices.end(),
                                          [&](const UsbDeviceSpec& d) { return d.drive == drive; }),
                           spec.devices.end());
        if (spec.devices.size() == before) {
            throw Refusal{"usb.devices", drive + " is not plugged into any port"};
        }
    });
}

SimResult<Done> AddHub(const std::string& hostDir, const UsbHubSpec& hub) {
    // Appended at the end, so its parent has to be in the list already. Name, port and parent are
    // left to the check that follows the edit.
    return EditUsbSection(hostDir, [&](UsbSpec& spec) { spec.hubs.push_back(hub); });
}

}  // namespace trennic::sim
