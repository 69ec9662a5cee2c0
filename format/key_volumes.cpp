// The volumes of a partitioned key's parts: the small FAT of the parts below
// 16 MiB and the large one through the shared layout search, each written
// through the path its part needs (the private part of the encrypted scheme
// encrypted with the controller's data key, so that it reads after login).
#include <algorithm>
#include <cstring>
#include <vector>

#include "channel/current_device.h"
#include "format/fat_image.h"
#include "format/fat_layout.h"
#include "format/key_format.h"
#include "format/key_io.h"
#include "platform/bytes.h"
#include "secure/key_family.h"
#include "secure/private_area.h"

namespace trennic::format {
namespace {

using secure::KeyFamily;

// Writes and reads of one part at part-relative addresses.
class PartWriter {
  public:
    PartWriter(Handle h, const PartTarget& part) : h_(h), part_(part), path_(PathFor(h, part)) {}

    // Encrypting writes change `buffer`.
    bool Write(uint8_t* buffer, uint32_t at, uint32_t count) const {
        switch (path_) {
            case Path::Lun:
                return WriteLunSectors(h_, buffer, part_.start + at, count, part_.lun);
            case Path::Private: {
                // An open private area of 0x0801 is addressed within the LUN.
                const bool within =
                    secure::KeyFamilyOf(channel::Current().chipId) == KeyFamily::V0801;
                return WritePrivateSectors(h_, buffer, (within ? part_.start : 0) + at, count,
                                           part_.lun);
            }
            case Path::Encrypted:
                return WritePrivateSectors(h_, buffer, at, count, part_.lun);
        }
        return false;
    }

    // As the host sees the part once it is switched in.
    bool Read(uint8_t* buffer, uint32_t at, uint32_t count) const {
        if (!ReadLunSectors(h_, buffer, part_.start + at, count, part_.lun)) return false;
        return path_ != Path::Encrypted ||
               TransformWithLoadedKey(h_, buffer, size_t{count} * kSectorBytes, false);
    }

  private:
    enum class Path { Lun, Private, Encrypted };
    static Path PathFor(Handle h, const PartTarget& part) {
        if (!part.privatePart) return Path::Lun;
        if (secure::UsesEncryptedScheme(h)) return Path::Encrypted;
        return secure::IsPrivateAreaOpen(h) ? Path::Private : Path::Lun;
    }

