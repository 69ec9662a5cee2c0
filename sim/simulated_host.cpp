// The simulated host: letters, version, ASPI manager, events, registry and
// device classes come from a virtual host folder (sim/); requests go to its
// virtual drives; time is the host's virtual clock.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>

#include "platform/posix_io.h"
#include "sim/simulated_host.h"

#include "platform/lock_file.h"
#include "sim/internal.h"
#include "sim/usb_tree.h"

namespace trennic::sim {
namespace {

// The backend speaks the host layer's types throughout.
using namespace trennic::platform;

// Serves two purposes: in WaitEvent it means no deadline, and in the pending list it means a
// request that never comes due. NextDue also returns it when nothing is pending, so callers test
// for it before moving the clock.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The cast to unsigned char matters because std::tolower is undefined for negative values, which
// plain char can hold for bytes above 127.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Registry key paths compare without case, with either slash, without a
// leading separator.
std::string KeyOf(std::string_view path) {
    std::string key = Lower(path);
    std::replace(key.begin(), key.end(), '/', '\\');
    while (!key.empty() && key.front() == '\\') key.erase(key.begin());
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

// Resolves symlinks, "." and ".." so that two spellings of one file compare equal. realpath needs
// an existing file, so a missing one gives nullopt rather than a path.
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
    // Reached if the value is none of the listed enumerators; it then counts as an absent letter.
    return DriveType::NoRootDir;
}

class SimulatedHost;

// A thin front that keeps no state of its own: adapters, pending requests and events live in the
// host, under the host's mutex. The host owns this object, so the reference stays valid for as
// long as the manager exists.
class SimAspiManager final : public AspiManager {
  public:
    explicit SimAspiManager(SimulatedHost& host) : host_(host) {}
    bool HasSupportInfo() const override;
    bool HasSendCommand() const override;
    uint32_t GetSupportInfo() override;
    uint32_t SendCommand(void* block) override;

