// Writing a planned FAT volume to a drive and checking it.
#pragma once

#include <cstdint>
#include <vector>

#include "format/fat_layout.h"
#include "platform/host.h"

namespace trennic::format {

// Writes the date and time fields of a 32-byte directory entry.
void StampDirEntryTimes(uint8_t* entry, const platform::LocalTime& now);

// One sector of the image that is not all zeros.
struct ImageSector {
    uint32_t index = 0;  // relative to the image's first sector
    Sector bytes{};
};

// The non-zero sectors of the image, in rising order: MBR, boot area, FAT
// heads, label entry. Every other sector up to ImageSectors() is zero.
std::vector<ImageSector> ImageContent(const FatLayout& layout, const platform::LocalTime& now);

inline constexpr uint32_t kWriteChunkSectors = 32;

// Writes the image at `firstSector` in requests of at most 32 sectors, then
// reads back the MBR and the boot sector, then the whole image. Holds one
// request's worth of data.
bool WriteFatImage(platform::Handle h, uint32_t firstSector, const FatLayout& layout);

// Reads every sector of the image back, request by request, and compares it
// with what was written (`content` and zeros elsewhere).
bool VerifyFatImage(platform::Handle h, uint32_t firstSector, const FatLayout& layout,
                    const std::vector<ImageSector>& content);

}  // namespace trennic::format
