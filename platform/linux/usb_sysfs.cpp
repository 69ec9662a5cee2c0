#include "platform/linux/usb_sysfs.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace trennic::platform::linuxhost {
namespace {

namespace fs = std::filesystem;

// USB allows five hubs in a row below the root hub; a deeper chain in sysfs
// is a broken tree, not a reason to recurse without end.
constexpr int kMaxHubDepth = 7;
constexpr unsigned kMaxPorts = 255;

std::optional<std::string> Attribute(const fs::path& dir, const char* name) {
    std::ifstream in(dir / name);
    std::string value;
    if (!in || !std::getline(in, value)) return std::nullopt;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    return value;
}

std::optional<unsigned> Decimal(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    unsigned value = 0;
    const auto* end = text->data() + text->size();
    const auto [at, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || at != end) return std::nullopt;
    return value;
}

bool IsDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Entry names of a folder, sorted; empty when it cannot be listed.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The LUN of a SCSI address "6:0:0:1"; null for anything else.
std::optional<unsigned> LunOf(const std::string& address) {
    if (std::count(address.begin(), address.end(), ':') != 3) return std::nullopt;
    return Decimal(address.substr(address.rfind(':') + 1));
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "1-2.3": a bus number, a dash, then port numbers joined by dots.
bool IsPortChain(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return false;
    const auto digits = [](const std::string& t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(name.substr(0, dash))) return false;
    std::string part;
    for (size_t i = dash + 1; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            if (!digits(part)) return false;
            part.clear();
        } else {
            part += name[i];
        }
    }
    return true;
}

class SysfsReader {
  public:
    SysfsReader(const std::string& sysfsRoot, const std::string& devRoot)
        : devices_(fs::path(sysfsRoot) / "bus/usb/devices"), devRoot_(devRoot) {}

    UsbTreeSnapshot Read() const {
        std::vector<std::pair<unsigned, std::string>> roots;
        for (const auto& name : Names(devices_)) {
            if (!StartsWith(name, "usb")) continue;
            if (auto bus = Decimal(name.substr(3))) roots.emplace_back(*bus, name);
        }
        std::sort(roots.begin(), roots.end());
        UsbTreeSnapshot tree;
        for (const auto& [bus, name] : roots) {
            UsbHostController controller;
            controller.rootHub = Hub(name, std::to_string(bus) + "-", 0);
            tree.controllers.push_back(std::move(controller));
        }
        return tree;
    }

  private:
    std::shared_ptr<const UsbHub> Hub(const std::string& name, const std::string& childPrefix,
                                      int depth) const {
        auto hub = std::make_shared<UsbHub>();
        hub->name = name;
        const auto ports = Decimal(Attribute(devices_ / name, "maxchild"));
        if (!ports || depth > kMaxHubDepth) {
            hub->answers = false;
            return hub;
        }
        hub->ports.resize(std::min(*ports, kMaxPorts));
        for (size_t p = 0; p < hub->ports.size(); ++p) {
            const std::string child = childPrefix + std::to_string(p + 1);
            const fs::path dir = devices_ / child;
            if (!IsDirectory(dir)) continue;
            UsbPort& port = hub->ports[p];
            if (Attribute(dir, "bDeviceClass") == "09") {
                port.content = UsbPortContent::Hub;
                port.hub = Hub(child, child + ".", depth + 1);
            } else {
                port.content = UsbPortContent::Device;
                port.device = Device(child);
            }
        }
        return hub;
    }

    UsbDevice Device(const std::string& name) const {
        const fs::path dir = devices_ / name;
        UsbDevice device;
        device.hasSerialString = fs::exists(dir / "serial");
        const auto configuration = Attribute(dir, "bConfigurationValue");
        device.usbDeviceNode = configuration && !configuration->empty();
        for (const auto& entry : Names(dir)) {
            if (!StartsWith(entry, name + ":")) continue;
            const fs::path interface = dir / entry;
            if (Attribute(interface, "bInterfaceClass") != "08") continue;
            // A storage interface no driver took is a device that did not start.
            if (!fs::exists(interface / "driver")) device.ready = false;
            AppendUnits(interface, device.units);
        }
        return device;
    }

