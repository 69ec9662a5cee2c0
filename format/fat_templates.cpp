#include "format/fat_templates.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace trennic::format {
namespace {

// clang-format off

// MBR boot code, 16-bit real mode, loaded at 0000:7C00. It moves itself to
// 0000:0600, prints the message at offset 0xB8 through the BIOS teletype and
// hands over to the BIOS boot-failure handler.
constexpr uint8_t kMbrBootCode[] = {
    0xFA,                          // 00  cli
    0x31, 0xC0,                    // 01  xor  ax, ax
    0x8E, 0xD0,                    // 03  mov  ss, ax
    0xBC, 0x00, 0x7C,              // 05  mov  sp, 0x7C00
    0x8E, 0xD8,                    // 08  mov  ds, ax
    0x8E, 0xC0,                    // 0A  mov  es, ax
    0xFB,                          // 0C  sti
    0xFC,                          // 0D  cld
    0xBE, 0x00, 0x7C,              // 0E  mov  si, 0x7C00
    0xBF, 0x00, 0x06,              // 11  mov  di, 0x0600
    0xB9, 0x00, 0x01,              // 14  mov  cx, 0x0100          ; 256 words
    0xF3, 0xA5,                    // 17  rep  movsw
    0xEA, 0x1E, 0x06, 0x00, 0x00,  // 19  jmp  0x0000:0x061E       ; on in the copy
    0xBE, 0xB8, 0x06,              // 1E  mov  si, 0x06B8          ; the message
    0xAC,                          // 21  lodsb                    ; next:
    0x84, 0xC0,                    // 22  test al, al
    0x74, 0x09,                    // 24  jz   0x2F
    0xB4, 0x0E,                    // 26  mov  ah, 0x0E            ; teletype output
    0xBB, 0x07, 0x00,              // 28  mov  bx, 0x0007          ; page 0, grey
    0xCD, 0x10,                    // 2B  int  0x10
    0xEB, 0xF2,                    // 2D  jmp  0x21
    0xCD, 0x18,                    // 2F  int  0x18                ; boot failure
    0xF4,                          // 31  hlt
    0xEB, 0xFD,                    // 32  jmp  0x31
};

// FAT32 boot code from offset 0x5A: prints its message, waits for a key and
// hands over to the BIOS boot-failure handler.
constexpr size_t kFat32MessageOffset = 0x80;
constexpr uint8_t kFat32BootCode[] = {
    0xFA,                          // 5A  cli
    0x31, 0xC0,                    // 5B  xor  ax, ax
    0x8E, 0xD0,                    // 5D  mov  ss, ax
    0xBC, 0x00, 0x7C,              // 5F  mov  sp, 0x7C00
    0xFB,                          // 62  sti
    0x8E, 0xD8,                    // 63  mov  ds, ax
    0xFC,                          // 65  cld
    0xBE, 0x80, 0x7C,              // 66  mov  si, 0x7C80          ; the message
    0xAC,                          // 69  lodsb                    ; next:
    0x84, 0xC0,                    // 6A  test al, al
    0x74, 0x09,                    // 6C  jz   0x77
    0xB4, 0x0E,                    // 6E  mov  ah, 0x0E            ; teletype output
    0xBB, 0x07, 0x00,              // 70  mov  bx, 0x0007
    0xCD, 0x10,                    // 73  int  0x10
    0xEB, 0xF2,                    // 75  jmp  0x69
    0x32, 0xE4,                    // 77  xor  ah, ah              ; wait for a key
    0xCD, 0x16,                    // 79  int  0x16
    0xCD, 0x18,                    // 7B  int  0x18                ; boot failure
    0xF4,                          // 7D  hlt
    0xEB, 0xFD,                    // 7E  jmp  0x7D
};

// clang-format on

constexpr std::string_view kFat32Message =
    "This drive holds no operating system.\r\nRemove it and press a key.\r\n";

static_assert(sizeof(kMbrBootCode) <= mbr::kMessage, "MBR boot code overlaps its message");
static_assert(mbr::kMessage + kMbrMessage.size() + 1 <= mbr::kDiskSignature,
              "MBR message overlaps the disk signature");
static_assert(bpb::kBootCode32 + sizeof(kFat32BootCode) == kFat32MessageOffset,
              "FAT32 boot code and message offsets disagree");
static_assert(kFat32MessageOffset + kFat32Message.size() + 1 <= bpb::kSignature,
              "FAT32 boot message overlaps the signature");

struct GeometryRow {
    uint32_t largestMib;
    Geometry geometry;
};
constexpr GeometryRow kGeometry[] = {
    {2, {2, 16}},    {16, {2, 32}},    {32, {4, 32}},    {128, {8, 32}},    {256, {16, 32}},
    {504, {16, 63}}, {1008, {32, 63}}, {2016, {64, 63}}, {2048, {128, 63}}, {32768, {128, 63}},
};

void PutText(uint8_t* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
}

}  // namespace

