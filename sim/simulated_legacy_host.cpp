// The simulated host's legacy part: the ASPI manager and its adapters,
// completion events on the virtual clock, the registry and device classes
// from host.json.
#include "sim/simulated_legacy_host.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace trennic::sim {

// The backend speaks the host layer's types throughout.
using namespace trennic::platform;

class SimAspiManager final : public AspiManager {
  public:
    explicit SimAspiManager(SimulatedLegacyHost& host) : host_(host) {}
    bool HasSupportInfo() const override;
    bool HasSendCommand() const override;
    uint32_t GetSupportInfo() override;
    uint32_t SendCommand(void* block) override;

  private:
    SimulatedLegacyHost& host_;
};

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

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

}  // namespace

bool SimAspiManager::HasSupportInfo() const {
    return host_.Aspi().supportInfoExport;
}
bool SimAspiManager::HasSendCommand() const {
    return host_.Aspi().sendCommandExport;
}
uint32_t SimAspiManager::GetSupportInfo() {
    const auto count = static_cast<uint32_t>(std::min<size_t>(host_.Aspi().adapters.size(), 255));
    return (uint32_t{kAspiStatusDone} << 8) | count;
}
uint32_t SimAspiManager::SendCommand(void* block) {
    if (block == nullptr) return 0x80;
    return host_.AspiSend(block);
}

SimulatedLegacyHost::SimulatedLegacyHost(HostCore& core) : core_(core) {}
SimulatedLegacyHost::~SimulatedLegacyHost() = default;

AspiManager* SimulatedLegacyHost::LoadAspiManager() {
    std::lock_guard lock(core_.mutex);
    if (!core_.desc.aspi.present) return nullptr;
    if (!aspi_) aspi_ = std::make_unique<SimAspiManager>(*this);
    return aspi_.get();
}

void SimulatedLegacyHost::UnloadAspiManager() {
    std::lock_guard lock(core_.mutex);
    aspi_.reset();
    pending_.clear();
}

EventHandle SimulatedLegacyHost::CreateEvent(bool manualReset, bool initiallySet) {
    std::lock_guard lock(core_.mutex);
    const EventHandle e = nextEvent_;
    nextEvent_ += 4;
    events_[e] = Event{manualReset, initiallySet};
    return e;
}
void SimulatedLegacyHost::SignalEvent(EventHandle e) {
    std::lock_guard lock(core_.mutex);
    if (auto it = events_.find(e); it != events_.end()) it->second.set = true;
}
void SimulatedLegacyHost::ResetEvent(EventHandle e) {
    std::lock_guard lock(core_.mutex);
    if (auto it = events_.find(e); it != events_.end()) it->second.set = false;
}
bool SimulatedLegacyHost::WaitEvent(EventHandle e, uint32_t milliseconds) {
    std::lock_guard lock(core_.mutex);
    const uint64_t start = core_.clock.NowMs();
    const uint64_t deadline = milliseconds == kInfinite ? kNever : start + milliseconds;
    for (;;) {
        auto it = events_.find(e);
        if (it == events_.end()) return false;
        if (it->second.set) {
            if (!it->second.manual) it->second.set = false;
            return true;
        }
        // Only a pending ASPI completion can signal it in virtual time.
        const uint64_t next = NextDue();
        if (next == kNever || next > deadline) break;
        core_.clock.AdvanceTo(next);
        CompleteDue();
    }
    // Nothing will signal it before the limit; an endless wait ends here
    // rather than hang a process that has nobody else to signal it.
    if (deadline != kNever) AdvanceClockTo(deadline);
    return false;
}
void SimulatedLegacyHost::CloseEvent(EventHandle e) {
    std::lock_guard lock(core_.mutex);
    events_.erase(e);
}