  private:
    SimulatedHost& host_;
};

// Callers hold plain numbers, which handles_ and events_ map to drives and events. One mutex
// guards the drives, both tables and the pending ASPI requests; private helpers that touch them
// expect the caller to hold it. desc_ is loaded once and not changed afterwards, so registry,
// version and device class queries read it without the lock. No background thread completes
// delayed requests: they finish inside calls that look at the clock or move it.
class SimulatedHost final : public platform::Host,
                            public platform::LegacyHost,
                            public platform::UsbTreeSource {
  public:
    // clock_ is built from the member dir_, not from the parameter, which has been moved from by
    // then. This works because dir_ is declared before clock_, so keep that order.
    SimulatedHost(std::string dir, sim::HostSpec desc)
        : dir_(std::move(dir)), desc_(std::move(desc)), clock_(dir_) {
        RefreshDrives();
    }

    Handle OpenDevice(std::string_view path, uint32_t /*access*/, uint32_t /*share*/) override {
        std::lock_guard lock(mutex_);
        // Picks up drives added to the folder since the last call, so a new drive can be opened
        // without restarting the host.
        RefreshDrives();
        const std::string text(path);
        // Matches exactly the six characters of \\.\e: with the letter at index 4 and the colon at
        // index 5. That example looks up letter E and gets the trace name "E:". Other text,
        // including the same path with a trailing backslash, is treated as a native path below.
        if (text.size() == 6 && text.compare(0, 4, "\\\\.\\") == 0 && text[5] == ':') {
            const char letter =
                static_cast<char>(std::toupper(static_cast<unsigned char>(text[4])));
            auto found = FindLetter(letter);
            if (!found || found->type == sim::LetterType::Absent || !found->drive->Present()) {
                return kInvalidHandle;
            }
            return Bind(found->drive, found->lun, std::string(1, letter) + ":");
        }
        // A native path naming one of this host's LUN images.
        auto real = RealPath(text);
        if (!real) return kInvalidHandle;
        for (auto& [name, drive] : drives_) {
            const auto desc = drive->Description();
            for (uint32_t lun = 0; lun < desc.luns.size(); ++lun) {
                // `real` holds a value here, so an image that cannot be resolved gives nullopt and
                // does not match. Both sides are resolved, which lets a relative or symlinked path
                // find its LUN.
                if (RealPath(drive->LunImagePath(lun)) == real) {
                    if (!drive->Present()) return kInvalidHandle;
                    return Bind(drive.get(), lun, text);
                }
            }
        }
        return kInvalidHandle;
    }

    bool CloseDevice(Handle h) override {
        std::lock_guard lock(mutex_);
        // The number erased tells whether the handle was open, so closing it a second time returns
        // false.
        return handles_.erase(h) > 0;
    }

    // Translates the request record into a drive command for the LUN bound at open. The mutex
    // stays held while the drive executes, so requests from several threads run one after another.
    // False means the handle is unknown, the buffer is missing or the drive did not execute the
    // command.
    bool Transfer(Handle h, ScsiRequest& request) override {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(h);
        if (it == handles_.end()) return false;
        sim::Command command;
        command.cdb = request.record.Cdb;
        command.direction = DirectionOf(request.record);
        command.data = static_cast<uint8_t*>(request.data);
        command.length = request.record.DataTransferLength;
        command.lun = it->second.lun;
        // A transfer length without a buffer is refused before it reaches the drive; a null buffer
        // with length 0 is fine.
        if (command.length > 0 && command.data == nullptr) return false;
        return it->second.drive->Execute(command);
    }

    // Records nothing: the answer only says whether the drive is present and its LUN is not marked
    // as held. There is therefore no lock state to release in CloseDevice.
    bool LockVolume(Handle h) override {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(h);
        if (it == handles_.end() || !it->second.drive->Present()) return false;
        const auto desc = it->second.drive->Description();
        // The range check comes first because the description is fetched anew here and may list
        // fewer LUNs than when the handle was bound.
        return it->second.lun < desc.luns.size() && !desc.luns[it->second.lun].volumeHeld;
    }

    DriveType DriveTypeOf(std::string_view root) override {
        std::lock_guard lock(mutex_);
        // Accepts "E", "e:" and "E:\" but not "\\.\E:", whose first character is no letter.
        // Characters after the colon are ignored.
        if (root.empty() || !std::isalpha(static_cast<unsigned char>(root[0])) ||
            (root.size() > 1 && root[1] != ':')) {
            return DriveType::NoRootDir;
        }
        RefreshDrives();
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
        if (auto found = FindLetter(letter)) {
            // A letter owned by a virtual drive is settled here. While that drive is away the
            // answer is NoRootDir, even if extraLetters lists the same letter.
            return found->drive->Present() ? TypeOf(found->type) : DriveType::NoRootDir;
        }
        for (const auto& [extra, type] : desc_.extraLetters) {
            if (extra == letter) return TypeOf(type);
        }
        return DriveType::NoRootDir;
    }

    std::string TraceName(Handle h) override {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(h);
        return it == handles_.end() ? std::string("?") : it->second.traceName;
    }

    platform::LegacyHost* Legacy() override { return this; }

    std::optional<VersionRecord> QueryVersion(VersionForm form) override {
        const auto& v = desc_.version;
        // Each form of the query has its own failure switch, so a host can refuse the extended
        // form and still answer the plain one.
        if (form == VersionForm::Extended ? v.extendedFails : v.plainFails) return std::nullopt;
        return VersionRecord{v.major, v.minor, v.build, v.platformId};
    }

    AspiManager* LoadAspiManager() override {
        std::lock_guard lock(mutex_);
        if (!desc_.aspi.present) return nullptr;
        // Created on first use and then reused, so repeated loads return the same pointer until
        // UnloadAspiManager.
        if (!aspi_) aspi_ = std::make_unique<SimAspiManager>(*this);
        return aspi_.get();
    }

    // Pointers from LoadAspiManager are dangling after this. Pending requests are dropped without
    // writing a status or signalling an event, which also ends the host's use of the callers'
    // blocks.
    void UnloadAspiManager() override {
        std::lock_guard lock(mutex_);
        aspi_.reset();
        pending_.clear();
    }

    EventHandle CreateEvent(bool manualReset, bool initiallySet) override {
        std::lock_guard lock(mutex_);
        // Event numbers go up by 4 and are not reused after CloseEvent, so a stale handle finds
        // nothing instead of a newer event.
        const EventHandle e = nextEvent_;
        nextEvent_ += 4;
        events_[e] = Event{manualReset, initiallySet};
        return e;
    }
    void SignalEvent(EventHandle e) override {
        std::lock_guard lock(mutex_);
        if (auto it = events_.find(e); it != events_.end()) it->second.set = true;
    }
    void ResetEvent(EventHandle e) override {
        std::lock_guard lock(mutex_);
        if (auto it = events_.find(e); it != events_.end()) it->second.set = false;
    }
    // Waits in virtual time by jumping from one due request to the next. With the clock at 1000, a
    // limit of 500 and a request due at 1200, the clock moves to 1200, the request completes and
    // the event is tested again. If the request were due at 1600, the clock would stop at 1500 and
    // the result would be false.
    bool WaitEvent(EventHandle e, uint32_t milliseconds) override {
        std::lock_guard lock(mutex_);
        const uint64_t start = clock_.NowMs();
        // The sum is taken in 64 bits, so a long limit does not wrap round to a deadline in the
        // past.
        const uint64_t deadline = milliseconds == kInfinite ? kNever : start + milliseconds;
        for (;;) {
            auto it = events_.find(e);
            if (it == events_.end()) return false;
            // Tested before looking at pending work, so an event that is already set returns at
            // once and leaves the clock alone. An automatic event is cleared here, which lets one
            // signal satisfy one wait.
            if (it->second.set) {
                if (!it->second.manual) it->second.set = false;
                return true;
            }
            // Only a pending ASPI completion can signal it in virtual time.
            const uint64_t next = NextDue();
            if (next == kNever || next > deadline) break;
            clock_.AdvanceTo(next);
            CompleteDue();
        }
        // Nothing will signal it before the limit; an endless wait ends here
        // rather than hang a process that has nobody else to signal it.
        if (deadline != kNever) AdvanceClockTo(deadline);
        return false;
    }
    void CloseEvent(EventHandle e) override {
        std::lock_guard lock(mutex_);
        events_.erase(e);
    }

    // Named locks are lock files under the host folder, so that every
    // process using this host shares them.
    std::unique_ptr<NamedLock> CreateNamedLock(std::string_view name, bool owned) override {
        ::mkdir((dir_ + "/locks").c_str(), 0755);
        auto lock = CreateFileLock(dir_ + "/locks/" + LockFileName(name));
        if (lock && owned) lock->Wait();
        return lock;
    }
    std::unique_ptr<NamedLock> OpenNamedLock(std::string_view name) override {
        return OpenFileLock(dir_ + "/locks/" + LockFileName(name));
    }
    // Journals of virtual drives stay with them, never among a real user's.
    std::string StateDirectory() override { return dir_ + "/state-home"; }

    // Waits twice: first in real time, shortened by speedFactor, then in virtual time for the full
    // length. The real wait happens before the mutex is taken, so other threads can use the host
    // during it.
    void Sleep(uint32_t milliseconds) override {
        if (desc_.speedFactor > 0 && milliseconds > 0) {
            const uint64_t us = uint64_t{milliseconds} * 1000 / desc_.speedFactor;
            // With 2500 ms and a factor of 1, us is 2500000, which splits into 2 seconds and
            // 500000000 nanoseconds. The remainder keeps tv_nsec below one second, as nanosleep
            // demands.
            struct timespec ts {
                static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000
            };
            // nanosleep writes the time left back into ts, so a sleep interrupted by a signal
            // resumes with the remainder instead of starting over.
            while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        }
        std::lock_guard lock(mutex_);
        AdvanceClockTo(clock_.NowMs() + milliseconds);
    }
    uint64_t TickMilliseconds() override {
        std::lock_guard lock(mutex_);
        // Finishes due requests before reporting the time, so a caller that polls a block's status
        // against the clock sees the completion as soon as its time has come.
        CompleteDue();
        return clock_.NowMs();
    }
    uint64_t TimeSeconds() override {
        std::lock_guard lock(mutex_);
        CompleteDue();
        return sim::kClockEpochSeconds + clock_.NowMs() / 1000;
    }
    LocalTime LocalNow() override {
        // TimeSeconds takes the mutex itself and also completes due requests. gmtime_r is used
        // below so that the result does not depend on the time zone of the machine running the
        // simulation.
        const time_t t = static_cast<time_t>(TimeSeconds());
        struct tm parts {};
        ::gmtime_r(&t, &parts);
        return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                         parts.tm_hour,        parts.tm_min,     parts.tm_sec};
    }

