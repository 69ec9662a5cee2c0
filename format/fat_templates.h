// Built-in FAT templates and tables: cluster sizes, the CHS geometry table,
// the master boot record and the boot sectors. Shared by the single-volume
// format and the partitioned-key format.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace trennic::format {

inline constexpr uint32_t kSectorBytes = 512;
using Sector = std::array<uint8_t, kSectorBytes>;

enum class FatType : uint8_t { Fat12, Fat16, Fat32 };

inline constexpr uint32_t kReservedSectors = 32;
inline constexpr uint32_t kFatCount = 2;
inline constexpr uint8_t kMediaByte = 0xF8;
inline constexpr uint16_t kFat1xRootEntries = 512;
inline constexpr uint32_t kFat1xRootSectors = kFat1xRootEntries * 32 / kSectorBytes;  // 32
inline constexpr uint32_t kFat12MaxClusters = 4084;   // 4085 and up is FAT16
inline constexpr uint32_t kFat16MaxClusters = 65524;  // 65525 and up is FAT32
inline constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5;
inline constexpr uint32_t kLargestClusterSectors = 128;

// ---- Offsets ----------------------------------------------------------------
namespace mbr {
inline constexpr size_t kMessage = 0xB8;
inline constexpr size_t kDiskSignature = 0x1B8;
inline constexpr size_t kEntry = 0x1BE;  // first partition entry
inline constexpr size_t kEntryStatus = 0x1BE;
inline constexpr size_t kEntryStartChs = 0x1BF;
inline constexpr size_t kEntryType = 0x1C2;
inline constexpr size_t kEntryEndChs = 0x1C3;
inline constexpr size_t kEntryFirstSector = 0x1C6;
inline constexpr size_t kEntrySectorCount = 0x1CA;
inline constexpr size_t kSignature = 0x1FE;
}  // namespace mbr

namespace bpb {
inline constexpr size_t kJump = 0x00;
inline constexpr size_t kOemName = 0x03;
inline constexpr size_t kBytesPerSector = 0x0B;
inline constexpr size_t kSectorsPerCluster = 0x0D;
inline constexpr size_t kReservedSectors = 0x0E;
inline constexpr size_t kFatCount = 0x10;
inline constexpr size_t kRootEntries = 0x11;
inline constexpr size_t kTotalSectors16 = 0x13;
inline constexpr size_t kMedia = 0x15;
inline constexpr size_t kFatSize16 = 0x16;
inline constexpr size_t kSectorsPerTrack = 0x18;
inline constexpr size_t kHeads = 0x1A;
inline constexpr size_t kHiddenSectors = 0x1C;
inline constexpr size_t kTotalSectors32 = 0x20;
// FAT12/16 extended fields
inline constexpr size_t kDriveNumber16 = 0x24;
inline constexpr size_t kBootSignature16 = 0x26;
inline constexpr size_t kVolumeId16 = 0x27;
inline constexpr size_t kLabel16 = 0x2B;
inline constexpr size_t kFsType16 = 0x36;
// FAT32 extended fields
inline constexpr size_t kFatSize32 = 0x24;
inline constexpr size_t kExtFlags = 0x28;
inline constexpr size_t kFsVersion = 0x2A;
inline constexpr size_t kRootCluster = 0x2C;
inline constexpr size_t kFsInfoSector = 0x30;
inline constexpr size_t kBackupBootSector = 0x32;
inline constexpr size_t kDriveNumber32 = 0x40;
inline constexpr size_t kBootSignature32 = 0x42;
inline constexpr size_t kVolumeId32 = 0x43;
inline constexpr size_t kLabel32 = 0x47;
inline constexpr size_t kFsType32 = 0x52;
inline constexpr size_t kBootCode32 = 0x5A;
inline constexpr size_t kSignature = 0x1FE;
inline constexpr size_t kLabelLength = 11;
}  // namespace bpb

