/*
 * Divides a key into an optional hidden area, data LUNs and an image LUN, then fills them with FAT
 * volumes and a raw image. FormatKey checks the entries, borrows the data key if a private part
 * needs it, edits the settings sector in memory, writes it back and only then formats. On per-LUN
 * families the hidden area comes first, data LUNs follow in entry order and the image is last.
 * WriteKeyImage finds its target by reading the settings from the drive, so the layout must
 * already be stored there.
 */
#include "format/key_format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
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

// The family comes from the channel's current device, not from a handle, so the handle the callers
// use must belong to that same device.
KeyFamily Family() {
    return secure::KeyFamilyOf(channel::Current().chipId);
}

}  // namespace

// Packs the date into the high 16 bits and the time into the low 16. The year has seven bits
// counted from 1980, hence the clamp to 2107, and seconds are stored in steps of two. 2024-03-15
// 13:45:30 gives date 0x586F and time 0x6DAF, so 0x586F6DAF.
uint32_t FatTimestamp(const platform::LocalTime& t) {
    const int year = std::clamp(t.year, 1980, 2107);
    const auto date = static_cast<uint32_t>((year - 1980) << 9 | t.month << 5 | t.day);
    const auto time = static_cast<uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
    return date << 16 | time;
}

uint32_t FatTimestamp() {
    return FatTimestamp(platform::ActiveHost().LocalNow());
}

uint32_t WriteKeyImage(Handle h, const std::string& kitPath) {
    const auto path = platform::files::Resolve(kitPath);
    if (!path || !platform::files::FileExists(kitPath)) return TN_ERR_KEY_IMAGE_MISSING;
    const KeyFamily f = Family();
    if (!secure::IsPerLun(f)) return TN_ERR_KEY_NO_IMAGE_LUN;
    secure::SettingsSector s{};
    if (!secure::ReadSettings(h, s)) return TN_ERR_KEY_SETTINGS_READ;
    std::optional<secure::LunRecord> image;
    // Searched from the top because FormatKey stores the image LUN in the record after the last
    // data LUN.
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
    // A failed tellg gives -1, which becomes the largest 64-bit value here and is refused by the
    // size check below.
    const auto size = static_cast<uint64_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    // An image larger than its LUN would run on into the next area.
    if (size > uint64_t{image->publicSectors} * kSectorBytes) return TN_ERR_KEY_WRITE;

    std::vector<uint8_t> chunk(kImageChunkBytes);
    uint64_t address = image->start;
    // A short last read sets the stream's fail state but still reports its bytes through gcount,
    // so they are written before the loop ends. An empty file writes nothing and succeeds.
    while (in) {
        in.read(reinterpret_cast<char*>(chunk.data()), kImageChunkBytes);
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        // The last chunk's sector ends hold zeros, not the previous chunk's bytes.
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(got), chunk.end(), uint8_t{0});
        // Rounded up to whole sectors: 700 bytes need (700 + 511) / 512 = 2.
        const auto sectors = static_cast<uint32_t>((got + kSectorBytes - 1) / kSectorBytes);
        // The address is kept in 64 bits so that a run past the 32-bit sector range is caught
        // before the cast could wrap it. A run ending exactly at 2^32 still passes.
        if (address + sectors > 0x100000000ull ||
            !channel::CmdWriteLba(h, chunk.data(), static_cast<uint32_t>(address), sectors)) {
            return TN_ERR_KEY_WRITE;
        }
        address += sectors;
    }
    // Reaching the end of the file sets eof and fail but not bad, so only a real read error is
    // reported, after the chunks before it were written.
    if (in.bad()) return TN_ERR_KEY_IMAGE_OPEN;
    return TN_OK;
}

namespace {

// Holds positions in the caller's entry array, not copies. A position within data is also the LUN
// number and, on per-LUN families, the settings record number.
struct Request {
    std::optional<size_t> hidden, image;
    std::vector<size_t> data;  // entry indexes of the data LUNs, in order
};

// Sorts the entries into r and touches no drive content. The 64-bit total covers the public and
// private sectors of every recognised entry, the hidden area included, so large 32-bit sizes
// cannot wrap past the capacity check.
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
            // Continues the for loop, so an entry of another type is ignored and does not count
            // towards the total.
            default:
                continue;
        }
        total += uint64_t{e[i].public_sectors} + e[i].private_sectors;
    }
    // The settings sector holds three LUN records: a fourth LUN has no place;
    // the single-LUN families have room for one data LUN only.
    const KeyFamily f = Family();
    if (secure::IsPerLun(f) && r.data.size() + (r.image ? 1 : 0) > st::kMaxRecords) {
        return TN_ERR_KEY_ENTRY_COUNT;
    }
    if (secure::IsSingleLun(f) && r.data.size() > 1) return TN_ERR_KEY_ENTRY_COUNT;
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

// The private part follows the public one: with 1000 public and 500 private sectors it starts at
// sector 1000. An empty part is skipped, and the first failure ends the work.
uint32_t FormatParts(Handle h, const usb_key_partition_info_t& d, uint32_t lun, const char* label) {
    const PartTarget parts[] = {{lun, 0, d.public_sectors, false},
                                {lun, d.public_sectors, d.private_sectors, true}};
    for (const PartTarget& part : parts) {
        if (part.sectors == 0) continue;
        const uint32_t result = part.sectors >= kLargeVolumeSectors
                                    ? FormatLargeVolume(h, part, label, kChooseFat32ElseFat1x)
                                    : FormatSmallVolume(h, part, label);
        if (result != TN_OK) return result;
    }
    return TN_OK;
}