uint32_t Fat1xClusterSectors(uint64_t mib) {
    if (mib < 16) return 0;
    if (mib <= 127) return 4;
    if (mib <= 255) return 8;
    if (mib <= 511) return 16;
    if (mib <= 1023) return 32;
    if (mib <= 2048) return 64;
    if (mib <= 4096) return 128;
    return 0;
}

uint32_t Fat32ClusterSectors(uint64_t mib, bool fixups) {
    if (mib < 512) return 0;
    if (mib <= 8191) return fixups ? 16 : 8;
    if (mib <= 16383) return 16;
    if (mib <= 32767) return 32;
    return 64;
}

Geometry GeometryFor(uint64_t mib) {
    for (const auto& row : kGeometry) {
        if (row.largestMib >= mib) return row.geometry;
    }
    return std::end(kGeometry)[-1].geometry;
}

std::array<uint8_t, 3> EncodeChs(uint32_t value, const Geometry& g) {
    const uint32_t perCylinder = uint32_t{g.heads} * g.sectorsPerTrack;
    const uint32_t cylinder = value / perCylinder;
    const uint32_t head = (value % perCylinder) / g.sectorsPerTrack;
    const uint32_t sector = value % g.sectorsPerTrack + 1;
    return {static_cast<uint8_t>(head),
            static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0)),
            static_cast<uint8_t>(cylinder & 0xFF)};
}

Sector MbrTemplate() {
    Sector s{};
    std::memcpy(s.data(), kMbrBootCode, sizeof(kMbrBootCode));
    PutText(s.data() + mbr::kMessage, kMbrMessage);  // NUL follows: the sector is zeroed
    s[mbr::kSignature] = 0x55;
    s[mbr::kSignature + 1] = 0xAA;
    return s;
}

Sector SmallMbrTemplate() {
    // The loader prints the first text; the others are the usual companions.
    static constexpr char kTexts[] =
        "Missing operating system\r\n\0Invalid partition table\0Error loading operating "
        "system\0";
    static_assert(mbr::kMessage + sizeof(kTexts) <= kSmallMbrCodeBytes);
    Sector s{};
    std::memcpy(s.data(), kMbrBootCode, sizeof(kMbrBootCode));
    std::memcpy(s.data() + mbr::kMessage, kTexts, sizeof(kTexts));
    s[mbr::kSignature] = 0x55;
    s[mbr::kSignature + 1] = 0xAA;
    return s;
}

