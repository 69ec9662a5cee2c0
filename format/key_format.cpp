/*
 * Repartitions a USB key and puts file systems and an optional image file on it. FormatKey checks
 * the whole request, rewrites the settings sector on the device, then formats the first two data
 * LUNs and copies the image last. That order matters, because the image copy reads the settings
 * back from the device to find its LUN. Each LUN's public part starts at 0 and its private part
 * follows directly; the size of a part decides between the small writer, which plans its own
 * FAT12/16 volume, and the large one, which streams a layout planned elsewhere.
 */
#include "format/key_format.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "channel/commands.h"
#include "channel/current_device.h"
#include "device/queries.h"
#include "device/settings.h"
#include "format/fat_image.h"
#include "format/fat_layout.h"
#include "format/key_io.h"
#include "platform/bytes.h"
#include "secure/key_family.h"
#include "secure/private_area.h"

namespace trennic::format {
namespace {

using secure::KeyFamily;
namespace st = secure::settings;

// Looked up from the current device on each call, not from a handle, so the current device must be
// the one the caller's handle belongs to.
KeyFamily Family() {
    return secure::KeyFamilyOf(channel::Current().chipId);
}

// Writes of one part: the public part through WriteLunSectors; the private
// part through WritePrivateSectors while the area is switched in. Addresses
// are relative to the part.
class PartWriter {
  public:
    // The route is chosen once, here: a private part whose area is not open at this moment is
    // written by its LUN address for the writer's whole life.
    PartWriter(Handle h, const PartTarget& part)
        : h_(h), part_(part), viaPrivate_(part.privatePart && secure::IsPrivateAreaOpen(h)) {}

    // `at` counts from the start of the part. The buffer is not const because an encrypting write
    // may change it, so a caller that needs the bytes again passes a copy.
    bool Write(uint8_t* buffer, uint32_t at, uint32_t count) const {
        if (!viaPrivate_) return WriteLunSectors(h_, buffer, part_.start + at, count, part_.lun);
        // An open private area of 0x0801 is addressed within the LUN.
        const uint32_t base = Family() == KeyFamily::V0801 ? part_.start : 0;
        // With a part starting at 0x10000, sector 63 goes out as 0x1003F on the 0x0801 family and
        // as 63 on the others.
        return WritePrivateSectors(h_, buffer, base + at, count, part_.lun);
    }