// An image that does not fit its LUN is refused before anything is written.
uint32_t CheckImageSize(const usb_key_partition_info_t& image) {
    // With no image configured or no file found there is no size to compare, so the request
    // passes; a missing file is reported later by WriteKeyImage.
    const auto& kit = device::KitSettings();
    if (kit.imagePath[0] == 0 || !platform::files::FileExists(kit.imagePath)) return TN_OK;
    const auto path = platform::files::Resolve(kit.imagePath);
    std::error_code ec;
    const uint64_t size = path ? std::filesystem::file_size(*path, ec) : 0;
    if (!ec && size > uint64_t{image.public_sectors} * kSectorBytes) return TN_ERR_KEY_WRITE;
    return TN_OK;
}

// Looks at the same first two data LUNs that FormatKey formats. Private parts below the smallest
// volume size do not call for the data key.
bool FormatsPrivatePart(const usb_key_partition_info_t* e, const Request& r) {
    for (size_t j = 0; j < r.data.size() && j < 2; ++j) {
        if (e[r.data[j]].private_sectors >= kSmallestVolumeSectors) return true;
    }
    return false;
}

// The private parts of the encrypted scheme are written with the data key
// the controller holds, as the host will read them after a login. A drive
// whose record still opens with the empty password lends its key for the
// format; the key is cleared again afterwards, as a logout would.
class DataKeyLoan {
  public:
    // Runs on every return from FormatKey, so a borrowed key is cleared after a failure too. A key
    // that was already loaded stays, because lent_ is then false.
    ~DataKeyLoan() {
        if (!lent_) return;
        for (uint32_t a = secure::kDataKeyFirst; a <= secure::kDataKeyLast; ++a) {
            channel::CmdWriteRegister(h_, static_cast<uint16_t>(a), 0);
        }
    }
    // False when no key is loaded and none can be lent.
    bool Take(Handle h, uint8_t lun) {
        h_ = h;
        if (IsDataKeyLoaded(h)) return true;
        if (!secure::CheckPassword(h, lun, "")) return false;
        // Set before the second check, so the registers are cleared even if that check finds no
        // key loaded.
        lent_ = true;
        return IsDataKeyLoaded(h);
    }

  private:
    Handle h_{};
    bool lent_ = false;
};

}  // namespace

uint32_t FormatKey(Handle h, uint8_t lun, const usb_key_partition_info_t* e, uint32_t count) {
    Request r;
    if (const uint32_t refused = CheckRequest(h, e, count, r); refused != TN_OK) return refused;
    const KeyFamily f = Family();
    const bool single = secure::IsSingleLun(f);
    const bool perLun = secure::IsPerLun(f);
    // Nothing is written for a layout the family cannot hold.
    if (r.image && !perLun) return TN_ERR_KEY_IMAGE_UNSUPPORTED;
    if (r.image) {
        if (const uint32_t refused = CheckImageSize(e[*r.image]); refused != TN_OK) return refused;
    }
    // Lives to the end of the function because the formatting below still needs the key. Taking it
    // before the settings change means a refusal leaves the stored layout as it was.
    DataKeyLoan key;
    if (FormatsPrivatePart(e, r) && secure::UsesEncryptedScheme(h) && !key.Take(h, lun)) {
        return TN_ERR_KEY_NOT_OPEN;
    }

    secure::SettingsSector s{};
    if (!secure::ReadSettings(h, s)) return TN_ERR_KEY_SETTINGS_READ;
    if (single) std::fill_n(s.begin() + st::kPassword, 10, uint8_t{0});
    if (perLun) {
        // Clears all three records, so sizes and starts of the previous layout cannot survive in
        // records the new one leaves unused.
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
            // Must precede the data loop, which reads record 0's start and derives the later ones
            // from it. Without a hidden area the cleared record leaves LUN 0 at sector 0.
            secure::LunRecord first = secure::GetRecord(s, f, 0);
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
        // Passes the end of this LUN on as the next one's start; record 2 is the last and has no
        // successor. A start of 2048 with 10000 public and 5000 private sectors puts the next LUN
        // at 17048.
        if (j < 2) {
            secure::LunRecord after = secure::GetRecord(s, f, j + 1);
            after.start =
                static_cast<uint32_t>(uint64_t{rec.start} + d.public_sectors + d.private_sectors);
            secure::PutRecord(s, f, j + 1, after);
        }
    }
    if (r.image) {
        // This record's start was already set by the last data LUN, or by the hidden area if there
        // are none. CheckRequest's limit of three LUNs keeps k at 2 or below.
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
    // Stored before any volume is written, since WriteKeyImage looks its LUN up in these settings.
    // A later failure leaves the new layout in place with its volumes unfinished.
    if (!secure::WriteSettings(h, s)) return TN_ERR_KEY_SETTINGS_WRITE;

    const auto& kit = device::KitSettings();
    const char* labels[] = {kit.lun0Label, kit.lun1Label};
    // Labels exist for two LUNs only; a third data LUN gets its record but no file system here.
    for (size_t j = 0; j < r.data.size() && j < 2; ++j) {
        const uint32_t result = FormatParts(h, e[r.data[j]], static_cast<uint32_t>(j), labels[j]);
        if (result != TN_OK) return result;
    }
    if (r.image && kit.imagePath[0] != 0) return WriteKeyImage(h, kit.imagePath);
    return TN_OK;
}

}  // namespace trennic::format
