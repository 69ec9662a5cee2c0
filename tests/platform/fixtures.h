// Small fixtures for the host-layer tests: a temporary folder and a fake
// sysfs tree with disks on the USB bus or elsewhere.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace trennic::platform::testing {

namespace fs = std::filesystem;

// The folder name starts with "usb" on purpose: only the part of a device
// path below the sysfs root may decide whether a disk is on the USB bus.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "usbroot-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = fs::canonical(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    fs::path path_;
};

inline void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct FakeDisk {
    std::string name;  // "sdb", "sr0"
    bool usb = true;
    std::string dev;  // "8:16"
    bool removable = true;
    std::vector<std::pair<std::string, std::string>> partitions;  // name, dev
    std::string ports = "1";  // the USB device's port chain below its root hub: "2.3"
    int bus = -1;             // -1: a bus of its own
};

// <root>/devices/... holds the device folders; <root>/block/<name> links to
// them the way the kernel lays it out; <root>/dev/block/M:m too.
class FakeSysfs {
  public:
    explicit FakeSysfs(fs::path root) : root_(std::move(root)) {
        fs::create_directories(root_ / "block");
        fs::create_directories(root_ / "dev" / "block");
    }

    fs::path Add(const FakeDisk& disk) {
        const std::string n = std::to_string(count_++);
        const fs::path device =
            disk.usb ? UsbDevice(disk, n) / ("host" + n) / ("target" + n + ":0:0") / (n + ":0:0:0")
                     : root_ / "devices/pci0000:00/0000:00:17.0/ata1" / ("host" + n) /
                           ("target" + n + ":0:0") / (n + ":0:0:0");
        fs::path block = device / "block" / disk.name;
        WriteFile(block / "dev", disk.dev + "\n");
        WriteFile(block / "removable", disk.removable ? "1\n" : "0\n");
        fs::create_directories(block / "holders");
        fs::create_directory_symlink(device, block / "device");
        fs::create_directory_symlink(block, root_ / "block" / disk.name);
        fs::create_directory_symlink(block, root_ / "dev" / "block" / disk.dev);
        for (const auto& [part, dev] : disk.partitions) {
            WriteFile(block / part / "dev", dev + "\n");
            WriteFile(block / part / "partition", "1\n");
            fs::create_directories(block / part / "holders");
        }
        return block;
    }

    const fs::path& root() const { return root_; }

  private:
    // usb1/1-2/1-2.3/1-2.3:1.0: each hub on the way nests the next device.
    fs::path UsbDevice(const FakeDisk& disk, const std::string& n) const {
        const std::string bus = disk.bus < 0 ? n : std::to_string(disk.bus);
        fs::path dir = root_ / "devices/pci0000:00/0000:00:14.0" / ("usb" + bus);
        std::string chain = bus + "-";
        for (size_t at = 0; at <= disk.ports.size(); ++at) {
            if (at == disk.ports.size() || disk.ports[at] == '.') {
                dir /= chain;
                if (at < disk.ports.size()) chain += '.';
            } else {
                chain += disk.ports[at];
            }
        }
        return dir / (chain + ":1.0");
    }

    fs::path root_;
    int count_ = 0;
};

}  // namespace trennic::platform::testing