  private:
    Handle h_;
    PartTarget part_;
    bool viaPrivate_;
};

// Limits and cluster sizes double together, so v / c stays at or below 65536 up to the 32-sector
// row (0x20000 / 2 = 65536). The FATs and the fixed areas then bring the count under the FAT16
// maximum of 65524. The last row has no limit of its own; FormatParts sends large parts elsewhere.
uint32_t SmallClusterSectors(uint32_t v) {
    if (v <= 0x20000) return 2;
    if (v <= 0x40000) return 4;
    if (v <= 0x80000) return 8;
    if (v <= 0x100000) return 16;
    if (v <= 0x200000) return 32;
    return 64;
}

// Takes the label from the boot sector, so that both places hold the same filtered text. The entry
// must be zeroed beforehand: only name, attribute and write time are set.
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

// Date in the high half, time in the low half. The year has seven bits counted from 1980, hence
// the clamp to 2107. For example, 2024-05-17 13:45:30 gives date 0x58B1 and time 0x6DAF, together
// 0x58B16DAF.
uint32_t FatTimestamp(const platform::LocalTime& t) {
    const int year = std::clamp(t.year, 1980, 2107);
    const auto date = static_cast<uint32_t>((year - 1980) << 9 | t.month << 5 | t.day);
    // Five bits are left for the seconds, so they are stored in steps of two.
    const auto time = static_cast<uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
    return date << 16 | time;
}

uint32_t FatTimestamp() {
    return FatTimestamp(platform::ActiveHost().LocalNow());
}

// Builds the MBR and boot sector in memory and writes nothing to the device. `n` is the whole
// part, `v` the partition inside it. The boot sector's label field stays zero until the caller
// fills it. On false, `out` is untouched.
bool PlanSmallVolume(uint32_t n, SmallVolume& out) {
    // The subtraction below is unsigned, so this minimum must never drop below
    // kSmallPartitionStart.
    if (n < kSmallestVolumeSectors) return false;
    const uint32_t v = n - kSmallPartitionStart;
    const uint32_t c = SmallClusterSectors(v);
    // A sector holds 256 16-bit entries. v / c also counts the space of the reserved area, FATs
    // and root, so the estimate is on the high side: v = 100000 with c = 2 gives 50000 entries and
    // 196 sectors.
    uint32_t f = ((v / c) + 255) / 256;
    const uint32_t overhead = kSmallReservedSectors + kSmallRootSectors;
    // A volume with fewer clusters than FAT16 counts is FAT12 to every
    // reader, whatever its boot sector says: it gets a 12-bit FAT.
    FatType type = FatType::Fat16;
    if ((v - overhead - 2 * f) / c <= kFat12MaxClusters) {
        type = FatType::Fat12;
        // Twelve-bit entries take a byte and a half, and two entries are reserved. With v = 8000
        // and c = 2 that is 4002 entries, 6003 bytes, 12 sectors instead of the 16 of a 16-bit
        // FAT.
        f = ((v / c + 2) * 3 / 2 + kSectorBytes - 1) / kSectorBytes;
    }
    out.sectorsPerCluster = c;
    out.fatSectors = f;
    out.type = type;

    Sector& m = out.mbr;
    m = SmallMbrTemplate();
    // Clears the disk signature and all four partition entries; only the first entry is filled
    // below.
    std::fill(m.begin() + kSmallMbrCodeBytes, m.begin() + mbr::kSignature, uint8_t{0});
    m[mbr::kEntryStatus] = 0x80;
    // Head 1, sector 1, cylinder 0: sector 63 under the 255 by 63 geometry the boot sector
    // declares.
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
    // 512 entries of 32 bytes fill 32 sectors. This must describe the same area as
    // kSmallRootSectors, which sets the overhead above and the size of the root write.
    PutLe16(b.data() + bpb::kRootEntries, kFat1xRootEntries);
    // Zero sends readers to the 32-bit count, which is used here even when v would fit in 16 bits.
    PutLe16(b.data() + bpb::kTotalSectors16, 0);
    b[bpb::kMedia] = kMediaByte;
    PutLe16(b.data() + bpb::kFatSize16, static_cast<uint16_t>(f));
    PutLe16(b.data() + bpb::kSectorsPerTrack, 63);
    PutLe16(b.data() + bpb::kHeads, 255);
    PutLe32(b.data() + bpb::kHiddenSectors, kSmallPartitionStart);
    PutLe32(b.data() + bpb::kTotalSectors32, v);
    b[bpb::kDriveNumber16] = 0x80;
    // Announces that the volume ID, label and type text fields after it are present.
    b[bpb::kBootSignature16] = 0x29;
    PutLe32(b.data() + bpb::kVolumeId16, 1234);
    std::memcpy(b.data() + bpb::kFsType16, type == FatType::Fat12 ? "FAT12   " : "FAT16   ", 8);
    return true;
}

void FormatSmallVolume(Handle h, const PartTarget& part, const char* label) {
    SmallVolume sv;
    if (!PlanSmallVolume(part.sectors, sv)) return;
    // FAT checkers compare the boot sector's label with the root entry's.
    SetBootSectorLabel(sv.boot, FatType::Fat16, HasLabel(label) ? label : "");
    const PartWriter writer(h, part);
    if (!writer.Write(sv.mbr.data(), 0, 1)) return;

    // The rest of the reserved area is written as zeros, so nothing of an earlier volume stays
    // behind the boot sector.
    std::vector<uint8_t> buffer(size_t{kSmallReservedSectors} * kSectorBytes, 0);
    std::memcpy(buffer.data(), sv.boot.data(), kSectorBytes);
    writer.Write(buffer.data(), kSmallPartitionStart, kSmallReservedSectors);

    const uint32_t f = sv.fatSectors;
    // The same buffer later serves the root directory. A 12-bit FAT can be shorter than the root,
    // 12 sectors for instance, so the larger of the two sets the size.
    buffer.assign(size_t{std::max<uint32_t>(f, kSmallRootSectors)} * kSectorBytes, 0);
    const Sector head = FatHeadSector(sv.type);
    // Fills the two reserved entries. FAT12 needs only three bytes; its fourth is zero and leaves
    // cluster 2 free.
    std::memcpy(buffer.data(), head.data(), 4);
    const uint32_t fat = kSmallPartitionStart + kSmallReservedSectors;
    // Encrypting writes change the buffer: each write gets its own copy.
    std::vector<uint8_t> copy = buffer;
    writer.Write(copy.data(), fat, f);
    copy = buffer;
    writer.Write(copy.data(), fat + f, f);

    // Removes the FAT head, which would otherwise appear as the first root entry.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    // Tested on the filtered field, not on the argument: a label such as "---" keeps no character,
    // becomes kNoLabel and gets no root entry.
    const bool named =
        std::memcmp(sv.boot.data() + bpb::kLabel16, kNoLabel.data(), bpb::kLabelLength) != 0;
    if (named) PutLabelEntry(buffer.data(), sv.boot, bpb::kLabel16);
    writer.Write(buffer.data(), fat + 2 * f, kSmallRootSectors);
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
        // The four ASCII digits, bytes 31 32 33 34, where the small volume stores the number 1234.
        std::memcpy(layout->bootSector.data() + bpb::kVolumeId32, "1234", 4);
    }
    // Label and volume ID have to be set by now: the content is drawn from the layout, and the
    // read-back below compares with the layout's own sectors.
    const std::vector<ImageSector> content =
        ImageContent(*layout, platform::ActiveHost().LocalNow());
    const uint32_t total = layout->ImageSectors();

