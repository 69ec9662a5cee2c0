// The firmware parts of the virtual controller. The command path offers each
// command to the recovery firmware, then to the device firmware, then answers
// it from the core model (registers, reserved sectors, system area, LUNs).
#pragma once

#include <cstdint>
#include <memory>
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

// A firmware section as parsed from the drive's description, kept while
// the description stays the same: parsing it for every command cost more
// than most commands. The drive that runs the commands owns one for each
// part that keeps its section (FirmwareSections), so drives and threads
// never share one.
template <typename Section>
class ParsedSection {
  public:
    // `parse` returns null for a section it refuses. Valid until the next call.
    template <typename Parse>
    const Section* Get(const DriveState& state, Parse&& parse) {
        const uint64_t stamp = state.DescriptionStamp();
        if (stamp == 0 || stamp != stamp_) {
            value_ = parse();
            stamp_ = stamp;
        }
        return value_.get();
    }

  private:
    uint64_t stamp_ = 0;
    std::shared_ptr<const Section> value_;  // shared: the section's type is the part's own
};

struct RecoverySection;
struct DeviceSection;
struct FirmwareSections {
    ParsedSection<RecoverySection> recovery;
    ParsedSection<DeviceSection> device;
};

struct FirmwareContext {
    DriveState& state;
    CommandTime nowMs;  // the virtual clock
    // The drive leaves the host now and comes back after `ms` (reboot, restart).
    void (*leaveHost)(void* self, uint32_t ms);
    void* self;
    FirmwareSections& sections;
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