std::optional<std::vector<ClassDevice>> SimulatedLegacyHost::EnumerateClassDevices(
    std::string_view classGuid) {
    const std::string wanted = Lower(classGuid);
    for (auto it = core_.desc.classDevices.begin(); it != core_.desc.classDevices.end(); ++it) {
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

std::optional<std::string> SimulatedLegacyHost::ReadRegistryValue(std::string_view keyPath,
                                                                  std::string_view name) {
    const nlohmann::json* key = FindKey(keyPath);
    if (key == nullptr || !key->contains("values")) return std::nullopt;
    const std::string wanted = Lower(name);
    for (auto v = (*key)["values"].begin(); v != (*key)["values"].end(); ++v) {
        if (Lower(v.key()) == wanted) return v->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> SimulatedLegacyHost::EnumerateRegistrySubkeys(
    std::string_view keyPath) {
    const std::string wanted = KeyOf(keyPath);
    bool exists = false;
    std::vector<std::string> subkeys;
    auto add = [&](const std::string& sub) {
        if (std::none_of(subkeys.begin(), subkeys.end(),
                         [&](const std::string& s) { return Lower(s) == Lower(sub); })) {
            subkeys.push_back(sub);
        }
    };
    for (auto it = core_.desc.registry.begin(); it != core_.desc.registry.end(); ++it) {
        const std::string key = KeyOf(it.key());
        if (key == wanted) {
            exists = true;
            if (it->contains("subkeys")) {
                for (const auto& s : (*it)["subkeys"]) add(s.get<std::string>());
            }
        } else if (key.size() > wanted.size() + 1 && key.compare(0, wanted.size(), wanted) == 0 &&
                   key[wanted.size()] == '\\') {
            exists = true;
            // The child's own spelling, taken from the original text.
            std::string original = it.key();
            std::replace(original.begin(), original.end(), '/', '\\');
            while (!original.empty() && original.front() == '\\') {
                original.erase(original.begin());
            }
            const std::string rest = original.substr(wanted.size() + 1);
            add(rest.substr(0, rest.find('\\')));
        }
    }
    if (!exists) return std::nullopt;
    return subkeys;
}

uint32_t SimulatedLegacyHost::AspiSend(void* block) {
    std::lock_guard lock(core_.mutex);
    auto* header = static_cast<uint8_t*>(block);
    if (header[0] == kAspiExecScsiCmd) return AspiExecute(static_cast<AspiExecBlock*>(block));
    if (header[0] == kAspiAbortSrb) return AspiAbort(static_cast<AspiAbortBlock*>(block));
    header[1] = 0x80;  // invalid command
    return 0x80;
}

const nlohmann::json* SimulatedLegacyHost::FindKey(std::string_view keyPath) const {
    const std::string wanted = KeyOf(keyPath);
    for (auto it = core_.desc.registry.begin(); it != core_.desc.registry.end(); ++it) {
        if (KeyOf(it.key()) == wanted) return &*it;
    }
    return nullptr;
}

const AspiAdapterSpec* SimulatedLegacyHost::Adapter(uint8_t index) const {
    return index < core_.desc.aspi.adapters.size() ? &core_.desc.aspi.adapters[index] : nullptr;
}

// Runs a block on its adapter's drive and completes it.
void SimulatedLegacyHost::Complete(AspiExecBlock* block) {
    const AspiAdapterSpec* adapter = Adapter(block->hostAdapter);
    core_.RefreshDrives();
    auto it = adapter ? core_.drives.find(adapter->drive) : core_.drives.end();
    bool delivered = false;
    std::string traceName = adapter ? adapter->drive : std::string("?");
    const Direction direction = (block->flags & kAspiFlagDataIn) ? Direction::In
                                : block->bufferLength            ? Direction::Out
                                                                 : Direction::None;
    if (it != core_.drives.end()) {
        const auto desc = it->second->Description();
        if (adapter->lun < desc.luns.size() && desc.luns[adapter->lun].letter) {
            traceName = std::string(1, desc.luns[adapter->lun].letter) + ":";
        }
        Command command;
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

void SimulatedLegacyHost::Signal(AspiExecBlock* block) {
    if ((block->flags & kAspiFlagEventNotify) && block->postEvent != kNoEvent) {
        if (auto e = events_.find(block->postEvent); e != events_.end()) e->second.set = true;
    }
}

uint32_t SimulatedLegacyHost::AspiExecute(AspiExecBlock* block) {
    if (Adapter(block->hostAdapter) == nullptr) {
        block->status = 0x81;  // invalid host adapter
        return 0x81;
    }
    block->status = kAspiStatusPending;
    switch (core_.desc.aspi.completion) {
        case AspiCompletion::Immediate:
            Complete(block);
            return block->status;
        case AspiCompletion::Delayed:
            pending_.push_back(Pending{block, core_.clock.NowMs() + core_.desc.aspi.delayMs});
            if (core_.desc.aspi.delayMs == 0) CompleteDue();
            return block->status;
        case AspiCompletion::Never:
            pending_.push_back(Pending{block, kNever});
            return kAspiStatusPending;
    }
    return kAspiStatusPending;
}

uint32_t SimulatedLegacyHost::AspiAbort(AspiAbortBlock* abort) {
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

std::string SimulatedLegacyHost::AspiTraceName(const AspiExecBlock* block) {
    const AspiAdapterSpec* adapter = Adapter(block->hostAdapter);
    if (adapter == nullptr) return "?";
    auto it = core_.drives.find(adapter->drive);
    if (it != core_.drives.end()) {
        const auto desc = it->second->Description();
        if (adapter->lun < desc.luns.size() && desc.luns[adapter->lun].letter) {
            return std::string(1, desc.luns[adapter->lun].letter) + ":";
        }
    }
    return adapter->drive;
}

uint64_t SimulatedLegacyHost::NextDue() const {
    uint64_t next = kNever;
    for (const auto& p : pending_) next = std::min(next, p.due);
    return next;
}

void SimulatedLegacyHost::CompleteDue() {
    if (pending_.empty()) return;
    const uint64_t now = core_.clock.NowMs();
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

void SimulatedLegacyHost::AdvanceClockTo(uint64_t target) {
    for (uint64_t next = NextDue(); next != kNever && next <= target; next = NextDue()) {
        core_.clock.AdvanceTo(next);
        CompleteDue();
    }
    core_.clock.AdvanceTo(target);
}

}  // namespace trennic::sim
