// Tying drive letters to the controllers behind them, the controller's serial
// text and the LUN that answers, and the scan of every supported drive.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/host.h"
#include "trennic.h"

namespace trennic::device {

using platform::Handle;

inline constexpr const char* kCdRomClass = "{4D36E965-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kDiskClass = "{4D36E967-E325-11CE-BFC1-08002BE10318}";

inline constexpr uint32_t kSerialFieldBytes = 25;
inline constexpr uint32_t kPassThroughScanEntries = 24;
inline constexpr uint32_t kAspiPassEntries = 10;
inline constexpr uint32_t kRegistryPathBytes = 260;
inline constexpr uint32_t kDriveLetterValueBytes = 32;

// Status 0, 3 (no known family) or 10 (read failed). `out` holds at least 26
// zeroed bytes; the text goes in without its leading zero bytes.
uint32_t ReadDeviceSerial(Handle h, uint8_t* out);
// 0xFF: no such notion for this chip, or the status page could not be read.
uint8_t QueryLunIndex(Handle h);
// Pass-through mode: the open volume handle (the caller's) or -1. ASPI mode:
// 1 when the letter was tied to an ASPI address, else -1.
Handle OpenDriveByLetter(char letter);
// ASPI mode: the instance path under "Enum\SCSI" of a device's hardware key.
bool FindScsiEnumKey(const std::map<std::string, std::string>& hardwareKey,
                     char (&path)[kRegistryPathBytes]);
// Fills at most `capacity` entries; the count written.
uint32_t ScanDrives(DiskList* list, uint32_t capacity, uint32_t* result, bool cdromClass);
uint32_t FindLunDriveLetter(Handle h, uint32_t lun, char* letter);

// Windows 98 / ME instance-path rules: identifier and wanted LUN. False when
// the path cannot name a device (ME: the two last "&" adjacent).
struct InstanceId {
    char identifier[kSerialFieldBytes + 1] = {};
    uint8_t wantedLun = 0;
};
bool ParseInstancePath(const char* path, bool windowsMe, uint8_t registryLun, InstanceId& out);

}  // namespace trennic::device