    // The area is streamed in runs that end on LUN-relative 1 MiB bounds, so
    // that no run needs the unit read of its neighbour.
    constexpr uint32_t kRun = 2048;
    std::vector<uint8_t> buffer(size_t{kRun} * kSectorBytes, 0);
    size_t next = 0;
    for (uint32_t at = 0; at < total;) {
        const uint32_t lunAt = part.start + at;
        // The first run may be short: at LUN sector 5000 it takes 1144 sectors and ends at 6144,
        // after which full runs of 2048 follow until the remainder.
        const uint32_t count = std::min(kRun - lunAt % kRun, total - at);
        std::fill(buffer.begin(), buffer.begin() + size_t{count} * kSectorBytes, uint8_t{0});
        // `next` only moves forward, so the content must be sorted by ascending index. Sectors it
        // does not list go out as zeros.
        for (; next < content.size() && content[next].index < at + count; ++next) {
            std::memcpy(buffer.data() + size_t{content[next].index - at} * kSectorBytes,
                        content[next].bytes.data(), kSectorBytes);
        }
        if (!WriteLunSectors(h, buffer.data(), lunAt, count, part.lun)) return TN_ERR_KEY_WRITE;
        at += count;
    }

    // Only the MBR and the boot sector are read back. They are compared with the layout, not with
    // the write buffer, which has been reused since.
    Sector back{};
    if (!ReadLunSectors(h, back.data(), part.start, 1, part.lun)) return TN_ERR_KEY_READ;
    if (back != layout->mbr) return TN_ERR_KEY_WRITE;
    if (!ReadLunSectors(h, back.data(), part.start + layout->partitionStart, 1, part.lun)) {
        return TN_ERR_KEY_READ;
    }
    if (back != layout->bootSector) return TN_ERR_KEY_WRITE;
    return TN_OK;
}

uint32_t WriteKeyImage(Handle h, const std::string& kitPath) {
    const auto path = platform::files::Resolve(kitPath);
    if (!path || !platform::files::FileExists(kitPath)) return TN_ERR_KEY_IMAGE_MISSING;
    const KeyFamily f = Family();
    if (!secure::IsPerLun(f)) return TN_ERR_KEY_NO_IMAGE_LUN;
    secure::SettingsSector s{};
    if (!secure::ReadSettings(h, s)) return TN_ERR_KEY_SETTINGS_READ;
    std::optional<secure::LunRecord> image;
    // Searched from the last record down, because FormatKey places the image behind the data LUNs:
    // with two of them it is record 2.
    for (size_t k : {2, 1, 0}) {
        const secure::LunRecord r = secure::GetRecord(s, f, k);
        if (r.attribute & 0x05) {
            image = r;
            break;
        }
    }
    if (!image) return TN_ERR_KEY_NO_IMAGE_LUN;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return TN_ERR_KEY_IMAGE_OPEN;
    in.seekg(0, std::ios::end);
    // A failed tellg gives -1, which turns into the largest 64-bit value and is refused by the
    // size check.
    const auto size = static_cast<uint64_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    // An image larger than its LUN would run on into the next area.
    if (size > uint64_t{image->publicSectors} * kSectorBytes) return TN_ERR_KEY_WRITE;

    std::vector<uint8_t> chunk(kImageChunkBytes);
    // Kept in 64 bits so that the end-of-range test in the loop cannot wrap.
    uint64_t address = image->start;
    while (in) {
        in.read(reinterpret_cast<char*>(chunk.data()), kImageChunkBytes);
        const auto got = static_cast<size_t>(in.gcount());
        // Reached when the file length is a multiple of the chunk size: the end shows only on a
        // further, empty read.
        if (got == 0) break;
        // The last chunk's sector ends hold zeros, not the previous chunk's bytes.
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(got), chunk.end(), uint8_t{0});
        // Rounds up to whole sectors: 1000 bytes left make two.
        const auto sectors = static_cast<uint32_t>((got + kSectorBytes - 1) / kSectorBytes);
        if (address + sectors > 0x100000000ull ||
            !channel::CmdWriteLba(h, chunk.data(), static_cast<uint32_t>(address), sectors)) {
            return TN_ERR_KEY_WRITE;
        }
        address += sectors;
    }
    // The loop also ends through the fail state of a normal end of file; only bad() tells a real
    // read error.
    if (in.bad()) return TN_ERR_KEY_IMAGE_OPEN;
    return TN_OK;
}

