// The firmware parts of the virtual controller. The command path offers each
// command to the recovery firmware, then to the device firmware, then answers
// it from the core model (registers, reserved sectors, system area, LUNs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/sim.h"

namespace trennic::sim {

// The virtual clock as one command sees it. It is read when the command
// first asks for it: most commands need no time, and reading the shared
// clock costs a lock.
class CommandTime {
  public:
    CommandTime(uint64_t (*read)(void* self), void* self) : read_(read), self_(self) {}
    operator uint64_t() const { return read_(self_); }

  private:
    uint64_t (*read_)(void* self);
    void* self_;
};

struct FirmwareContext {
    DriveState& state;
    CommandTime nowMs;  // the virtual clock
    // The drive leaves the host now and comes back after `ms` (reboot, restart).
    void (*leaveHost)(void* self, uint32_t ms);
    void* self;
    void LeaveHost(uint32_t ms) { leaveHost(self, ms); }
};

// What `parse` makes of the drive's description, kept while the description
// stays the same (one entry for each call site and thread). `parse` returns
// nullopt for a section it refuses. Valid until the next call.
template <typename Section, typename Parse>
const Section* ParsedOnce(const DriveState& state, Parse&& parse) {
    struct Entry {
        uint64_t stamp = 0;
        std::optional<Section> value;
    };
    thread_local Entry entry;
    const uint64_t stamp = state.DescriptionStamp();
    if (stamp == 0 || stamp != entry.stamp) {
        entry.value = parse();
        entry.stamp = stamp;
    }
    return entry.value ? &*entry.value : nullptr;
}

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