    Handle h_;
    PartTarget part_;
    Path path_;
};

uint32_t SmallClusterSectors(uint32_t v) {
    if (v <= 0x20000) return 2;
    if (v <= 0x40000) return 4;
    if (v <= 0x80000) return 8;
    if (v <= 0x100000) return 16;
    if (v <= 0x200000) return 32;
    return 64;
}

// Clusters of a small volume of v sectors with FATs of f sectors each.
uint32_t SmallClusters(uint32_t v, uint32_t c, uint32_t f) {
    const uint64_t used = uint64_t{kSmallReservedSectors} + kSmallRootSectors + 2ull * f;
    return used >= v ? 0 : static_cast<uint32_t>((v - used) / c);
}

bool CountsAsFat12(uint32_t clusters) {
    return clusters <= kFat12MaxClusters;
}

// The FAT type is the cluster count's, and the count depends on the FAT's
// size: a volume whose 16-bit FAT leaves a FAT12 count gets a 12-bit FAT;
// when that smaller FAT frees enough sectors to give a FAT16 count again,
// the smallest 16-bit FAT that covers its own count is tried, and failing
// that the 12-bit FAT grows until its count is a FAT12 one.
void ChooseSmallFat(uint32_t v, uint32_t c, FatType& type, uint32_t& f) {
    type = FatType::Fat16;
    f = ((v / c) + 255) / 256;
    if (!CountsAsFat12(SmallClusters(v, c, f))) return;
    type = FatType::Fat12;
    const uint32_t f12 = ((v / c + 2) * 3 / 2 + kSectorBytes - 1) / kSectorBytes;
    f = f12;
    if (CountsAsFat12(SmallClusters(v, c, f))) return;
    uint32_t f16 = 1;
    while (uint64_t{f16} * (kSectorBytes / 2) < uint64_t{SmallClusters(v, c, f16)} + 2) ++f16;
    if (!CountsAsFat12(SmallClusters(v, c, f16))) {
        type = FatType::Fat16;
        f = f16;
        return;
    }
    while (!CountsAsFat12(SmallClusters(v, c, f))) ++f;
}

void PutLabelEntry(uint8_t* entry, const Sector& boot, size_t labelAt) {
    std::memcpy(entry, boot.data() + labelAt, bpb::kLabelLength);
    entry[dirent::kAttribute] = dirent::kAttrVolumeLabel;
    const uint32_t stamp = FatTimestamp();
    PutLe16(entry + dirent::kWriteTime, static_cast<uint16_t>(stamp));
    PutLe16(entry + dirent::kWriteDate, static_cast<uint16_t>(stamp >> 16));
}

bool HasLabel(const char* label) {
    return label != nullptr && label[0] != 0;
}

}  // namespace

bool PlanSmallVolume(uint32_t n, SmallVolume& out) {
    if (n < kSmallestVolumeSectors) return false;
    const uint32_t v = n - kSmallPartitionStart;
    const uint32_t c = SmallClusterSectors(v);
    FatType type = FatType::Fat16;
    uint32_t f = 0;
    ChooseSmallFat(v, c, type, f);
    out.sectorsPerCluster = c;
    out.fatSectors = f;
    out.type = type;

    Sector& m = out.mbr;
    m = SmallMbrTemplate();
    std::fill(m.begin() + kSmallMbrCodeBytes, m.begin() + mbr::kSignature, uint8_t{0});
    m[mbr::kEntryStatus] = 0x80;
    m[mbr::kEntryStartChs] = 1;
    m[mbr::kEntryStartChs + 1] = 1;
    m[mbr::kEntryStartChs + 2] = 0;
    m[mbr::kEntryType] = type == FatType::Fat12 ? 0x01 : 0x0E;
    m[mbr::kEntryEndChs] = 254;
    m[mbr::kEntryEndChs + 1] = 63;
    m[mbr::kEntryEndChs + 2] = static_cast<uint8_t>((v >> 14) & 0xFF);
    PutLe32(m.data() + mbr::kEntryFirstSector, kSmallPartitionStart);
    PutLe32(m.data() + mbr::kEntrySectorCount, v);

    Sector& b = out.boot;
    b = SmallFat16BootTemplate();
    std::memcpy(b.data() + bpb::kOemName, "MSWIN4.1", 8);
    PutLe16(b.data() + bpb::kBytesPerSector, kSectorBytes);
    b[bpb::kSectorsPerCluster] = static_cast<uint8_t>(c);
    PutLe16(b.data() + bpb::kReservedSectors, kSmallReservedSectors);
    b[bpb::kFatCount] = 2;
    PutLe16(b.data() + bpb::kRootEntries, kFat1xRootEntries);
    PutLe16(b.data() + bpb::kTotalSectors16, 0);
    b[bpb::kMedia] = kMediaByte;
    PutLe16(b.data() + bpb::kFatSize16, static_cast<uint16_t>(f));
    PutLe16(b.data() + bpb::kSectorsPerTrack, 63);
    PutLe16(b.data() + bpb::kHeads, 255);
    PutLe32(b.data() + bpb::kHiddenSectors, kSmallPartitionStart);
    PutLe32(b.data() + bpb::kTotalSectors32, v);
    b[bpb::kDriveNumber16] = 0x80;
    b[bpb::kBootSignature16] = 0x29;
    PutLe32(b.data() + bpb::kVolumeId16, 1234);
    std::memcpy(b.data() + bpb::kFsType16, type == FatType::Fat12 ? "FAT12   " : "FAT16   ", 8);
    return true;
}

uint32_t FormatSmallVolume(Handle h, const PartTarget& part, const char* label) {
    SmallVolume sv;
    if (!PlanSmallVolume(part.sectors, sv)) return TN_OK;
    // FAT checkers compare the boot sector's label with the root entry's.
    SetBootSectorLabel(sv.boot, FatType::Fat16, HasLabel(label) ? label : "");
    const PartWriter writer(h, part);
    if (!writer.Write(sv.mbr.data(), 0, 1)) return TN_ERR_KEY_WRITE;

    std::vector<uint8_t> buffer(size_t{kSmallReservedSectors} * kSectorBytes, 0);
    std::memcpy(buffer.data(), sv.boot.data(), kSectorBytes);
    if (!writer.Write(buffer.data(), kSmallPartitionStart, kSmallReservedSectors)) {
        return TN_ERR_KEY_WRITE;
    }

    const uint32_t f = sv.fatSectors;
    buffer.assign(size_t{std::max<uint32_t>(f, kSmallRootSectors)} * kSectorBytes, 0);
    const Sector head = FatHeadSector(sv.type);
    std::memcpy(buffer.data(), head.data(), 4);
    const uint32_t fat = kSmallPartitionStart + kSmallReservedSectors;
    // Encrypting writes change the buffer: each write gets its own copy.
    for (const uint32_t at : {fat, fat + f}) {
        std::vector<uint8_t> copy = buffer;
        if (!writer.Write(copy.data(), at, f)) return TN_ERR_KEY_WRITE;
    }

    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    const bool named =
        std::memcmp(sv.boot.data() + bpb::kLabel16, kNoLabel.data(), bpb::kLabelLength) != 0;
    if (named) PutLabelEntry(buffer.data(), sv.boot, bpb::kLabel16);
    if (!writer.Write(buffer.data(), fat + 2 * f, kSmallRootSectors)) return TN_ERR_KEY_WRITE;
    return TN_OK;
}

uint32_t FormatLargeVolume(Handle h, const PartTarget& part, const char* label, int fatRequest) {
    if (fatRequest != kChooseFat32 && fatRequest != kChooseFat1x &&
        fatRequest != kChooseFat32ElseFat1x) {
        return TN_ERR_KEY_READ;
    }
    // The key's choices are the older rule of the shared search, without
    // the recovery fixups.
    const FatRules rules{false, true};
    auto layout = PlanFatLayout(part.sectors, fatRequest, rules);
    if (!layout) return TN_ERR_KEY_READ;
    SetVolumeLabel(*layout, HasLabel(label) ? label : "");
    if (layout->type == FatType::Fat32) {
        std::memcpy(layout->bootSector.data() + bpb::kVolumeId32, "1234", 4);
    }
    const std::vector<ImageSector> content =
        ImageContent(*layout, platform::ActiveHost().LocalNow());
    const uint32_t total = layout->ImageSectors();

    // The area is streamed in runs that end on LUN-relative 1 MiB bounds, so
    // that no run needs the unit read of its neighbour.
    constexpr uint32_t kRun = 2048;
    const PartWriter writer(h, part);
    std::vector<uint8_t> buffer(size_t{kRun} * kSectorBytes, 0);
    size_t next = 0;
    for (uint32_t at = 0; at < total;) {
        const uint32_t lunAt = part.start + at;
        const uint32_t count = std::min(kRun - lunAt % kRun, total - at);
        std::fill(buffer.begin(), buffer.begin() + size_t{count} * kSectorBytes, uint8_t{0});
        for (; next < content.size() && content[next].index < at + count; ++next) {
            std::memcpy(buffer.data() + size_t{content[next].index - at} * kSectorBytes,
                        content[next].bytes.data(), kSectorBytes);
        }
        if (!writer.Write(buffer.data(), at, count)) return TN_ERR_KEY_WRITE;
        at += count;
    }

    Sector back{};
    if (!writer.Read(back.data(), 0, 1)) return TN_ERR_KEY_READ;
    if (back != layout->mbr) return TN_ERR_KEY_WRITE;
    if (!writer.Read(back.data(), layout->partitionStart, 1)) return TN_ERR_KEY_READ;
    if (back != layout->bootSector) return TN_ERR_KEY_WRITE;
    return TN_OK;
}

}  // namespace trennic::format