    // Distinguishes two outcomes: nullopt when the matching class is set up to fail, and an empty
    // list when the class is not described at all. GUIDs are compared without case.
    std::optional<std::vector<ClassDevice>> EnumerateClassDevices(
        std::string_view classGuid) override {
        const std::string wanted = Lower(classGuid);
        for (auto it = desc_.classDevices.begin(); it != desc_.classDevices.end(); ++it) {
            if (Lower(it.key()) != wanted) continue;
            if (!it->is_array()) return std::nullopt;  // "fail"
            std::vector<ClassDevice> devices;
            for (const auto& d : *it) {
                ClassDevice device;
                if (d.contains("description")) {
                    device.description = d["description"].get<std::string>();
                }
                device.descriptionFails = d.value("descriptionFails", false);
                if (d.contains("hardwareKey")) {
                    for (auto v = d["hardwareKey"].begin(); v != d["hardwareKey"].end(); ++v) {
                        device.hardwareKey[v.key()] = v->get<std::string>();
                    }
                }
                devices.push_back(std::move(device));
            }
            return devices;
        }
        return std::vector<ClassDevice>{};
    }

    std::optional<std::string> ReadRegistryValue(std::string_view keyPath,
                                                 std::string_view name) override {
        const nlohmann::json* key = FindKey(keyPath);
        // A key that is listed without "values" gives the same answer as a key that does not
        // exist.
        if (key == nullptr || !key->contains("values")) return std::nullopt;
        const std::string wanted = Lower(name);
        for (auto v = (*key)["values"].begin(); v != (*key)["values"].end(); ++v) {
            if (Lower(v.key()) == wanted) return v->get<std::string>();
        }
        return std::nullopt;
    }