Sector SmallFat16BootTemplate() {
    static constexpr char kTexts[] =
        "Invalid system disk\r\nReplace the disk, and then press any key\r\n\0Disk I/O "
        "error\0";
    // The FAT32 loader is position independent but for its message address.
    constexpr size_t kMessageAddressAt = 13;
    constexpr size_t kMessage = kSmallBootCodeOffset + sizeof(kFat32BootCode);
    static_assert(kMessage + sizeof(kTexts) <= kSmallBootCodeOffset + kSmallBootCodeBytes);
    Sector s{};
    const uint8_t jump[] = {0xEB, 0x3C, 0x90};
    std::memcpy(s.data(), jump, sizeof(jump));
    std::memcpy(s.data() + kSmallBootCodeOffset, kFat32BootCode, sizeof(kFat32BootCode));
    PutLe16(s.data() + kSmallBootCodeOffset + kMessageAddressAt,
            static_cast<uint16_t>(0x7C00 + kMessage));
    std::memcpy(s.data() + kMessage, kTexts, sizeof(kTexts));
    s[bpb::kSignature] = 0x55;
    s[bpb::kSignature + 1] = 0xAA;
    return s;
}

Sector Fat1xBootTemplate() {
    Sector s{};
    const uint8_t jump[] = {0xEB, 0x00, 0x90};
    std::memcpy(s.data(), jump, sizeof(jump));
    PutText(s.data() + bpb::kOemName, "        ");
    s[bpb::kDriveNumber16] = 0x80;
    s[bpb::kDriveNumber16 + 1] = 0;
    s[bpb::kBootSignature16] = 0x29;
    const uint8_t volumeId[] = {0x13, 0x18, 0xFD, 0xE0};
    std::memcpy(s.data() + bpb::kVolumeId16, volumeId, sizeof(volumeId));
    s[bpb::kSignature] = 0x55;
    s[bpb::kSignature + 1] = 0xAA;
    return s;
}

Sector Fat32BootTemplate() {
    Sector s{};
    const uint8_t jump[] = {0xEB, 0x58, 0x90};
    std::memcpy(s.data(), jump, sizeof(jump));
    PutText(s.data() + bpb::kOemName, "MSDOS5.0");
    std::memcpy(s.data() + bpb::kBootCode32, kFat32BootCode, sizeof(kFat32BootCode));
    PutText(s.data() + kFat32MessageOffset, kFat32Message);
    s[bpb::kSignature] = 0x55;
    s[bpb::kSignature + 1] = 0xAA;
    return s;
}

uint8_t PartitionTypeFor(FatType type, uint32_t sectorCount) {
    switch (type) {
        case FatType::Fat12:
            return 0x01;
        case FatType::Fat16:
            return sectorCount < 65536 ? 0x04 : 0x06;
        case FatType::Fat32:
            return 0x0B;
    }
    return 0;
}

Sector BuildMbr(const PartitionEntry& e) {
    Sector s = MbrTemplate();
    const uint8_t diskSignature[] = {0x01, 0x02, 0x03, 0x04};
    std::memcpy(s.data() + mbr::kDiskSignature, diskSignature, sizeof(diskSignature));
    s[mbr::kEntryStatus] = 0x00;
    const auto start = EncodeChs(e.firstSector, e.geometry);
    std::copy(start.begin(), start.end(), s.begin() + mbr::kEntryStartChs);
    s[mbr::kEntryType] = e.type;
    const auto end = EncodeChs(e.sectorCount, e.geometry);
    std::copy(end.begin(), end.end(), s.begin() + mbr::kEntryEndChs);
    PutLe32(s.data() + mbr::kEntryFirstSector, e.firstSector);
    PutLe32(s.data() + mbr::kEntrySectorCount, e.sectorCount);
    return s;
}

