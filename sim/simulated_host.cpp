// The simulated backend of the host layer: letters, drive types, version
// and events come from a virtual host folder (sim/); requests go to its
// virtual drives; time is the host's virtual clock. The legacy part of old
// hosts (ASPI, registry, device classes) is sim/simulated_legacy_host.cpp.
#include "sim/simulated_host.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/lock_file.h"
#include "platform/posix_io.h"
#include "sim/internal.h"
#include "sim/simulated_legacy_host.h"
#include "sim/usb_tree.h"

namespace trennic::sim {

// Adds the drives found in the host folder that are not in the map yet. Entry points that look up
// drives call it first, so a drive folder created after start-up is found without a restart.
void HostCore::RefreshDrives() {
    for (const auto& name : ListDrives(dir)) {
        // A known drive keeps its object. Bindings hold raw pointers to these objects, so
        // replacing an entry here would leave open handles dangling.
        if (drives.count(name)) continue;
        auto drive = VirtualDrive::Open(dir, name, clock);
        // A drive that fails to open is left out without an error. Since its name stays out of the
        // map, the next refresh tries it again.
        if (drive) drives[name] = std::move(*drive.value);
    }
}

namespace {

// The backend speaks the host layer's types throughout.
using namespace trennic::platform;

// Gives nullopt when the path cannot be resolved, for instance because nothing exists there.
// Callers either treat that as not found or fall back to the unresolved path.
std::optional<std::string> RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

DriveType TypeOf(sim::LetterType type) {
    switch (type) {
        case sim::LetterType::Removable:
            return DriveType::Removable;
        case sim::LetterType::Fixed:
            return DriveType::Fixed;
        case sim::LetterType::CdRom:
            return DriveType::CdRom;
        case sim::LetterType::Absent:
            return DriveType::NoRootDir;
    }
    // Reached only by a value outside the enumerators. The switch has no default case, so a
    // compiler can still warn when a new letter type is not handled.
    return DriveType::NoRootDir;
}

// Callers get a handle from OpenDevice, and later calls look it up in handles_ to reach a drive
// and LUN. The public methods that touch drives, handles or the clock take core_.mutex; the
// private helpers take no lock and rely on the caller holding it.
class SimulatedHost final : public platform::Host, public platform::UsbTreeSource {
  public:
    SimulatedHost(std::string dir, sim::HostSpec desc) : core_(std::move(dir), std::move(desc)) {
        core_.RefreshDrives();
    }

    Handle OpenDevice(std::string_view path, uint32_t /*access*/, uint32_t /*share*/) override {
        std::lock_guard lock(core_.mutex);
        core_.RefreshDrives();
        const auto found = FindPath(path);
        if (!found) return kInvalidHandle;
        const std::string text(path);
        // The trace name of a volume path is cut down to its letter in upper case, so "\\.\e:" is
        // traced as "E:". An image path is traced as it was given.
        return Bind(found->drive, found->lun,
                    IsVolumePath(text) ? std::string(1, found->letter) + ":" : text);
    }

    bool CloseDevice(Handle h) override {
        std::lock_guard lock(core_.mutex);
        return handles_.erase(h) > 0;
    }

    bool Transfer(Handle h, ScsiRequest& request) override {
        std::lock_guard lock(core_.mutex);
        auto it = handles_.find(h);
        if (it == handles_.end()) return false;
        sim::Command command;
        command.cdb = request.record.Cdb;
        command.direction = DirectionOf(request.record);
        command.data = static_cast<uint8_t*>(request.data);
        command.length = request.record.DataTransferLength;
        command.lun = it->second.lun;
        // A null buffer is accepted only for a command that moves no data. The command then runs
        // with the mutex held, so transfers from several threads go one after another.
        if (command.length > 0 && command.data == nullptr) return false;
        return it->second.drive->Execute(command);
    }

    // Answers from the drive's description and records nothing on success: the call fails for an
    // unknown handle, an absent drive, a LUN outside the description or a volume marked as held.
    bool LockVolume(Handle h) override {
        std::lock_guard lock(core_.mutex);
        auto it = handles_.find(h);
        if (it == handles_.end() || !it->second.drive->Present()) return false;
        const auto desc = it->second.drive->Description();
        return it->second.lun < desc.luns.size() && !desc.luns[it->second.lun].volumeHeld;
    }

    DriveType DriveTypeOf(std::string_view root) override {
        std::lock_guard lock(core_.mutex);
        // Only the first two characters count, so "E", "E:" and "E:\" are all accepted, while "EF"
        // is not.
        if (root.empty() || !std::isalpha(static_cast<unsigned char>(root[0])) ||
            (root.size() > 1 && root[1] != ':')) {
            return DriveType::NoRootDir;
        }
        core_.RefreshDrives();
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
        if (auto found = FindLetter(letter)) {
            // A drive that owns the letter settles the answer even while it is absent; the extra
            // letters below are not tried for it.
            return found->drive->Present() ? TypeOf(found->type) : DriveType::NoRootDir;
        }
        for (const auto& [extra, type] : core_.desc.extraLetters) {
            if (extra == letter) return TypeOf(type);
        }
        return DriveType::NoRootDir;
    }