namespace {

// Indexes into the caller's entries. The position within `data` becomes the LUN number, whatever
// hidden or image entries stand between.
struct Request {
    std::optional<size_t> hidden, image;
    std::vector<size_t> data;  // entry indexes of the data LUNs, in order
};

// Expects an empty `r` and writes nothing to the device. The first problem found decides the code
// returned.
uint32_t CheckRequest(Handle h, const usb_key_partition_info_t* e, uint32_t count, Request& r) {
    if (count == 0 || count > kMaxKeyEntries || e == nullptr) return TN_ERR_KEY_ENTRY_COUNT;
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        switch (e[i].lun_type) {
            case TN_KEY_HIDDEN_AREA:
                if (e[i].access_key == 0) return TN_ERR_KEY_NO_ACCESS_KEY;
                if (r.hidden) return TN_ERR_KEY_SECOND_HIDDEN;
                r.hidden = i;
                break;
            case TN_KEY_IMAGE_LUN:
                if (r.image) return TN_ERR_KEY_SECOND_IMAGE;
                r.image = i;
                break;
            case TN_KEY_PROTECTED_LUN:
            case TN_KEY_WRITABLE_LUN:
                r.data.push_back(i);
                break;
            // Skips the sum as well, so an entry of unknown type takes no part in the capacity
            // check.
            default:
                continue;
        }
        total += uint64_t{e[i].public_sectors} + e[i].private_sectors;
    }
    // The settings sector holds three LUN records: a fourth LUN has no place.
    if (secure::IsPerLun(Family()) && r.data.size() + (r.image ? 1 : 0) > st::kMaxRecords) {
        return TN_ERR_KEY_ENTRY_COUNT;
    }
    if (total > device::QueryMemoryCapacity(h)) return TN_ERR_KEY_CAPACITY;
    return TN_OK;
}

void FillSingleLun(secure::SettingsSector& s, const usb_key_partition_info_t& d) {
    s[st::kAttribute] = d.lun_type == TN_KEY_PROTECTED_LUN ? secure::kAttrProtected : 0;
    PutBe32(s.data() + st::kPublicSize, d.public_sectors);
    // Without a private part the old start and size would still place the
    // hidden area behind a part that no longer exists.
    const uint32_t privateStart = d.private_sectors != 0 ? d.public_sectors : 0;
    PutBe32(s.data() + st::kPrivateStart, privateStart);
    PutBe32(s.data() + st::kPrivateSize, d.private_sectors);
}

// Zero-sized parts are skipped, and both parts of a LUN get the same label.
uint32_t FormatParts(Handle h, const usb_key_partition_info_t& d, uint32_t lun, const char* label) {
    const PartTarget parts[] = {{lun, 0, d.public_sectors, false},
                                {lun, d.public_sectors, d.private_sectors, true}};
    for (const PartTarget& part : parts) {
        if (part.sectors == 0) continue;
        if (part.sectors >= kLargeVolumeSectors) {
            const uint32_t result = FormatLargeVolume(h, part, label, kChooseFat32ElseFat1x);
            if (result != TN_OK) return result;
        } else {
            FormatSmallVolume(h, part, label);
        }
    }
    return TN_OK;
}

}  // namespace

