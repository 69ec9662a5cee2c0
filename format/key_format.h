// The partitioned-key format: the layout check, the settings-sector fields
// per family, the volumes of the public and private parts and the image LUN.
// Callers hold the kit lock and have selected the device.
#pragma once

#include <cstdint>
#include <string>

#include "format/fat_templates.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::format {

using platform::Handle;

inline constexpr uint32_t kLargeVolumeSectors = 0x8000;  // 16 MiB
// Below this a small volume has no room for its own structures.
inline constexpr uint32_t kSmallestVolumeSectors = 128;
inline constexpr uint32_t kSmallPartitionStart = 63;
inline constexpr uint32_t kSmallReservedSectors = 6;
inline constexpr uint32_t kSmallRootSectors = 32;
inline constexpr uint32_t kImageChunkBytes = 65536;
inline constexpr uint32_t kMaxKeyEntries = 4;

// The local time as a FAT date (high half) and time (low half).
uint32_t FatTimestamp();
uint32_t FatTimestamp(const platform::LocalTime& t);

// `lun` is the LUN index of the open-device list: the password record whose
// data key the private parts of the encrypted scheme are written with.
uint32_t FormatKey(Handle h, uint8_t lun, const usb_key_partition_info_t* entries, uint32_t count);

// Where each write of a part goes: the data LUN, and whether the part is
// the private one (its LUN-relative start is the public size).
struct PartTarget {
    uint32_t lun = 0;
    uint32_t start = 0;    // P, LUN-relative
    uint32_t sectors = 0;  // N
    bool privatePart = false;
};

// The small-volume FAT (partition at 63, 6 reserved sectors, 512 root
// entries); 0, or 34 when a write failed. A part too small for it is left
// as it is.
uint32_t FormatSmallVolume(Handle h, const PartTarget& part, const char* label);
// The planned sectors of a small volume, relative to the part: what
// FormatSmallVolume writes, for tests and checks. Empty when the part is
// too small.
struct SmallVolume {
    uint32_t sectorsPerCluster = 0;
    uint32_t fatSectors = 0;
    FatType type = FatType::Fat16;
    Sector mbr{};
    Sector boot{};
};
bool PlanSmallVolume(uint32_t sectors, SmallVolume& out);

// The large-volume FAT through the shared layout search; 0, 22, 33 or 34.
uint32_t FormatLargeVolume(Handle h, const PartTarget& part, const char* label, int fatRequest);

// The image file into the image LUN; 0, 10, 34, 36, 43 or 60.
uint32_t WriteKeyImage(Handle h, const std::string& kitPath);

}  // namespace trennic::format
