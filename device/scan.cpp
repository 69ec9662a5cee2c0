#include "device/scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "channel/channel.h"
#include "channel/commands.h"
#include "channel/current_device.h"
#include "channel/reserved_sector.h"
#include "device/chip.h"
#include "device/discovery.h"
#include "device/open_devices.h"
#include "device/queries.h"
#include "platform/boundary.h"
#include "platform/bytes.h"

namespace trennic::device {

namespace {

using Block = std::array<uint8_t, 512>;

// Copies a 25-byte serial field without its leading zero bytes.
void CopySerialField(const uint8_t* field, uint8_t* out) {
    // A field starting 00 00 41 42 skips two bytes and copies 23; an all-zero field copies
    // nothing. No terminator is added, so the text ends properly only in a buffer the caller has
    // zeroed.
    uint32_t skip = 0;
    while (skip < kSerialFieldBytes && field[skip] == 0) ++skip;
    std::memcpy(out, field + skip, kSerialFieldBytes - skip);
}

// A registry value as a fixed buffer of `size` bytes would receive it: a value
// that does not fit with its terminator is not read.
std::optional<std::string> ReadFixed(const std::map<std::string, std::string>& key,
                                     const char* name, size_t size) {
    // With size 32, a value of 31 characters is taken and one of 32 is refused, because the
    // terminator needs a byte as well.
    auto it = key.find(name);
    if (it == key.end() || it->second.size() + 1 > size) return std::nullopt;
    return it->second;
}

uint8_t DriveKindFromStatus(uint8_t status) {
    // The 0x05 bits are tested first, so status 0x84 counts as an image LUN although its 0x80 bit
    // is set too.
    if (status & 0x05) return TN_DRIVE_KIND_IMAGE_LUN;
    if (status & 0x80) return TN_DRIVE_KIND_WRITE_PROTECTED;
    return TN_DRIVE_KIND_WRITABLE;
}

void FillPath(DiskList& entry, char letter) {
    const std::string path = VolumePath(letter);
    std::memset(entry.DevicePath, 0, sizeof entry.DevicePath);
    // Copying at most one byte less than the field keeps the last zero from the memset as
    // terminator, even when the path is cut.
    std::memcpy(entry.DevicePath, path.data(), std::min(path.size(), sizeof entry.DevicePath - 1));
}

Handle OpenVolume(char letter) {
    return platform::ActiveHost().OpenDevice(VolumePath(letter),
                                             platform::kGenericRead | platform::kGenericWrite,
                                             platform::kShareRead | platform::kShareWrite);
}

// On success the current state describes this drive: chip ID, default reserved index and
// flash-level flag. When the chip is refused the handle is closed here, but the refused chip ID
// stays in the current state.
Handle OpenByLetterPassThrough(char letter) {
    const Handle h = OpenVolume(letter);
    if (h == platform::kInvalidHandle) return h;
    auto& current = channel::Current();
    current.chipId = channel::CmdGetChipId(h);
    auto accepted = AcceptChip(current.chipId);
    if (!accepted) {
        platform::ActiveHost().CloseDevice(h);
        return platform::kInvalidHandle;
    }
    current.defaultReservedIndex = accepted->defaultReservedIndex;
    UpdateFlashLevelFlag(h, FlagRule::PassThrough);
    return h;
}

// The adapters whose controller carries the registry entry's serial and LUN.
bool BindAdapter(const InstanceId& id) {
    auto& current = channel::Current();
    const uint8_t adapters = channel::AspiAdapterCount();
    const size_t idLength = strnlen(id.identifier, kSerialFieldBytes);
    // Target and LUN are already in the current state, so only the host adapter varies. A match
    // leaves the loop with that adapter still stored, which is how the result reaches the commands
    // that follow. The chip ID is stored on each round because ReadDeviceSerial and QueryLunIndex
    // choose their method from it.
    for (uint8_t a = 0; a < adapters; ++a) {
        current.aspi.hostAdapter = a;
        current.chipId = channel::CmdGetChipId(1);
        const channel::ChipFamily* family = channel::FindChipFamily(current.chipId);
        if (family == nullptr) continue;
        current.defaultReservedIndex = family->defaultReservedIndex;
        std::array<uint8_t, kSerialBytes> serial{};
        // A controller whose serial cannot be read is never taken for another.
        if (ReadDeviceSerial(1, serial.data()) != 0) continue;
        const size_t serialLength =
            strnlen(reinterpret_cast<const char*>(serial.data()), kSerialFieldBytes);
        // The controller's serial has to be a prefix of the identifier, not equal to it: serial
        // ABC12 matches identifier ABC120, but serial ABC123 does not match ABC12.
        if (serialLength > idLength ||
            std::memcmp(id.identifier, serial.data(), serialLength) != 0) {
            continue;
        }
        // The serial belongs to the whole controller, so the LUN index is needed to tell its
        // logical units apart.
        if (QueryLunIndex(1) == id.wantedLun) return true;
    }
    return false;
}

// Looks for the registry device assigned to this letter, stores its SCSI target and LUN, turns its
// hardware key into an instance path and lets BindAdapter find the host adapter. A device that
// lacks a needed value is skipped, whereas a failing description or an instance path that cannot
// be parsed ends the whole search.
Handle OpenByLetterAspi(char letter) {
    auto& host = platform::ActiveHost();
    auto* legacy = host.Legacy();
    if (legacy == nullptr) return platform::kInvalidHandle;
    const char root[] = {letter, ':', '\\', 0};
    // CD-ROM units are registered under a class of their own, so the drive type decides which list
    // is searched.
    const bool cdrom = host.DriveTypeOf(root) == platform::DriveType::CdRom;
    auto devices = legacy->EnumerateClassDevices(cdrom ? kCdRomClass : kDiskClass);
    if (!devices) return platform::kInvalidHandle;
    for (const auto& device : *devices) {
        if (device.descriptionFails) return platform::kInvalidHandle;
        if (!device.description) continue;
        auto assigned =
            ReadFixed(device.hardwareKey, "CurrentDriveLetterAssignment", kDriveLetterValueBytes);
        if (!assigned || assigned->empty() || (*assigned)[0] != letter) continue;
        auto target = ReadFixed(device.hardwareKey, "SCSITargetID", kDriveLetterValueBytes);
        auto lun = ReadFixed(device.hardwareKey, "SCSILUN", kDriveLetterValueBytes);
        // Without both values there is no address to send anything to.
        if (!target || !lun || target->empty() || lun->empty()) continue;
        auto& current = channel::Current();
        // The registry holds text, so the first character is turned into a number: '2' becomes 2.
        // Both parts must be stored before BindAdapter, which tries the adapters with this target
        // and LUN.
        current.aspi.target = static_cast<uint8_t>((*target)[0] - '0');
        current.aspi.lun = static_cast<uint8_t>((*lun)[0] - '0');
        char path[kRegistryPathBytes] = {};
        if (!FindScsiEnumKey(device.hardwareKey, path)) continue;
        InstanceId id;
        if (!ParseInstancePath(path, channel::IsWindowsMe(), current.aspi.lun, id)) {
            return platform::kInvalidHandle;
        }
        if (BindAdapter(id)) {
            UpdateFlashLevelFlag(1, FlagRule::Aspi);
            return 1;
        }
    }
    return platform::kInvalidHandle;
}

bool AppendEntry(DiskList* list, uint32_t capacity, uint32_t& count, const DiskList& entry) {
    if (count >= capacity) return false;
    list[count++] = entry;
    return true;
}

// Tries the letters C to Z, 24 at most, in order. `take` stays false for a refused chip, a VID/PID
// mismatch or an unreadable status page, so such a volume still reaches CloseDevice but adds no
// entry.
uint32_t ScanPassThrough(DiskList* list, uint32_t capacity) {
    uint32_t count = 0;
    auto& current = channel::Current();
    for (char letter = 'C'; letter <= 'Z' && count < capacity; ++letter) {
        const Handle h = OpenVolume(letter);
        if (h == platform::kInvalidHandle) continue;
        DiskList entry{};
        bool take = false;
        current.chipId = channel::CmdGetChipId(h);
        auto accepted = AcceptChip(current.chipId);
        if (accepted) current.defaultReservedIndex = accepted->defaultReservedIndex;
        if (accepted && MatchVidPid(h)) {
            // Chips with a status page report their LUN index and state there; the others are
            // listed as LUN 0 and need the separate read-only query.
            if (HasLunStatus(current.chipId)) {
                Block page{};
                if (channel::CmdReadStatusPage(h, page.data())) {
                    entry.LunIndex = page[1];
                    entry.DriveKind = DriveKindFromStatus(page[2]);
                    take = true;
                }
            } else {
                entry.LunIndex = 0;
                entry.DriveKind = QueryReadOnly(h) ? 2 : 3;
                take = true;
            }
            if (take) {
                FillPath(entry, letter);
                // Needs the open handle, so it comes before CloseDevice. The status is not
                // checked: after a failed read the drive is still listed, with the serial field
                // left empty.
                ReadDeviceSerial(h, entry.SerialNumber);
            }
        }
        platform::ActiveHost().CloseDevice(h);
        if (take) AppendEntry(list, capacity, count, entry);
    }
    return count;
}

// Lists the drives of one device class. OpenDriveByLetter enumerates devices again to bind the
// ASPI address of each letter; after that the serial comes from the reserved sector, which also
// helps to identify the LUN. A drive that fails a step is skipped and the walk goes on.
uint32_t ScanAspi(DiskList* list, uint32_t capacity, bool cdromClass) {
    auto* legacy = platform::ActiveHost().Legacy();
    if (legacy == nullptr) return 0;
    auto devices = legacy->EnumerateClassDevices(cdromClass ? kCdRomClass : kDiskClass);
    if (!devices) return 0;
    uint32_t count = 0;
    auto& current = channel::Current();
    for (const auto& device : *devices) {
        // Ends the pass with a count of 0, whatever was already written to the list.
        if (device.descriptionFails) return 0;
        if (!device.description) continue;
        if (count >= capacity) break;
        auto assigned =
            ReadFixed(device.hardwareKey, "CurrentDriveLetterAssignment", kDriveLetterValueBytes);
        if (!assigned || assigned->empty()) continue;
        const char letter = (*assigned)[0];
        // Called for its effect on the current state: on success the adapter, target and LUN
        // stored there address this drive, and the commands on handle 1 below depend on them.
        if (OpenDriveByLetter(letter) == platform::kInvalidHandle) continue;
        current.chipId = channel::CmdGetChipId(1);
        auto accepted = AcceptChip(current.chipId);
        if (!accepted) continue;
        current.defaultReservedIndex = accepted->defaultReservedIndex;
        const bool rule1109 = accepted->rule == ChipRule::Variant1109;
        // Where the serial and the first of the per-LUN fields start in the reserved sector; both
        // lie four bytes or more further on for variant 1109.
        const size_t serialAt = rule1109 ? 34 : 18;
        size_t sizeAt = rule1109 ? 69 : 65;
        if (!MatchVidPid(1)) continue;
        Block sector{};
        if (!channel::ReadReservedSector(1, sector.data(), 0)) continue;
        DiskList entry{};
        if (HasLunStatus(current.chipId)) {
            Block page{};
            if (!channel::CmdReadStatusPage(1, page.data())) continue;
            if (page[2] & 0x10) sizeAt += 4;  // the private part is open
            bool found = false;
            // Finds the LUN that answered by comparing status bytes 8 to 11 with 4-byte fields
            // spaced 13 bytes apart. From sizeAt 65 they start at 65, 78 and 91; with status bit
            // 0x10 set they start at 69, 82 and 95. The number of the first equal field becomes
            // the LUN index, and without one the drive is left out.
            for (uint8_t k = 0; k < 3 && !found; ++k) {
                if (std::memcmp(page.data() + 8, sector.data() + sizeAt + 13 * k, 4) == 0) {
                    entry.LunIndex = k;
                    found = true;
                }
            }
            if (!found) continue;
            entry.DriveKind = DriveKindFromStatus(page[2]);
        } else {
            entry.LunIndex = 0;
            // No status page is read for this chip, so the drive kind comes from the top bit of
            // byte 59 in the reserved sector.
            entry.DriveKind = (sector[59] & 0x80) ? 2 : 3;
        }
        FillPath(entry, letter);
        CopySerialField(sector.data() + serialAt, entry.SerialNumber);
        AppendEntry(list, capacity, count, entry);
    }
    return count;
}

}  // namespace

uint32_t ReadDeviceSerial(Handle h, uint8_t* out) {
    const uint32_t chip = channel::Current().chipId;
    Block block{};
    size_t at = 0;
    if (IsVariant0801(chip) || IsVariant1109(chip)) {
        if (!channel::CmdReadRegisters(h, reg::kSerialBlock, block.data())) {
            return TN_ERR_SERIAL_READ;
        }
        at = 29;
    } else if (IsFamily0201(chip)) {
        if (!channel::ReadReservedSector(h, block.data(), 0)) return TN_ERR_SERIAL_READ;
        at = 18;
    } else if (IsFamily2806(chip)) {
        if (!channel::CmdReadRegisters(h, reg::kSerialBlock2806, block.data())) {
            return TN_ERR_SERIAL_READ;
        }
        at = 2;
    } else {
        return TN_ERR_UNKNOWN_FAMILY;
    }
    CopySerialField(block.data() + at, out);
    return TN_OK;
}

uint8_t QueryLunIndex(Handle h) {
    const uint32_t chip = channel::Current().chipId;
    if (IsVariant0801(chip)) return 0;
    // Tested before family 0201, so a chip ID that fits both is asked for its real LUN instead of
    // being given 0.
    if (IsVariant1109(chip) || IsFamily2806(chip)) {
        Block page{};
        return channel::CmdReadStatusPage(h, page.data()) ? page[1] : 0xFF;
    }
    if (IsFamily0201(chip)) return 0;
    return 0xFF;
}

Handle OpenDriveByLetter(char letter) {
    switch (channel::ChannelMode()) {
        case channel::Mode::PassThrough:
            return OpenByLetterPassThrough(letter);
        case channel::Mode::Aspi:
            return OpenByLetterAspi(letter);
        default:
            return platform::kInvalidHandle;
    }
}

// Links a device's hardware key to its instance key through the Driver value they share. The first
// of the comma-separated hardware IDs gives the parent key, so "A,B" leads to Enum\SCSI\A, and its
// subkeys are searched for the same Driver text. `path` is written only on such a match, so the
// caller passes it zeroed.
bool FindScsiEnumKey(const std::map<std::string, std::string>& hardwareKey,
                     char (&path)[kRegistryPathBytes]) {
    auto driver = ReadFixed(hardwareKey, "Driver", kRegistryPathBytes);
    auto hardwareId = ReadFixed(hardwareKey, "HardwareID", kRegistryPathBytes);
    if (!driver || !hardwareId) return false;
    // Without a comma, find returns npos and substr keeps the whole text.
    const std::string firstId = hardwareId->substr(0, hardwareId->find(','));
    const std::string key = "Enum\\SCSI\\" + firstId;
    if (key.size() + 1 > kRegistryPathBytes) return false;
    auto* legacy = platform::ActiveHost().Legacy();
    if (legacy == nullptr) return false;
    auto subkeys = legacy->EnumerateRegistrySubkeys(key);
    if (!subkeys) return false;
    for (const auto& name : *subkeys) {
        const std::string sub = key + "\\" + name;
        // A path that does not fit the buffer names no device the walk could use.
        if (sub.size() + 1 > kRegistryPathBytes) continue;
        auto value = legacy->ReadRegistryValue(sub, "Driver");
        if (!value || value->size() + 1 > kRegistryPathBytes || *value != *driver) continue;
        std::memcpy(path, sub.c_str(), sub.size() + 1);
        return true;
    }
    return true;
}

// On ME the LUN is the digit after the last "&" and the identifier lies between the last two:
// "X&SER&1" gives SER and 1. Otherwise the LUN comes from the registry and the identifier is what
// follows the last "&": "X&SER" gives SER. A path without the expected "&" returns true with an
// empty identifier.
bool ParseInstancePath(const char* path, bool windowsMe, uint8_t registryLun, InstanceId& out) {
    out = InstanceId{};
    const std::string_view text(path, strnlen(path, kRegistryPathBytes));
    const size_t last = text.rfind('&');
    if (windowsMe) {
        if (last == std::string_view::npos) return true;
        if (last + 1 < text.size() && text[last + 1] >= '0' && text[last + 1] <= '9') {
            out.wantedLun = static_cast<uint8_t>(text[last + 1] - '0');
        }
        // With the "&" at position 0 nothing can precede it, and last - 1 would wrap round and
        // make rfind return the same "&" again.
        if (last == 0) return true;
        const size_t before = text.rfind('&', last - 1);
        if (before == std::string_view::npos) return true;
        if (before + 1 == last) return false;
        const auto id =
            text.substr(before + 1, std::min<size_t>(last - before - 1, kSerialFieldBytes));
        // At most 25 characters go into the 26 bytes zeroed above, so the identifier stays
        // terminated.
        std::memcpy(out.identifier, id.data(), id.size());
        return true;
    }
    out.wantedLun = registryLun;
    if (last == std::string_view::npos) return true;
    const auto id = text.substr(last + 1, kSerialFieldBytes);
    std::memcpy(out.identifier, id.data(), id.size());
    return true;
}

uint32_t ScanDrives(DiskList* list, uint32_t capacity, uint32_t* result, bool cdromClass) {
    // Must come before the hold: a KitLock made while the named lock does not exist yet protects
    // nothing.
    CreateKitLock();
    KitLock lock;
    // Cleared before the list is tested, so a caller that passes no list still gets 0 here.
    if (result != nullptr) *result = 0;
    if (list == nullptr) return 0;
    switch (channel::ChannelMode()) {
        case channel::Mode::PassThrough:
            return ScanPassThrough(list, capacity);
        case channel::Mode::Aspi:
            return ScanAspi(list, capacity, cdromClass);
        default:
            return 0;
    }
}

// Reads the drive's serial under the kit lock, then scans for an entry with that serial and the
// wanted LUN. The lock is given up in between because ScanDrives takes its own hold. When no entry
// matches, `*letter` is left with the device's own letter.
uint32_t FindLunDriveLetter(Handle h, uint32_t lun, char* letter) {
    std::array<uint8_t, kSerialBytes> serial{};
    {
        KitLock lock;
        uint8_t ownLun = 0;
        if (!SelectOpenDevice(h, &ownLun)) return TN_ERR_NOT_OPEN;
        *letter = channel::Current().driveLetter;
        const uint32_t chip = channel::Current().chipId;
        // A single-LUN drive shows on its own letter; one opened by its disk
        // path has none of its own and is looked up like the others.
        const bool singleLun = IsVariant0801(chip) || (!IsVariant1109(chip) && IsFamily0201(chip));
        if (singleLun && *letter != 0) return 0;
        if (!singleLun && !IsVariant1109(chip) && !IsFamily2806(chip)) return TN_ERR_UNKNOWN_FAMILY;
        // Read while the device is still the selected one: another caller may
        // select its own device as soon as the lock is released.
        ReadDeviceSerial(h, serial.data());
    }
    const size_t length = strnlen(reinterpret_cast<const char*>(serial.data()), kSerialFieldBytes);
    std::vector<DiskList> scratch(kPassThroughScanEntries + 1);
    // The flag selects the class in ASPI mode, where a LUN may be either a disk or a CD-ROM.
    // Pass-through scans do not use it, so there the second round tries the same letters again.
    for (bool cdrom : {false, true}) {
        std::fill(scratch.begin(), scratch.end(), DiskList{});
        const uint32_t n =
            ScanDrives(scratch.data(), static_cast<uint32_t>(scratch.size()), nullptr, cdrom);
        for (uint32_t i = 0; i < n; ++i) {
            const DiskList& entry = scratch[i];
            // The serial ties the entry to the same drive and the LUN picks the unit. Taking the
            // letter from DevicePath[4] relies on VolumePath putting it after a four-character
            // prefix.
            if (std::memcmp(entry.SerialNumber, serial.data(), length) == 0 &&
                entry.LunIndex == lun) {
                *letter = entry.DevicePath[4];
                return 0;
            }
        }
    }
    return TN_ERR_NO_LUN_LETTER;
}

}  // namespace trennic::device

