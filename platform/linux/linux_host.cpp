#include "platform/linux/linux_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/backends.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/lock_file.h"

namespace trennic::platform {
namespace linuxhost {

// ---- Pass-through ----------------------------------------------------------

std::optional<sg_io_hdr_t> TranslateRequest(ScsiRequest& request) {
    ScsiRecord& r = request.record;
    if (r.CdbLength == 0 || r.CdbLength > sizeof r.Cdb) return std::nullopt;
    if (r.DataTransferLength != 0 && request.data == nullptr) return std::nullopt;

    sg_io_hdr_t h{};
    h.interface_id = 'S';
    if (r.DataTransferLength == 0) {
        h.dxfer_direction = SG_DXFER_NONE;
    } else {
        h.dxfer_direction = r.DataIn == 1 ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        h.dxfer_len = r.DataTransferLength;
        h.dxferp = request.data;
    }
    h.cmd_len = r.CdbLength;
    h.cmdp = r.Cdb;
    h.mx_sb_len = std::min<unsigned>(r.SenseInfoLength, sizeof r.Sense);
    h.sbp = r.Sense;
    const uint64_t ms = uint64_t{r.TimeOutValue} * 1000u;
    h.timeout = ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms);
    return h;
}

bool TransportFailed(const sg_io_hdr_t& header, TransportStatus& out) {
    out.hostStatus = header.host_status;
    out.driverStatus = static_cast<uint16_t>(header.driver_status & ~kDriverSense);
    // The suggestion bits come with a driver error; alone they say nothing.
    const bool driverFailed = (header.driver_status & kDriverByteMask & ~kDriverSense) != 0;
    return header.host_status != 0 || driverFailed;
}

int RealSgIoctl(int fd, sg_io_hdr_t& header) {
    return ::ioctl(fd, SG_IO, &header);
}

// ---- sysfs -----------------------------------------------------------------

namespace {

std::optional<std::string> ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A disk of <root>/block whose device sits below a USB interface. The root
// itself is left out of the test, so that a root folder named "usb..." does
// not count.
bool IsUsbDisk(const std::string& sysfsRoot, const std::string& name) {
    const auto root = RealPath(sysfsRoot);
    const auto device = RealPath(sysfsRoot + "/block/" + name + "/device");
    if (!root || !device) return false;
    if (device->compare(0, root->size() + 1, *root + "/") != 0) return false;
    return device->find("/usb", root->size()) != std::string::npos;
}

DriveType TypeOf(const std::string& sysfsRoot, const std::string& name) {
    if (name.rfind("sr", 0) == 0) return DriveType::CdRom;
    const auto removable = ReadFirstLine(sysfsRoot + "/block/" + name + "/removable");
    if (removable && *removable == "1") return DriveType::Removable;
    return removable ? DriveType::Fixed : DriveType::Removable;
}

struct NameKey {
    std::string family;
    uint64_t number = 0;
};

NameKey KeyOf(std::string_view n) {
    const auto lowerLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // sd names count in letters: sdz is followed by sdaa.
    if (n.size() > 2 && n.size() <= 14 && n.substr(0, 2) == "sd" &&
        std::all_of(n.begin() + 2, n.end(), lowerLetter)) {
        uint64_t v = 0;
        for (const char c : n.substr(2)) v = v * 26 + static_cast<uint64_t>(c - 'a' + 1);
        return {"sd", v};
    }
    size_t i = 0;
    while (i < n.size() && !digit(n[i])) ++i;
    if (i > 0 && i < n.size() && n.size() - i <= 18 && std::all_of(n.begin() + i, n.end(), digit)) {
        return {std::string(n.substr(0, i)), std::stoull(std::string(n.substr(i)))};
    }
    return {std::string(n), 0};
}

}  // namespace

bool KernelNameLess(std::string_view a, std::string_view b) {
    const NameKey ka = KeyOf(a), kb = KeyOf(b);
    return std::tie(ka.family, ka.number, a) < std::tie(kb.family, kb.number, b);
}

std::vector<DriveEntry> DiscoverUsbDisks(const std::string& sysfsRoot, const std::string& devRoot) {
    std::vector<std::string> names;
    for (auto& name : ListDirectory(sysfsRoot + "/block")) {
        if (IsUsbDisk(sysfsRoot, name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return KernelNameLess(a, b); });
    std::vector<DriveEntry> drives;
    char letter = 'D';
    for (const auto& name : names) {
        if (letter > 'Z') break;
        DriveEntry e;
        e.letter = letter++;
        e.devicePath = devRoot + "/" + name;
        e.kernelName = name;
        e.type = TypeOf(sysfsRoot, name);
        drives.push_back(std::move(e));
    }
    return drives;
}

std::vector<DriveEntry> ParseDriveOverride(std::string_view text, const std::string& sysfsRoot) {
    std::vector<DriveEntry> drives;
    std::set<char> seen;
    std::stringstream items{std::string(text)};
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        if (first == std::string::npos) continue;
        item = item.substr(first, last - first + 1);
        if (item.size() < 3 || item[1] != '=') continue;
        char letter = item[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z' || !seen.insert(letter).second) continue;
        DriveEntry e;
        e.letter = letter;
        e.devicePath = item.substr(2);
        e.overridden = true;
        const std::string name = BaseName(RealPath(e.devicePath).value_or(e.devicePath));
        if (PathExists(sysfsRoot + "/block/" + name)) e.kernelName = name;
        e.type = name.rfind("sr", 0) == 0 ? DriveType::CdRom : TypeOf(sysfsRoot, name);
        drives.push_back(std::move(e));
    }
    return drives;
}

Options OptionsFromEnvironment() {
    Options o;
    if (const char* root = std::getenv("TRENNIC_SYSFS_ROOT"); root != nullptr && *root != '\0') {
        o.sysfsRoot = root;
    }
    if (const char* drives = std::getenv("TRENNIC_DRIVES"); drives != nullptr && *drives != '\0') {
        o.drives = drives;
    }
    return o;
}

// ---- The host --------------------------------------------------------------

namespace {

struct OpenedDevice {
    int fd = -1;
    int claimFd = -1;  // the exclusive claim of LockVolume
    std::string traceName;
    std::string path;
    std::string kernelName;

    ~OpenedDevice() {
        if (claimFd >= 0) ::close(claimFd);
        if (fd >= 0) ::close(fd);
    }
};

std::optional<char> LetterOfVolumePath(std::string_view path) {
    if (path.size() != 6 || path.substr(0, 4) != "\\\\.\\" || path[5] != ':') return std::nullopt;
    char c = path[4];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    return c;
}

std::optional<char> LetterOfRoot(std::string_view root) {
    if (root.size() < 2 || root[1] != ':') return std::nullopt;
    const std::string_view rest = root.substr(2);
    if (!rest.empty() && rest != "\\" && rest != "/") return std::nullopt;
    char c = root[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    return c;
}

std::string DevNumber(dev_t d) {
    return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

class LinuxHost final : public Host {
  public:
    explicit LinuxHost(Options options)
        : options_(std::move(options)),
          usbTree_(MakeSysfsUsbTree(options_.sysfsRoot, options_.devRoot)) {
        if (!options_.ioctl) options_.ioctl = RealSgIoctl;
    }

    Handle OpenDevice(std::string_view path, uint32_t access, uint32_t /*share*/) override {
        const auto entry = EntryFor(path);
        if (!entry) return kInvalidHandle;

        const bool write = (access & kGenericWrite) != 0;
        int fd = OpenRetrying(entry->devicePath, write ? O_RDWR : O_RDONLY);
        // A read-only medium (an optical drive) still answers commands.
        if (fd < 0 && write && errno == EROFS) fd = OpenRetrying(entry->devicePath, O_RDONLY);
        if (fd < 0) return kInvalidHandle;
        auto device = std::make_shared<OpenedDevice>();
        device->fd = fd;
        device->path = entry->devicePath;
        device->kernelName = entry->kernelName;
        device->traceName =
            LetterOfVolumePath(path) ? std::string{entry->letter, ':'} : std::string(path);
        // What the letter map found must still be that disk: a block device
        // with the disk's number. Override entries are the user's own choice.
        if (!entry->overridden && !IsDiskItself(fd, entry->kernelName)) return kInvalidHandle;

        std::lock_guard lock(mutex_);
        const Handle h = nextHandle_;
        nextHandle_ += 4;
        handles_[h] = std::move(device);
        return h;
    }

    bool CloseDevice(Handle h) override {
        std::shared_ptr<OpenedDevice> device;
        {
            std::lock_guard lock(mutex_);
            auto it = handles_.find(h);
            if (it == handles_.end()) return false;
            device = std::move(it->second);
            handles_.erase(it);
        }
        return true;  // closed when the last request in flight lets go
    }

    bool Transfer(Handle h, ScsiRequest& request) override {
        const auto device = Find(h);
        if (!device) return false;
        auto header = TranslateRequest(request);
        if (!header) return false;
        request.transport = {};
        errno = 0;
        const int rc = options_.ioctl(device->fd, *header);
        if (rc != 0) {
            request.transport.error = errno != 0 ? errno : EIO;
            return false;
        }
        // A command the adapter or driver gave up on (a time-out among them)
        // never reached the drive as asked, whatever the SCSI status says.
        if (TransportFailed(*header, request.transport)) return false;
        request.transport = {};
        request.record.ScsiStatus = header->status;
        return true;
    }

    bool LockVolume(Handle h) override {
        const auto device = Find(h);
        if (!device) return false;
        std::lock_guard claimLock(claimMutex_);
        if (device->claimFd >= 0) return true;

        struct stat st {};
        const bool block = ::fstat(device->fd, &st) == 0 && S_ISBLK(st.st_mode);
        const std::string disk =
            DiskNameOf(*device, block ? std::optional<dev_t>(st.st_rdev) : std::nullopt);
        std::set<std::string> numbers;
        if (block) numbers.insert(DevNumber(st.st_rdev));
        if (!disk.empty()) {
            const std::string dir = options_.sysfsRoot + "/block/" + disk;
            if (auto n = ReadFirstLine(dir + "/dev")) numbers.insert(*n);
            if (!ListDirectory(dir + "/holders").empty()) return false;
            for (const auto& part : ListDirectory(dir)) {
                if (!PathExists(dir + "/" + part + "/partition")) continue;
                if (auto n = ReadFirstLine(dir + "/" + part + "/dev")) numbers.insert(*n);
                if (!ListDirectory(dir + "/" + part + "/holders").empty()) return false;
            }
        }
        if (IsAnyMounted(numbers)) return false;
        // The kernel's exclusive open is the claim itself: it fails while a
        // file system, a mapper or another claimant holds the disk.
        const int claim = OpenRetrying(device->path, O_RDONLY | O_EXCL);
        if (claim < 0) return false;
        device->claimFd = claim;
        return true;
    }

    DriveType DriveTypeOf(std::string_view root) override {
        const auto letter = LetterOfRoot(root);
        if (!letter) return DriveType::NoRootDir;
        for (const auto& e : Letters()) {
            if (e.letter == *letter) return e.type;
        }
        return DriveType::NoRootDir;
    }

    std::string TraceName(Handle h) override {
        const auto device = Find(h);
        return device ? device->traceName : std::string("?");
    }

    // Pass-through hosts are the NT family; both forms get the same answer.
    std::optional<VersionRecord> QueryVersion(VersionForm) override {
        return VersionRecord{10, 0, 0, 2};
    }

    std::unique_ptr<NamedLock> CreateNamedLock(std::string_view name, bool owned) override {
        auto lock = CreateFileLock(LockFilePath(name));
        if (lock && owned && !lock->Wait()) return nullptr;
        return lock;
    }

    std::unique_ptr<NamedLock> OpenNamedLock(std::string_view name) override {
        return OpenFileLock(LockFilePath(name));
    }

    void Sleep(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    uint64_t TickMilliseconds() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

    uint64_t TimeSeconds() override { return static_cast<uint64_t>(std::time(nullptr)); }

    LocalTime LocalNow() override {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour,        tm.tm_min,     tm.tm_sec};
    }

    UsbTreeSource* UsbTree() override { return usbTree_.get(); }

    std::optional<DriveLocation> LocateDrive(std::string_view path) override {
        const auto entry = EntryFor(path);
        if (!entry) return std::nullopt;
        std::string kernelName = entry->kernelName;
        if (kernelName.empty()) kernelName = BaseName(RealPath(entry->devicePath).value_or(""));
        DriveLocation where;
        where.diskPath = entry->devicePath;
        // An override entry the kernel does not list sits on no port.
        if (PathExists(options_.sysfsRoot + "/block/" + kernelName + "/dev")) {
            where.portPath = UsbPortPathOfDisk(options_.sysfsRoot, kernelName);
        }
        where.device = where.portPath.empty() ? where.diskPath : where.portPath;
        return where;
    }

  private:
    static int OpenRetrying(const std::string& path, int flags) {
        int fd;
        do {
            fd = ::open(path.c_str(), flags | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    std::vector<DriveEntry> Letters() const {
        if (options_.drives) return ParseDriveOverride(*options_.drives, options_.sysfsRoot);
        return DiscoverUsbDisks(options_.sysfsRoot, options_.devRoot);
    }

    // The drive a path names: a letter of the map, or a native path that is
    // one of the USB disks or named in the override (never any other disk).
    std::optional<DriveEntry> EntryFor(std::string_view path) const {
        if (const auto letter = LetterOfVolumePath(path)) {
            for (auto& e : Letters()) {
                if (e.letter == *letter) return e;
            }
            return std::nullopt;
        }
        if (path.empty() || path.front() != '/') return std::nullopt;
        const auto wanted = RealPath(std::string(path));
        if (!wanted) return std::nullopt;
        std::vector<DriveEntry> allowed = DiscoverUsbDisks(options_.sysfsRoot, options_.devRoot);
        if (options_.drives) {
            auto named = ParseDriveOverride(*options_.drives, options_.sysfsRoot);
            allowed.insert(allowed.begin(), named.begin(), named.end());
        }
        for (auto& e : allowed) {
            if (RealPath(e.devicePath) == wanted) return e;
        }
        return std::nullopt;
    }

    bool IsDiskItself(int fd, const std::string& kernelName) const {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
        const auto number = ReadFirstLine(options_.sysfsRoot + "/block/" + kernelName + "/dev");
        return number && *number == DevNumber(st.st_rdev);
    }

    // The whole disk behind an open device, for the mount and holder checks.
    std::string DiskNameOf(const OpenedDevice& device, std::optional<dev_t> rdev) const {
        if (!device.kernelName.empty()) return device.kernelName;
        if (!rdev) return {};
        const auto node = RealPath(options_.sysfsRoot + "/dev/block/" + DevNumber(*rdev));
        if (!node) return {};
        if (PathExists(*node + "/partition")) {
            return BaseName(node->substr(0, node->rfind('/')));
        }
        return BaseName(*node);
    }

    bool IsAnyMounted(const std::set<std::string>& numbers) const {
        if (numbers.empty()) return false;
        std::ifstream in(options_.mountInfoPath);
        std::string line;
        while (std::getline(in, line)) {
            // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
            std::istringstream fields(line);
            std::string id, parent, number;
            if (fields >> id >> parent >> number && numbers.count(number) != 0) return true;
        }
        return false;
    }

    std::shared_ptr<OpenedDevice> Find(Handle h) {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(h);
        return it == handles_.end() ? nullptr : it->second;
    }

    Options options_;
    std::unique_ptr<UsbTreeSource> usbTree_;
    std::mutex mutex_;
    std::mutex claimMutex_;
    std::map<Handle, std::shared_ptr<OpenedDevice>> handles_;
    Handle nextHandle_ = 0x1000;
};

}  // namespace

std::unique_ptr<Host> MakeHost(Options options) {
    return std::make_unique<LinuxHost>(std::move(options));
}

}  // namespace linuxhost

std::unique_ptr<Host> MakeLinuxHost() {
    return linuxhost::MakeHost(linuxhost::OptionsFromEnvironment());
}

}  // namespace trennic::platform