    // Collects children from two sources: the "subkeys" list of the key itself and deeper keys
    // that lie below it. For "A/B", the entry "a\b\Disk\0" contributes "Disk". A key counts as
    // existing even when only such a deeper entry implies it, whereas ReadRegistryValue needs the
    // key itself to be listed.
    std::optional<std::vector<std::string>> EnumerateRegistrySubkeys(
        std::string_view keyPath) override {
        const std::string wanted = KeyOf(keyPath);
        bool exists = false;
        std::vector<std::string> subkeys;
        auto add = [&](const std::string& sub) {
            // Several deeper entries can share one child, so duplicates are dropped without regard
            // to case and the first spelling found is kept.
            if (std::none_of(subkeys.begin(), subkeys.end(),
                             [&](const std::string& s) { return Lower(s) == Lower(sub); })) {
                subkeys.push_back(sub);
            }
        };
        for (auto it = desc_.registry.begin(); it != desc_.registry.end(); ++it) {
            const std::string key = KeyOf(it.key());
            if (key == wanted) {
                exists = true;
                if (it->contains("subkeys")) {
                    for (const auto& s : (*it)["subkeys"]) add(s.get<std::string>());
                }
            } else if (key.size() > wanted.size() + 1 &&
                       key.compare(0, wanted.size(), wanted) == 0 && key[wanted.size()] == '\\') {
                exists = true;
                // The child's own spelling, taken from the original text.
                std::string original = it.key();
                std::replace(original.begin(), original.end(), '/', '\\');
                while (!original.empty() && original.front() == '\\') {
                    original.erase(original.begin());
                }
                // Leading separators were removed from `original` just as KeyOf removed them from
                // `key`, so the length of `wanted` marks the same position in both.
                const std::string rest = original.substr(wanted.size() + 1);
                add(rest.substr(0, rest.find('\\')));
            }
        }
        if (!exists) return std::nullopt;
        return subkeys;
    }

