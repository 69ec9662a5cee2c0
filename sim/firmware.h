// The firmware parts of the virtual controller. The command path offers each
// command to the recovery firmware, then to the device firmware, then answers
// it from the core model (registers, reserved sectors, system area, LUNs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/sim.h"

namespace trennic::sim {

struct FirmwareContext {
    DriveState& state;
    uint64_t nowMs;  // the virtual clock
    // The drive leaves the host now and comes back after `ms` (reboot, restart).
    void (*leaveHost)(void* self, uint32_t ms);
    void* self;
    void LeaveHost(uint32_t ms) { leaveHost(self, ms); }
};

// Recovery firmware: downloaded code, erase and LLF runs, results, restart.
// nullopt: not its command; true/false: delivered or not.
std::optional<bool> RecoveryFirmwareCommand(FirmwareContext& context, const Command& command);
// Fills a fresh drive's system area, memory pages and U-block for its family.
void FillRecoveryFactoryState(DriveState& state);
// Checks the drive description's "recovery" section; nullopt when sound.
std::optional<SimError> ValidateRecoverySection(const nlohmann::json& section,
                                                const std::string& file);

// Device firmware: register blocks (identifiers, serial, capacity, read-only),
// the flash-level reserved-sector store, write protection.
std::optional<bool> DeviceFirmwareCommand(FirmwareContext& context, const Command& command);
void FillDeviceFactoryState(DriveState& state);
std::optional<SimError> ValidateDeviceSection(const nlohmann::json& section,
                                              const std::string& file);

// Older-family firmware (drives whose description has an "older" section):
// flash ID table, system blocks, the one-call format, block access.
std::optional<bool> OlderFirmwareCommand(FirmwareContext& context, const Command& command);
void FillOlderFactoryState(DriveState& state);
std::optional<SimError> ValidateOlderSection(const nlohmann::json& section,
                                             const std::string& file);
// Partitioned-key firmware: the LUN layout of the settings sector, the
// private-area switch, the data key, the LUN attribute registers.
std::optional<bool> KeyFirmwareCommand(FirmwareContext& context, const Command& command);
// The factory password sector of encrypted-scheme drives.
void FillKeyFactoryState(DriveState& state);

}  // namespace trennic::sim