    std::string TraceName(Handle h) override {
        std::lock_guard lock(core_.mutex);
        auto it = handles_.find(h);
        return it == handles_.end() ? std::string("?") : it->second.traceName;
    }

    platform::LegacyHost* Legacy() override { return &legacy_; }

    std::optional<VersionRecord> QueryVersion(VersionForm form) override {
        const auto& v = core_.desc.version;
        if (form == VersionForm::Extended ? v.extendedFails : v.plainFails) return std::nullopt;
        return VersionRecord{v.major, v.minor, v.build, v.platformId};
    }

    // Named locks are lock files under the host folder, so that every
    // process using this host shares them.
    std::unique_ptr<NamedLock> CreateNamedLock(std::string_view name, bool owned) override {
        ::mkdir((core_.dir + "/locks").c_str(), 0755);
        auto lock = CreateFileLock(core_.dir + "/locks/" + LockFileName(name));
        // Waits without holding core_.mutex, so other threads can keep using the host meanwhile.
        if (lock && owned) lock->Wait();
        return lock;
    }
    std::unique_ptr<NamedLock> OpenNamedLock(std::string_view name) override {
        return OpenFileLock(core_.dir + "/locks/" + LockFileName(name));
    }
    // Journals of virtual drives stay with them, never among a real user's.
    std::string StateDirectory() override { return core_.dir + "/state-home"; }

    void Sleep(uint32_t milliseconds) override {
        if (core_.desc.speedFactor > 0 && milliseconds > 0) {
            // Widened to 64 bits before the multiplication, which could overflow 32 bits. With 500
            // ms and a speed factor of 10 this gives 50000 us, so the real wait is 50 ms while the
            // virtual clock still moves by the full 500.
            const uint64_t us = uint64_t{milliseconds} * 1000 / core_.desc.speedFactor;
            struct timespec ts {
                static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000
            };
            // An interrupted nanosleep writes the remaining time back into ts, so each retry waits
            // only for the rest.
            while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        }
        // Locked only after the real wait, so other threads are not held up while this one sleeps.
        // With a speed factor of 0 there is no real wait and the clock moves at once.
        std::lock_guard lock(core_.mutex);
        legacy_.AdvanceClockTo(core_.clock.NowMs() + milliseconds);
    }
    uint64_t TickMilliseconds() override {
        std::lock_guard lock(core_.mutex);
        // Lets the legacy part finish what is due before the time is reported. A caller that polls
        // the clock without sleeping thus drives it too.
        legacy_.CompleteDue();
        return core_.clock.NowMs();
    }
    uint64_t TimeSeconds() override {
        std::lock_guard lock(core_.mutex);
        legacy_.CompleteDue();
        return sim::kClockEpochSeconds + core_.clock.NowMs() / 1000;
    }
    LocalTime LocalNow() override {
        // TimeSeconds takes the mutex itself, so it must not be held here.
        const time_t t = static_cast<time_t>(TimeSeconds());
        struct tm parts {};
        ::gmtime_r(&t, &parts);
        return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                         parts.tm_hour,        parts.tm_min,     parts.tm_sec};
    }

    // The tree is read from host.json at each call: `trennic sim plug` may
    // have changed it from another process.
    UsbTreeSource* UsbTree() override { return this; }
    // An unreadable host file or a refused USB section gives an empty tree. The callback reads
    // core_.drives under the lock taken here.
    UsbTreeSnapshot ReadTree() override {
        std::lock_guard lock(core_.mutex);
        core_.RefreshDrives();
        auto spec = sim::LoadHostSpec(core_.dir);
        if (!spec) return {};
        auto usb = sim::ParseUsbSpec(spec.value->usb, core_.dir, "usb");
        if (!usb) return {};
        return sim::BuildUsbTree(*usb.value,
                                 [this](const std::string& name) { return PluggedDrive(name); });
    }

    std::optional<DriveLocation> LocateDrive(std::string_view path) override {
        std::lock_guard lock(core_.mutex);
        core_.RefreshDrives();
        const auto found = FindPath(path);
        if (!found) return std::nullopt;
        DriveLocation where;
        const std::string image = found->drive->LunImagePath(found->lun);
        where.diskPath = RealPath(image).value_or(image);
        const std::string folder = core_.dir + "/" + found->drive->Name();
        where.device = RealPath(folder).value_or(folder);
        auto spec = sim::LoadHostSpec(core_.dir);
        // The disk and device paths are already known, so a host file that fails to load costs
        // only the port path.
        if (!spec) return where;
        auto usb = sim::ParseUsbSpec(spec.value->usb, core_.dir, "usb");
        if (usb) where.portPath = sim::PortPathOf(*usb.value, found->drive->Name());
        return where;
    }

