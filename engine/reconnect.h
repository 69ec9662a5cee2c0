// Finding the drive again after its reboot, and only that drive.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host.h"
#include "trennic.h"

namespace trennic::engine {

// Where the record's drive sits, taken before it reboots; none where the
// host cannot place drives.
std::optional<platform::DriveLocation> PlaceBeforeReboot(const _SDeviceInfo_4RecoveryAndUdate& r);

// Closes the record's handle, waits for the drive to come back and opens it
// again, storing its (maybe new) path. A placed drive is found only where it
// sat, and no other drive is sent anything. Unplaced, the first supported
// drive is taken, as long as no other one is present: with two, nothing
// tells them apart. TN_OK, TN_ERR_REBOOT (not back in time, or it does not
// open) or TN_ERR_REBOOT_AMBIGUOUS.
uint32_t ReconnectDrive(_SDeviceInfo_4RecoveryAndUdate& r,
                        const std::optional<platform::DriveLocation>& before);

}  // namespace trennic::engine