namespace fsinfo {
inline constexpr size_t kLeadSignature = 0;
inline constexpr size_t kStructSignature = 484;
inline constexpr size_t kFreeCount = 488;
inline constexpr size_t kNextFree = 492;
inline constexpr size_t kTrailSignature = 508;
}  // namespace fsinfo

namespace dirent {
inline constexpr size_t kName = 0;
inline constexpr size_t kAttribute = 11;
inline constexpr size_t kCreationTenths = 13;
inline constexpr size_t kCreationTime = 14;
inline constexpr size_t kCreationDate = 16;
inline constexpr size_t kAccessDate = 18;
inline constexpr size_t kWriteTime = 22;
inline constexpr size_t kWriteDate = 24;
inline constexpr size_t kSize = 32;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
}  // namespace dirent

// ---- Tables -------------------------------------------------------------------

// Sectors per cluster by size in MiB; 0 where the file system is not allowed.
uint32_t Fat1xClusterSectors(uint64_t mib);
uint32_t Fat32ClusterSectors(uint64_t mib, bool fixups);

struct Geometry {
    uint16_t heads = 0;
    uint16_t sectorsPerTrack = 0;
};
// The CHS translation for a size in MiB. Sizes beyond the table's last row
// keep that row: the CHS fields cannot describe such drives anyway, and a
// 16-bit key that wrapped would give a 64 GiB drive the geometry of a floppy.
Geometry GeometryFor(uint64_t mib);

// Start or end CHS of a sector value, encoded as the partition entry holds it.
std::array<uint8_t, 3> EncodeChs(uint32_t value, const Geometry& g);

// ---- Templates ----------------------------------------------------------------

// The text the MBR's boot code prints.
inline constexpr std::string_view kMbrMessage =
    "Pen Drive Without Operating System.Remove Pen Drive And Reboot. ";

// The MBR template: boot code, message, signature; no partition entry yet.
Sector MbrTemplate();
// The boot-sector templates before the format fills the BPB.
Sector Fat1xBootTemplate();
Sector Fat32BootTemplate();

struct PartitionEntry {
    uint32_t firstSector = 0;  // P, relative to the MBR
    uint32_t sectorCount = 0;  // T - P
    uint8_t type = 0;
    Geometry geometry;
};
// The MBR with its single partition entry.
Sector BuildMbr(const PartitionEntry& entry);
// Partition type byte of a file system of the given size.
uint8_t PartitionTypeFor(FatType type, uint32_t sectorCount);

struct BootFields {
    FatType type = FatType::Fat16;
    uint32_t sectorsPerCluster = 0;
    uint32_t fatSectors = 0;     // one FAT
    uint32_t totalSectors = 0;   // T - P
    uint32_t hiddenSectors = 0;  // P
    Geometry geometry;
};
// The boot sector with its BPB filled; the label field holds kNoLabel.
Sector BuildBootSector(const BootFields& f);

// The label field of a volume without a label.
inline constexpr std::string_view kNoLabel = "NO NAME    ";

// Puts the label into the boot sector's label field: letters and digits are
// kept where they stand, anything else leaves a space. At most 11 characters
// of `label` are looked at. A label that keeps no character is kNoLabel.
void SetBootSectorLabel(Sector& boot, FatType type, const char* label);
// Offset of the label field for the type.
size_t LabelOffset(FatType type);

// The small-volume templates of the partitioned-key format: an MBR whose
// first 432 bytes are boot code and messages, and a FAT16 boot sector whose
// 448 bytes from offset 0x3E are boot code and messages. Both loaders print
// their message and hand over to the BIOS.
inline constexpr size_t kSmallMbrCodeBytes = 432;
inline constexpr size_t kSmallBootCodeOffset = 0x3E;
inline constexpr size_t kSmallBootCodeBytes = 448;
Sector SmallMbrTemplate();
Sector SmallFat16BootTemplate();

Sector BuildFsInfo(uint32_t freeClusters, uint32_t nextFree);
// A sector whose only content is the 0x55 0xAA signature.
Sector SignatureSector();
// The first sector of each FAT.
Sector FatHeadSector(FatType type);

}  // namespace trennic::format