  private:
    // The drive is owned by core_.drives, and the pointer is good only as long as its entry there
    // stays in place.
    struct Binding {
        sim::VirtualDrive* drive;
        uint32_t lun;
        std::string traceName;
    };
    struct Found {
        sim::VirtualDrive* drive;
        uint32_t lun;
        sim::LetterType type;
        char letter;
    };

    // Gives nullopt for an unknown or absent drive. The two lists run in parallel, with index n in
    // both describing LUN n.
    std::optional<sim::PluggedDrive> PluggedDrive(const std::string& name) {
        auto it = core_.drives.find(name);
        if (it == core_.drives.end() || !it->second->Present()) return std::nullopt;
        sim::PluggedDrive plugged;
        const auto desc = it->second->Description();
        for (uint32_t lun = 0; lun < desc.luns.size(); ++lun) {
            const std::string image = it->second->LunImagePath(lun);
            plugged.lunTypes.push_back(desc.luns[lun].type);
            plugged.lunPaths.push_back(RealPath(image).value_or(image));
        }
        return plugged;
    }

    static bool IsVolumePath(const std::string& text) {
        return text.size() == 6 && text.compare(0, 4, "\\\\.\\") == 0 && text[5] == ':';
    }

    // The present drive and LUN a volume path "\\.\E:" or a native path to
    // one of this host's LUN images names.
    std::optional<Found> FindPath(std::string_view path) {
        const std::string text(path);
        if (IsVolumePath(text)) {
            const char letter =
                static_cast<char>(std::toupper(static_cast<unsigned char>(text[4])));
            auto found = FindLetter(letter);
            if (!found || found->type == sim::LetterType::Absent || !found->drive->Present()) {
                return std::nullopt;
            }
            return found;
        }
        // Both sides are compared as resolved paths, so a symbolic link or relative path to an
        // image still matches.
        auto real = RealPath(text);
        if (!real) return std::nullopt;
        for (auto& [name, drive] : core_.drives) {
            const auto desc = drive->Description();
            for (uint32_t lun = 0; lun < desc.luns.size(); ++lun) {
                // An image that cannot be resolved gives nullopt, which never equals the resolved
                // path held in real.
                if (RealPath(drive->LunImagePath(lun)) == real) {
                    if (!drive->Present()) return std::nullopt;
                    return Found{drive.get(), lun, desc.luns[lun].type, desc.luns[lun].letter};
                }
            }
        }
        return std::nullopt;
    }

    // Compares letters exactly, so callers convert to upper case first. It also returns absent
    // drives, leaving the check for presence to the caller.
    std::optional<Found> FindLetter(char letter) {
        for (auto& [name, drive] : core_.drives) {
            const auto desc = drive->Description();
            for (uint32_t lun = 0; lun < desc.luns.size(); ++lun) {
                if (desc.luns[lun].letter == letter) {
                    return Found{drive.get(), lun, desc.luns[lun].type, letter};
                }
            }
        }
        return std::nullopt;
    }

    Handle Bind(sim::VirtualDrive* drive, uint32_t lun, std::string traceName) {
        // Numbers go 0x1000, 0x1004, 0x1008 and are not handed back on close, so a stale handle
        // does not reach a device opened soon after.
        const Handle h = nextHandle_;
        nextHandle_ += 4;
        handles_[h] = Binding{drive, lun, std::move(traceName)};
        return h;
    }

    HostCore core_;
    // Built from core_, so it must stay declared after it: members are constructed in this order
    // and destroyed in reverse.
    SimulatedLegacyHost legacy_{core_};
    std::map<Handle, Binding> handles_;
    Handle nextHandle_ = 0x1000;
};

}  // namespace

std::unique_ptr<platform::Host> MakeSimulatedHost(const std::string& hostDir, std::string* why) {
    // Trailing slashes are dropped because later paths are made by appending "/name"; "/tmp/h//"
    // becomes "/tmp/h", while "/" alone is kept.
    std::string dir = hostDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    auto desc = LoadHostSpec(dir);
    // Returns null on failure and fills in the reason only if the caller passed a place for it; on
    // success that string is left untouched.
    if (!desc) {
        if (why != nullptr) {
            *why = desc.error ? desc.error->Describe() : dir + ": holds no virtual host";
        }
        return nullptr;
    }
    return std::make_unique<SimulatedHost>(dir, std::move(*desc.value));
}

}  // namespace trennic::sim