// No array size is passed in, so pList must have room for 24 entries in pass-through mode and for
// 20 in ASPI mode, where disks and CD-ROMs are scanned separately, up to 10 each. Each ScanDrives
// call takes the kit lock for itself, so the lock is free for a moment between the two ASPI
// passes.
uint32_t Trennic_ScanDiskInfo(DiskList* pList, uint32_t* pdwResult) {
    using namespace trennic;
    return trennic::GuardValue<uint32_t>(0, [&]() -> uint32_t {
        switch (channel::ChannelMode()) {
            case channel::Mode::PassThrough:
                return device::ScanDrives(pList, device::kPassThroughScanEntries, pdwResult, false);
            case channel::Mode::Aspi: {
                std::vector<DiskList> disks(device::kAspiPassEntries);
                std::vector<DiskList> cdroms(device::kAspiPassEntries);
                const uint32_t nd =
                    device::ScanDrives(disks.data(), device::kAspiPassEntries, pdwResult, false);
                const uint32_t nc =
                    device::ScanDrives(cdroms.data(), device::kAspiPassEntries, pdwResult, true);
                // Both scans have run by now even without a list; the results are dropped and the
                // count is 0.
                if (pList == nullptr) return 0;
                std::copy_n(disks.begin(), nd, pList);
                // CD-ROM entries follow the disks directly: with 3 disks and 2 CD-ROMs they land
                // at index 3 and 4, and 5 is returned.
                std::copy_n(cdroms.begin(), nc, pList + nd);
                return nd + nc;
            }
            default:
                return 0;
        }
    });
}

