#include "format/fat_image.h"

#include <algorithm>
#include <cstring>

#include "channel/commands.h"
#include "platform/bytes.h"

namespace trennic::format {

void StampDirEntryTimes(uint8_t* entry, const platform::LocalTime& now) {
    // FAT dates run from 1980 to 2107; a clock outside gives the nearest end.
    const int year = std::clamp(now.year, 1980, 2107);
    const auto time = static_cast<uint16_t>(now.hour * 2048 + now.minute * 32 + now.second / 2);
    const auto date = static_cast<uint16_t>((year - 1980) * 512 + now.month * 32 + now.day);
    entry[dirent::kCreationTenths] = 0;
    PutLe16(entry + dirent::kCreationTime, time);
    PutLe16(entry + dirent::kCreationDate, date);
    PutLe16(entry + dirent::kAccessDate, date);
    PutLe16(entry + dirent::kWriteTime, time);
    PutLe16(entry + dirent::kWriteDate, date);
}

std::vector<ImageSector> ImageContent(const FatLayout& l, const platform::LocalTime& now) {
    std::vector<ImageSector> out;
    auto add = [&out](uint32_t index, const Sector& bytes) { out.push_back({index, bytes}); };
    const uint32_t p = l.partitionStart;
    add(0, l.mbr);
    add(p, l.bootSector);
    if (l.type == FatType::Fat32) {
        // The root directory takes cluster 2; every other cluster is free.
        const Sector info = BuildFsInfo(l.clusters - 1, 3);
        const Sector signature = SignatureSector();
        add(p + 1, info);
        add(p + 2, signature);
        add(p + 6, l.bootSector);
        add(p + 7, info);
        add(p + 8, signature);
    }
    const Sector head = FatHeadSector(l.type);
    add(l.FirstFatSector(), head);
    add(l.FirstFatSector() + l.fatSectors, head);

    const size_t signatureAt =
        l.type == FatType::Fat32 ? bpb::kBootSignature32 : bpb::kBootSignature16;
    // A volume without a label has no label entry: one named "NO NAME" or
    // only spaces is refused by FAT checkers.
    const uint8_t* label = l.bootSector.data() + LabelOffset(l.type);
    const bool unnamed = std::equal(kNoLabel.begin(), kNoLabel.end(), label);
    if (l.bootSector[signatureAt] == 0x29 && !unnamed) {
        Sector root{};
        std::memcpy(root.data() + dirent::kName, label, bpb::kLabelLength);
        root[dirent::kAttribute] = dirent::kAttrVolumeLabel;
        StampDirEntryTimes(root.data(), now);
        add(l.RootSector(), root);
    }
    return out;
}

bool WriteFatImage(platform::Handle h, uint32_t firstSector, const FatLayout& l) {
    const std::vector<ImageSector> content = ImageContent(l, platform::ActiveHost().LocalNow());
    const uint32_t total = l.ImageSectors();

    // The image is mostly the zeros of the two FATs: it is sent request by
    // request from one request's buffer, the few sectors with content copied
    // in where they fall.
    std::vector<uint8_t> buffer(size_t{kWriteChunkSectors} * kSectorBytes, 0);
    size_t next = 0;
    for (uint32_t at = 0; at < total;) {
        const uint32_t count = std::min(kWriteChunkSectors, total - at);
        bool dirty = false;
        for (; next < content.size() && content[next].index < at + count; ++next) {
            std::memcpy(buffer.data() + size_t{content[next].index - at} * kSectorBytes,
                        content[next].bytes.data(), kSectorBytes);
            dirty = true;
        }
        const bool sent = channel::CmdWriteLbaChunked(h, buffer.data(), firstSector + at, count,
                                                      kWriteChunkSectors);
        if (!sent) return false;
        if (dirty) std::fill(buffer.begin(), buffer.end(), uint8_t{0});
        at += count;
    }

    Sector back{};
    if (!channel::CmdReadLba(h, back.data(), firstSector, 1) || back != l.mbr) return false;
    back.fill(0);
    if (!channel::CmdReadLba(h, back.data(), firstSector + l.partitionStart, 1) ||
        back != l.bootSector) {
        return false;
    }
    return VerifyFatImage(h, firstSector, l, content);
}

}  // namespace trennic::format