Sector BuildBootSector(const BootFields& f) {
    const bool fat32 = f.type == FatType::Fat32;
    Sector s = fat32 ? Fat32BootTemplate() : Fat1xBootTemplate();
    uint8_t* p = s.data();
    PutLe16(p + bpb::kBytesPerSector, kSectorBytes);
    p[bpb::kSectorsPerCluster] = static_cast<uint8_t>(f.sectorsPerCluster);
    PutLe16(p + bpb::kReservedSectors, kReservedSectors);
    p[bpb::kFatCount] = kFatCount;
    PutLe16(p + bpb::kRootEntries, fat32 ? 0 : kFat1xRootEntries);
    if (!fat32 && f.totalSectors < 65536) {
        PutLe16(p + bpb::kTotalSectors16, static_cast<uint16_t>(f.totalSectors));
        PutLe32(p + bpb::kTotalSectors32, 0);
    } else {
        PutLe16(p + bpb::kTotalSectors16, 0);
        PutLe32(p + bpb::kTotalSectors32, f.totalSectors);
    }
    p[bpb::kMedia] = kMediaByte;
    PutLe16(p + bpb::kFatSize16, fat32 ? 0 : static_cast<uint16_t>(f.fatSectors));
    PutLe16(p + bpb::kSectorsPerTrack, f.geometry.sectorsPerTrack);
    PutLe16(p + bpb::kHeads, f.geometry.heads);
    PutLe32(p + bpb::kHiddenSectors, f.hiddenSectors);
    if (fat32) {
        PutLe32(p + bpb::kFatSize32, f.fatSectors);
        PutLe16(p + bpb::kExtFlags, 0);
        PutLe16(p + bpb::kFsVersion, 0);
        PutLe32(p + bpb::kRootCluster, 2);
        PutLe16(p + bpb::kFsInfoSector, 1);
        PutLe16(p + bpb::kBackupBootSector, 6);
        std::memset(p + 0x34, 0, 12);
        p[bpb::kDriveNumber32] = 0x80;
        p[bpb::kDriveNumber32 + 1] = 0;
        p[bpb::kBootSignature32] = 0x29;
        const uint8_t volumeId[] = {0x31, 0x32, 0x33, 0x34};
        std::memcpy(p + bpb::kVolumeId32, volumeId, sizeof(volumeId));
        PutText(p + bpb::kFsType32, "FAT32   ");
    } else {
        PutText(p + bpb::kFsType16, f.type == FatType::Fat12 ? "FAT12   " : "FAT16   ");
    }
    SetBootSectorLabel(s, f.type, "");
    return s;
}

size_t LabelOffset(FatType type) {
    return type == FatType::Fat32 ? bpb::kLabel32 : bpb::kLabel16;
}

void SetBootSectorLabel(Sector& boot, FatType type, const char* label) {
    uint8_t* field = boot.data() + LabelOffset(type);
    std::memset(field, ' ', bpb::kLabelLength);
    for (size_t i = 0; label != nullptr && i < bpb::kLabelLength && label[i] != '\0'; ++i) {
        const char c = label[i];
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (keep) field[i] = static_cast<uint8_t>(c);
    }
    // FAT checkers refuse a label of only spaces; the name every FAT tool
    // gives a volume without a label takes its place.
    if (std::all_of(field, field + bpb::kLabelLength, [](uint8_t b) { return b == ' '; })) {
        PutText(field, kNoLabel);
    }
}

Sector BuildFsInfo(uint32_t freeClusters, uint32_t nextFree) {
    Sector s{};
    PutLe32(s.data() + fsinfo::kLeadSignature, 0x41615252);
    PutLe32(s.data() + fsinfo::kStructSignature, 0x61417272);
    PutLe32(s.data() + fsinfo::kFreeCount, freeClusters);
    PutLe32(s.data() + fsinfo::kNextFree, nextFree);
    PutLe32(s.data() + fsinfo::kTrailSignature, 0xAA550000);
    return s;
}

Sector SignatureSector() {
    Sector s{};
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

Sector FatHeadSector(FatType type) {
    Sector s{};
    switch (type) {
        case FatType::Fat12: {
            const uint8_t head[] = {0xF8, 0xFF, 0xFF};
            std::memcpy(s.data(), head, sizeof(head));
            break;
        }
        case FatType::Fat16: {
            const uint8_t head[] = {0xF8, 0xFF, 0xFF, 0xFF};
            std::memcpy(s.data(), head, sizeof(head));
            break;
        }
        case FatType::Fat32: {
            const uint8_t head[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                    0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
            std::memcpy(s.data(), head, sizeof(head));
            break;
        }
    }
    return s;
}

}  // namespace trennic::format
