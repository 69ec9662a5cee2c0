// The names of the files in a drive's state folder (internal to sim/; the
// layout is in docs/virtual-drive.md).
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "sim/sim.h"

namespace trennic::sim::drive_files {

inline constexpr const char* kRegisters = "registers.bin";
inline constexpr const char* kReserved = "reserved.bin";
inline constexpr const char* kSystem = "system.bin";
inline constexpr const char* kHeaders = "headers.bin";
inline constexpr const char* kFirmware = "firmware.json";
inline constexpr const char* kCore = "core.json";
inline constexpr const char* kGeneration = "generation";
inline constexpr const char* kLock = "lock";

// A failed file call, with the system's reason.
inline SimError FileError(const std::string& path, const std::string& what) {
    return SimError{path, "", what + ": " + std::strerror(errno)};
}

}  // namespace trennic::sim::drive_files
