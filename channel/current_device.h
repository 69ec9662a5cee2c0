// The current-device state: one set for the whole process, describing the
// device selected or probed last. The command builders read the chip ID;
// device/ loads it on selection.
#pragma once

#include <cstdint>

namespace trennic::channel {

struct AspiAddress {
    uint8_t hostAdapter = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
};

struct CurrentDevice {
    uint32_t chipId = 0;
    uint8_t defaultReservedIndex = 16;
    char driveLetter = 0;
    AspiAddress aspi{};
    uint8_t flashLevelFlag = 0;
};

// The process-wide state. Callers serialise through the kit lock.
CurrentDevice& Current();
void ResetCurrentDeviceForTesting();

}  // namespace trennic::channel