    // The tree is read from host.json at each call: `trennic sim plug` may
    // have changed it from another process.
    UsbTreeSource* UsbTree() override { return this; }
    UsbTreeSnapshot ReadTree() override {
        std::lock_guard lock(mutex_);
        RefreshDrives();
        // Loaded into a local value: desc_ keeps the state from construction, so the registry,
        // version and ASPI answers do not change with the file. If loading or parsing fails, the
        // tree is empty.
        auto spec = sim::LoadHostSpec(dir_);
        if (!spec) return {};
        auto usb = sim::ParseUsbSpec(spec.value->usb, dir_, "usb");
        if (!usb) return {};
        return sim::BuildUsbTree(*usb.value,
                                 [this](const std::string& name) { return PluggedDrive(name); });
    }

    // ---- for the ASPI manager ----
    const sim::AspiSpec& Aspi() const { return desc_.aspi; }

    // The first byte of a block is its command code and decides which block type the memory is
    // read as; the second byte receives the status. The mutex taken here covers AspiExecute and
    // AspiAbort.
    uint32_t AspiSend(void* block) {
        std::lock_guard lock(mutex_);
        auto* header = static_cast<uint8_t*>(block);
        if (header[0] == kAspiExecScsiCmd) return AspiExecute(static_cast<AspiExecBlock*>(block));
        if (header[0] == kAspiAbortSrb) return AspiAbort(static_cast<AspiAbortBlock*>(block));
        header[1] = 0x80;  // invalid command
        return 0x80;
    }

  private:
    // The drive pointer is borrowed from drives_. It stays valid because entries are added there
    // but not removed or replaced.
    struct Binding {
        sim::VirtualDrive* drive;
        uint32_t lun;
        std::string traceName;
    };
    struct Found {
        sim::VirtualDrive* drive;
        uint32_t lun;
        sim::LetterType type;
    };
    // With `manual`, the event stays set until ResetEvent; otherwise the first successful wait
    // clears it.
    struct Event {
        bool manual = false;
        bool set = false;
    };
    // `block` is the caller's memory, not a copy. The caller must keep it alive until the request
    // is completed or aborted, or the manager is unloaded, because status and data are written
    // through it.
    struct Pending {
        AspiExecBlock* block;
        uint64_t due;
    };

    void RefreshDrives() {
        for (const auto& name : sim::ListDrives(dir_)) {
            // Known drives are skipped, not reopened, since replacing one would invalidate the
            // pointers held in handles_. A drive that fails to open is left out and tried again at
            // the next refresh.
            if (drives_.count(name)) continue;
            auto drive = sim::VirtualDrive::Open(dir_, name, clock_);
            if (drive) drives_[name] = std::move(*drive.value);
        }
    }

    // Supplies BuildUsbTree with a drive's LUN types and image paths, or nullopt while the drive
    // is unknown or away. The paths are ones OpenDevice accepts as native paths. Inside the class
    // this method hides the type of the same name, hence the sim:: qualifier.
    std::optional<sim::PluggedDrive> PluggedDrive(const std::string& name) {
        auto it = drives_.find(name);
        if (it == drives_.end() || !it->second->Present()) return std::nullopt;
        sim::PluggedDrive plugged;
        const auto desc = it->second->Description();
        for (uint32_t lun = 0; lun < desc.luns.size(); ++lun) {
            const std::string image = it->second->LunImagePath(lun);
            plugged.lunTypes.push_back(desc.luns[lun].type);
            plugged.lunPaths.push_back(RealPath(image).value_or(image));
        }
        return plugged;
    }

    // Compares the letter exactly, so callers convert it to upper case first. It does not test
    // whether the drive is present; callers do that. If two LUNs claim one letter, the drive whose
    // name sorts first wins.
    std::optional<Found> FindLetter(char letter) {
        for (auto& [name, drive] : drives_) {
            const auto desc = drive->Description();
            for (uint32_t lun = 0; lun < desc.luns.size(); ++lun) {
                if (desc.luns[lun].letter == letter) {
                    return Found{drive.get(), lun, desc.luns[lun].type};
                }
            }
        }
        return std::nullopt;
    }

    Handle Bind(sim::VirtualDrive* drive, uint32_t lun, std::string traceName) {
        const Handle h = nextHandle_;
        nextHandle_ += 4;
        handles_[h] = Binding{drive, lun, std::move(traceName)};
        return h;
    }