uint32_t Trennic_GetLUNDriveLetter(TN_HANDLE hDevice, uint32_t dwLun, char* pcLetter) {
    using namespace trennic;
    return trennic::GuardStatus(TN_ERR_NO_LUN_LETTER, [&]() -> uint32_t {
        // FindLunDriveLetter writes through its pointer without a null test, so a caller that
        // wants only the status gets this local as target.
        char ignored = 0;
        return device::FindLunDriveLetter(platform::FromApi(hDevice), dwLun,
                                          pcLetter != nullptr ? pcLetter : &ignored);
    });
}

uint32_t Trennic_ReadDriveSerial(TN_HANDLE hDevice, unsigned char* pbSerial) {
    using namespace trennic;
    return trennic::GuardStatus(TN_ERR_SERIAL_READ, [&]() -> uint32_t {
        if (pbSerial == nullptr) return TN_ERR_SERIAL_READ;
        std::memset(pbSerial, 0, sizeof(DiskList::SerialNumber));
        const platform::Handle h = platform::FromApi(hDevice);
        auto& current = channel::Current();
        current.chipId = channel::CmdGetChipId(h);
        const auto accepted = device::AcceptChip(current.chipId);
        if (!accepted) return TN_ERR_UNKNOWN_FAMILY;
        current.defaultReservedIndex = accepted->defaultReservedIndex;
        return device::ReadDeviceSerial(h, pbSerial);
    });
}
