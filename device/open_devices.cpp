#include "device/open_devices.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "device/chip.h"
#include "device/settings.h"

namespace trennic::device {

// The order matters when a chip meets several conditions. A rule whose mask bit is clear does not
// end the search, so a later rule can still accept the chip.
std::optional<Acceptance> AcceptChip(uint32_t chipId, uint8_t mask) {
    if (IsVariant0801(chipId) && (mask & kMaskVariant0801)) {
        return Acceptance{ChipRule::Variant0801, 0x10};
    }
    if (IsVariant1109(chipId) && (mask & kMaskVariant1109)) {
        return Acceptance{ChipRule::Variant1109, 0x10};
    }
    if (IsFamily2806(chipId) && (mask & kMaskFamily2806)) {
        return Acceptance{ChipRule::Family2806, 1};
    }
    if (IsFamily0201(chipId) && (mask & kMaskFamily0201)) {
        return Acceptance{ChipRule::Family0201, 1};
    }
    return std::nullopt;
}

std::optional<Acceptance> AcceptChip(uint32_t chipId) {
    return AcceptChip(chipId, KitSettings().controllerMask);
}

namespace {

struct OpenDeviceState {
    std::mutex mutex;  // guards the list within the process
    std::vector<OpenDeviceNode> list;
    std::mutex lockMutex;                          // guards the creation of the kit lock
    std::unique_ptr<platform::NamedLock> kitLock;  // never closed once made
};

OpenDeviceState& State() {
    static OpenDeviceState state;
    return state;
}

}  // namespace

void AppendOpenDevice(const OpenDeviceNode& node) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    s.list.push_back(node);
}

bool RemoveOpenDevice(Handle handle) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    auto it = std::find_if(s.list.begin(), s.list.end(),
                           [handle](const OpenDeviceNode& n) { return n.handle == handle; });
    if (it == s.list.end()) return false;
    s.list.erase(it);
    return true;
}

std::optional<OpenDeviceNode> FindOpenDevice(Handle handle) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    for (const auto& node : s.list) {
        if (node.handle == handle) return node;
    }
    return std::nullopt;
}

Handle AppendWithPseudoHandle(OpenDeviceNode node) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    // Numbered under the same lock as the append, so two callers cannot draw the same number.
    // After 1, 2, 3, removing 2 makes the next handle 4; removing 3 instead makes it 3 again.
    node.handle = s.list.empty() ? 1 : s.list.back().handle + 1;
    s.list.push_back(node);
    return node.handle;
}

size_t DropOpenDevicesOfDrive(Handle handle, const uint8_t* serial) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    // A prefix is not the same drive: "AB" would take "ABC999" with it.
    const size_t length = strnlen(reinterpret_cast<const char*>(serial), kSerialBytes);
    auto sameSerial = [&](const OpenDeviceNode& n) {
        return length != 0 &&
               strnlen(reinterpret_cast<const char*>(n.serial.data()), kSerialBytes) == length &&
               std::memcmp(n.serial.data(), serial, length) == 0;
    };
    const auto before = s.list.size();
    std::erase_if(s.list,
                  [&](const OpenDeviceNode& n) { return n.handle == handle || sameSerial(n); });
    return before - s.list.size();
}

std::vector<OpenDeviceNode> OpenDevices() {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    return s.list;
}

bool SelectOpenDevice(Handle handle, uint8_t* lunIndex) {
    auto node = FindOpenDevice(handle);
    if (!node) return false;
    // The list's mutex is already released here. The capacity and read-only queries hold a KitLock
    // across this selection and the commands that follow it.
    auto& current = channel::Current();
    current.defaultReservedIndex = node->defaultReservedIndex;
    current.chipId = node->chipId;
    current.driveLetter = node->driveLetter;
    current.aspi = node->aspi;
    if (lunIndex != nullptr) *lunIndex = node->lunIndex;
    return true;
}

void CreateKitLock() {
    auto& s = State();
    std::lock_guard guard(s.lockMutex);
    if (s.kitLock) return;
    auto lock = platform::ActiveHost().CreateNamedLock(kKitLockName, true);
    // Nothing is stored on failure, so the next call tries again.
    if (!lock) return;
    lock->Release();
    s.kitLock = std::move(lock);
}

KitLock::KitLock() {
    auto lock = platform::ActiveHost().OpenNamedLock(kKitLockName);
    // lock_ is set only after a successful wait, so Release gives back only what was obtained.
    if (lock && lock->Wait()) lock_ = std::move(lock);
}

KitLock::~KitLock() {
    Release();
}

void KitLock::Release() {
    if (!lock_) return;
    lock_->Release();
    // Emptying lock_ makes a second Release, such as the destructor's, do nothing.
    lock_.reset();
}

void ResetOpenDevicesForTesting() {
    auto& s = State();
    {
        std::lock_guard guard(s.mutex);
        s.list.clear();
    }
    std::lock_guard guard(s.lockMutex);
    s.kitLock.reset();
}

}  // namespace trennic::device