    // The SCSI devices host*/target*/H:C:T:L below an interface, by LUN.
    void AppendUnits(const fs::path& interface, std::vector<UsbStorageUnit>& units) const {
        std::vector<std::pair<unsigned, fs::path>> found;
        for (const auto& host : Names(interface)) {
            if (!StartsWith(host, "host")) continue;
            for (const auto& target : Names(interface / host)) {
                if (!StartsWith(target, "target")) continue;
                for (const auto& address : Names(interface / host / target)) {
                    if (auto lun = LunOf(address)) {
                        found.emplace_back(*lun, interface / host / target / address);
                    }
                }
            }
        }
        std::sort(found.begin(), found.end());
        for (const auto& [lun, dir] : found) units.push_back(Unit(dir));
    }

    UsbStorageUnit Unit(const fs::path& dir) const {
        UsbStorageUnit unit;
        // SCSI peripheral types: 0 disk, 5 CD-ROM, 7 optical memory, 14 reduced block commands.
        switch (Decimal(Attribute(dir, "type")).value_or(0xFFu)) {
            case 5:
                unit.kind = UsbUnitKind::CdRom;
                break;
            case 0:
            case 7:
            case 14:
                unit.kind = UsbUnitKind::Disk;
                break;
            default:
                unit.kind = UsbUnitKind::Other;
                break;
        }
        unit.ready = Attribute(dir, "state") == "running";
        for (const auto& block : Names(dir / "block")) {
            unit.interfacePaths.push_back(devRoot_ + "/" + block);
        }
        // Older kernels link the block device as "block:sdb" beside the unit.
        for (const auto& entry : Names(dir)) {
            if (StartsWith(entry, "block:")) {
                unit.interfacePaths.push_back(devRoot_ + "/" + entry.substr(6));
            }
        }
        return unit;
    }

    fs::path devices_;
    std::string devRoot_;
};

class SysfsUsbTree final : public UsbTreeSource {
  public:
    SysfsUsbTree(std::string sysfsRoot, std::string devRoot)
        : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}
    UsbTreeSnapshot ReadTree() override { return ReadSysfsUsbTree(sysfsRoot_, devRoot_); }

  private:
    std::string sysfsRoot_;
    std::string devRoot_;
};

}  // namespace

UsbTreeSnapshot ReadSysfsUsbTree(const std::string& sysfsRoot, const std::string& devRoot) {
    try {
        return SysfsReader(sysfsRoot, devRoot).Read();
    } catch (const fs::filesystem_error&) {
        // A tree that cannot be read offers no controllers; an allocation
        // failure goes on to the boundary's guard.
        return {};
    }
}

std::string UsbPortPathOfDisk(const std::string& sysfsRoot, const std::string& kernelName) {
    if (kernelName.empty() || kernelName.find('/') != std::string::npos) return {};
    std::error_code ec;
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) return {};
    const fs::path device =
        fs::canonical(fs::path(sysfsRoot) / "block" / kernelName / "device", ec);
    if (ec) return {};
    // Only the part below the root counts: the root's own name says nothing.
    const fs::path below = device.lexically_relative(root);
    if (below.empty() || *below.begin() == "..") return {};
    std::string chain;
    for (const auto& part : below) {
        if (IsPortChain(part.string())) chain = part.string();
    }
    return chain;
}

std::unique_ptr<UsbTreeSource> MakeSysfsUsbTree(std::string sysfsRoot, std::string devRoot) {
    return std::make_unique<SysfsUsbTree>(std::move(sysfsRoot), std::move(devRoot));
}

}  // namespace trennic::platform::linuxhost
