// The open-device list, the kit lock "TrenUSBD" and device selection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "channel/current_device.h"
#include "platform/host.h"

namespace trennic::device {

using platform::Handle;

inline constexpr uint32_t kSerialBytes = 26;  // 25 characters and a terminator

struct OpenDeviceNode {
    Handle handle = platform::kInvalidHandle;
    char driveLetter = 0;
    uint8_t defaultReservedIndex = 16;
    std::array<uint8_t, kSerialBytes> serial{};
    uint8_t lunIndex = 0;
    uint32_t chipId = 0;
    channel::AspiAddress aspi{};
};

// List operations. Each is safe to call from several threads; callers of the
// open-device family still hold the kit lock so that list and current-device
// state change together.
void AppendOpenDevice(const OpenDeviceNode& node);
// Removes the first node with this handle; false when there is none.
bool RemoveOpenDevice(Handle handle);
std::optional<OpenDeviceNode> FindOpenDevice(Handle handle);
// Appends the node under the handle an ASPI-mode open gets: 1 for an empty
// list, else one above the last node's. Returns the handle.
Handle AppendWithPseudoHandle(OpenDeviceNode node);
// Drops the nodes of one drive: the node of `handle`, and every node whose
// serial text is exactly `serial` (a zero-terminated text of at most
// kSerialBytes). A blank serial names no drive: only the handle's node goes.
// Returns how many went. The handles are not closed.
size_t DropOpenDevicesOfDrive(Handle handle, const uint8_t* serial);
std::vector<OpenDeviceNode> OpenDevices();

// Loads the current-device state from the first node with this handle and
// stores its LUN index through `lunIndex` (may be null). No match: false, nothing changed.
bool SelectOpenDevice(Handle handle, uint8_t* lunIndex);

// The kit lock. CreateKitLock makes the named lock once per process and
// keeps it for the life of the process.
inline constexpr const char* kKitLockName = "TrenUSBD";
void CreateKitLock();

// One hold of the kit lock. Before any CreateKitLock anywhere the named lock
// does not exist and the holder runs without it.
class KitLock {
  public:
    KitLock();   // AcquireKitLock
    ~KitLock();  // ReleaseKitLock, unless released already
    KitLock(const KitLock&) = delete;
    KitLock& operator=(const KitLock&) = delete;
    void Release();
    bool Held() const { return lock_ != nullptr; }

  private:
    std::unique_ptr<platform::NamedLock> lock_;
};

void ResetOpenDevicesForTesting();

}  // namespace trennic::device