    const nlohmann::json* FindKey(std::string_view keyPath) const {
        const std::string wanted = KeyOf(keyPath);
        for (auto it = desc_.registry.begin(); it != desc_.registry.end(); ++it) {
            if (KeyOf(it.key()) == wanted) return &*it;
        }
        return nullptr;
    }

    // ---- ASPI ----

    const sim::AspiAdapterSpec* Adapter(uint8_t index) const {
        return index < desc_.aspi.adapters.size() ? &desc_.aspi.adapters[index] : nullptr;
    }

    // Runs a block on its adapter's drive and completes it.
    void Complete(AspiExecBlock* block) {
        const sim::AspiAdapterSpec* adapter = Adapter(block->hostAdapter);
        RefreshDrives();
        auto it = adapter ? drives_.find(adapter->drive) : drives_.end();
        bool delivered = false;
        std::string traceName = adapter ? adapter->drive : std::string("?");
        // The data-in flag decides first; without it a non-zero length means Out. A block with
        // neither, such as a command that moves no data, gets None.
        const Direction direction = (block->flags & kAspiFlagDataIn) ? Direction::In
                                    : block->bufferLength            ? Direction::Out
                                                                     : Direction::None;
        if (it != drives_.end()) {
            const auto desc = it->second->Description();
            // LUNs that have a letter are traced as "E:", the same form OpenDevice uses; the
            // others keep the drive's name.
            if (adapter->lun < desc.luns.size() && desc.luns[adapter->lun].letter) {
                traceName = std::string(1, desc.luns[adapter->lun].letter) + ":";
            }
            sim::Command command;
            command.cdb = block->cdb;
            command.direction = direction;
            command.data = static_cast<uint8_t*>(block->buffer);
            command.length = block->bufferLength;
            command.lun = adapter->lun;
            if (command.length == 0 || command.data != nullptr) {
                delivered = it->second->Execute(command);
            }
        }
        TraceRequest(traceName, block->cdb, direction, block->bufferLength, delivered);
        block->status = delivered ? kAspiStatusDone : kAspiStatusError;
        Signal(block);
    }

    // Looks the event up by number, so an event closed while the request was pending is skipped
    // without harm.
    void Signal(AspiExecBlock* block) {
        if ((block->flags & kAspiFlagEventNotify) && block->postEvent != kNoEvent) {
            if (auto e = events_.find(block->postEvent); e != events_.end()) e->second.set = true;
        }
    }

    // Chooses when the block completes. The return value is the block's status at that moment, so
    // a delayed request normally returns pending and changes later, inside a call that moves or
    // reads the clock.
    uint32_t AspiExecute(AspiExecBlock* block) {
        if (Adapter(block->hostAdapter) == nullptr) {
            block->status = 0x81;  // invalid host adapter
            return 0x81;
        }
        block->status = kAspiStatusPending;
        switch (desc_.aspi.completion) {
            case sim::AspiCompletion::Immediate:
                Complete(block);
                return block->status;
            case sim::AspiCompletion::Delayed:
                pending_.push_back(Pending{block, clock_.NowMs() + desc_.aspi.delayMs});
                // With no delay the request is due already, so it is finished before returning,
                // along with others that have come due.
                if (desc_.aspi.delayMs == 0) CompleteDue();
                return block->status;
            case sim::AspiCompletion::Never:
                // The request stays listed so that AspiAbort can find it; apart from unloading the
                // manager, an abort is its only way out.
                pending_.push_back(Pending{block, kNever});
                return kAspiStatusPending;
        }
        return kAspiStatusPending;
    }