uint32_t FormatKey(Handle h, const usb_key_partition_info_t* e, uint32_t count) {
    Request r;
    if (const uint32_t refused = CheckRequest(h, e, count, r); refused != TN_OK) return refused;
    const KeyFamily f = Family();
    const bool single = secure::IsSingleLun(f);
    const bool perLun = secure::IsPerLun(f);
    // Nothing is written for a layout the family cannot hold.
    if (r.image && !perLun) return TN_ERR_KEY_IMAGE_UNSUPPORTED;

    // The sector is changed in place rather than built anew, so fields not touched below keep
    // their values.
    secure::SettingsSector s{};
    if (!secure::ReadSettings(h, s)) return TN_ERR_KEY_SETTINGS_READ;
    if (single) std::fill_n(s.begin() + st::kPassword, 10, uint8_t{0});
    if (perLun) {
        // The start values go too: the first LUN begins at 0 unless a hidden area moves it, and
        // later starts are chained from there.
        std::fill_n(s.begin() + secure::RecordOffset(f, 0), st::kRecordSize * st::kMaxRecords,
                    uint8_t{0});
        s[st::kLunCount] = static_cast<uint8_t>(r.data.size() + (r.image ? 1 : 0));
        std::fill_n(s.begin() + st::kLunPasswords, 96, uint8_t{0});
    }
    std::fill_n(s.begin() + st::kMarker, 8, uint8_t{0});
    std::fill_n(s.begin() + st::kAccessKey, 9, uint8_t{0});

    if (r.hidden) {
        const auto& hidden = e[*r.hidden];
        if (perLun) {
            secure::LunRecord first = secure::GetRecord(s, f, 0);
            // The hidden area lies in front of the LUNs, so the first one starts right behind it.
            first.start = hidden.public_sectors;
            secure::PutRecord(s, f, 0, first);
        }
        secure::PutBe64(s.data() + st::kAccessKey, hidden.access_key);
    }
    for (size_t j = 0; j < r.data.size(); ++j) {
        const auto& d = e[r.data[j]];
        if (single) {
            FillSingleLun(s, d);
            continue;
        }
        if (!perLun) continue;
        secure::LunRecord rec = secure::GetRecord(s, f, j);
        rec.attribute = d.lun_type == TN_KEY_PROTECTED_LUN ? secure::kAttrProtected : 0;
        rec.publicSectors = d.public_sectors;
        rec.privateSectors = d.private_sectors;
        secure::PutRecord(s, f, j, rec);
        // Passes the start on to the next record, of which there are three. A hidden area of 2048
        // sectors and a first LUN of 100000 + 50000 put record 1 at 152048.
        if (j < 2) {
            secure::LunRecord after = secure::GetRecord(s, f, j + 1);
            after.start =
                static_cast<uint32_t>(uint64_t{rec.start} + d.public_sectors + d.private_sectors);
            secure::PutRecord(s, f, j + 1, after);
        }
    }
    if (r.image) {
        // The record after the last data LUN, whose start the loop or the hidden area has already
        // set. CheckRequest keeps this index within the three records.
        const size_t k = r.data.size();
        secure::LunRecord rec = secure::GetRecord(s, f, k);
        rec.attribute = secure::kAttrImage;
        rec.publicSectors = e[*r.image].public_sectors;
        rec.privateSectors = 0;
        secure::PutRecord(s, f, k, rec);
        s[st::kImageMarkA] = 0xFF;
        s[st::kImageMarkB] = 0xFF;
    }
    s[st::kLayoutMark] = st::kLayoutMarkValue;
    if (!secure::WriteSettings(h, s)) return TN_ERR_KEY_SETTINGS_WRITE;

    const auto& kit = device::KitSettings();
    const char* labels[] = {kit.lun0Label, kit.lun1Label};
    // Labels exist for two LUNs and the loop ends with them; a third data LUN gets its settings
    // record only.
    for (size_t j = 0; j < r.data.size() && j < 2; ++j) {
        const uint32_t result = FormatParts(h, e[r.data[j]], static_cast<uint32_t>(j), labels[j]);
        if (result != TN_OK) return result;
    }
    if (r.image && kit.imagePath[0] != 0) return WriteKeyImage(h, kit.imagePath);
    return TN_OK;
}

}  // namespace trennic::format
