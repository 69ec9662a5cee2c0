// Planning a single-partition FAT volume: type, cluster size, partition
// start, FAT size, and the MBR and boot sector that describe them.
#pragma once

#include <cstdint>
#include <optional>

#include "format/fat_templates.h"
#include "trennic.h"

namespace trennic::format {

// File-system choice as callers pass it.
inline constexpr int kChooseFat32 = TN_FS_CHOICE_FAT32;
inline constexpr int kChooseFat1x = TN_FS_CHOICE_FAT1X;
inline constexpr int kChooseFat32ElseFat1x = TN_FS_CHOICE_FAT32_ELSE_FAT1X;

struct FatRules {
    bool fixups = false;     // the record's dwEnableFixups is nonzero
    bool olderRule = false;  // starts must also pass the older FAT-size test
};
// The rules a recovery record asks for.
FatRules RulesFor(uint32_t enableFixups, uint8_t updateCodeBank, uint32_t oldCodeBank);

struct FatLayout {
    FatType type = FatType::Fat16;
    uint32_t totalSectors = 0;       // T: MBR, gap and partition
    uint32_t sectorsPerCluster = 0;  // s
    uint32_t partitionStart = 0;     // P, relative to the MBR
    uint32_t fatSectors = 0;         // F, one FAT
    uint32_t clusters = 0;           // data clusters of the volume
    Geometry geometry;
    Sector mbr{};
    Sector bootSector{};

    uint32_t PartitionSectors() const { return totalSectors - partitionStart; }
    uint32_t FirstFatSector() const { return partitionStart + kReservedSectors; }
    uint32_t RootSector() const { return FirstFatSector() + kFatCount * fatSectors; }
    uint32_t RootSectors() const {
        return type == FatType::Fat32 ? sectorsPerCluster : kFat1xRootSectors;
    }
    // Sectors written: everything up to the end of the root directory.
    uint32_t ImageSectors() const { return RootSector() + RootSectors(); }
};

// Type, cluster size and start for T sectors; nullopt when no layout exists.
// The boot sector's label field holds kNoLabel.
std::optional<FatLayout> PlanFatLayout(uint32_t totalSectors, int choice, const FatRules& rules);

// Fills the boot sector's label (see SetBootSectorLabel).
void SetVolumeLabel(FatLayout& layout, const char* label);

}  // namespace trennic::format