    // Finds the request by the address of its block. If it has completed already or was never
    // queued, nothing is aborted, yet the abort itself still reports done. An aborted request is
    // traced as not delivered and signals its event, so a waiter is released.
    uint32_t AspiAbort(AspiAbortBlock* abort) {
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending& p) { return p.block == abort->toAbort; });
        if (it != pending_.end()) {
            AspiExecBlock* block = it->block;
            pending_.erase(it);
            TraceRequest(AspiTraceName(block), block->cdb,
                         (block->flags & kAspiFlagDataIn) ? Direction::In
                         : block->bufferLength            ? Direction::Out
                                                          : Direction::None,
                         block->bufferLength, false);
            block->status = kAspiStatusAborted;
            Signal(block);
        }
        abort->status = kAspiStatusDone;
        return kAspiStatusDone;
    }

    std::string AspiTraceName(const AspiExecBlock* block) {
        const sim::AspiAdapterSpec* adapter = Adapter(block->hostAdapter);
        if (adapter == nullptr) return "?";
        auto it = drives_.find(adapter->drive);
        if (it != drives_.end()) {
            const auto desc = it->second->Description();
            if (adapter->lun < desc.luns.size() && desc.luns[adapter->lun].letter) {
                return std::string(1, desc.luns[adapter->lun].letter) + ":";
            }
        }
        return adapter->drive;
    }

    uint64_t NextDue() const {
        uint64_t next = kNever;
        for (const auto& p : pending_) next = std::min(next, p.due);
        return next;
    }

    // Completes what is due at the current time, in the order it was queued. The entry is erased
    // before its block completes, and the index then stays put because the next entry has moved
    // into that place.
    void CompleteDue() {
        if (pending_.empty()) return;
        const uint64_t now = clock_.NowMs();
        for (size_t i = 0; i < pending_.size();) {
            if (pending_[i].due <= now) {
                AspiExecBlock* block = pending_[i].block;
                pending_.erase(pending_.begin() + static_cast<long>(i));
                Complete(block);
            } else {
                ++i;
            }
        }
    }

    // Moves the clock to `target`, completing pending requests on the way in order.
    void AdvanceClockTo(uint64_t target) {
        // Stops at each due time instead of jumping straight to the target. With requests due at
        // 100 and 300 and a target of 500, the first completes with the clock at 100 and the
        // second at 300. Requests due at kNever end the loop.
        for (uint64_t next = NextDue(); next != kNever && next <= target; next = NextDue()) {
            clock_.AdvanceTo(next);
            CompleteDue();
        }
        clock_.AdvanceTo(target);
    }

    std::recursive_mutex mutex_;
    std::string dir_;
    sim::HostSpec desc_;
    // Declared before drives_, so it exists when the drives are opened with it and is destroyed
    // after them.
    sim::HostClock clock_;
    std::map<std::string, std::unique_ptr<sim::VirtualDrive>> drives_;
    std::map<Handle, Binding> handles_;
    Handle nextHandle_ = 0x1000;
    std::map<EventHandle, Event> events_;
    EventHandle nextEvent_ = 0x7000;
    std::unique_ptr<SimAspiManager> aspi_;
    std::vector<Pending> pending_;
};

bool SimAspiManager::HasSupportInfo() const {
    return host_.Aspi().supportInfoExport;
}
bool SimAspiManager::HasSendCommand() const {
    return host_.Aspi().sendCommandExport;
}
uint32_t SimAspiManager::GetSupportInfo() {
    // Capped at 255 so that the count stays within the low byte; the status sits in the byte above
    // it. Two adapters therefore give the done status shifted left by 8, plus 2.
    const auto count = static_cast<uint32_t>(std::min<size_t>(host_.Aspi().adapters.size(), 255));
    return (uint32_t{kAspiStatusDone} << 8) | count;
}
uint32_t SimAspiManager::SendCommand(void* block) {
    // Caught here because AspiSend reads the first byte at once. The code is the same one an
    // unknown command gets.
    if (block == nullptr) return 0x80;
    return host_.AspiSend(block);
}

}  // namespace

std::unique_ptr<platform::Host> MakeSimulatedHost(const std::string& hostDir, std::string* why) {
    // Trailing slashes are cut so that joined paths hold a single separator: "a/b//" becomes
    // "a/b". The size test keeps a lone "/" from becoming empty.
    std::string dir = hostDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    auto desc = LoadHostSpec(dir);
    if (!desc) {
        // Two cases are told apart: a host file with an error, which is described in detail, and a
        // folder with no host in it.
        if (why != nullptr) {
            *why = desc.error ? desc.error->Describe() : dir + ": holds no virtual host";
        }
        return nullptr;
    }
    return std::make_unique<SimulatedHost>(dir, std::move(*desc.value));
}

}  // namespace trennic::sim
