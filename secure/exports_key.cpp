// The exported password, private-area and protection functions. Each runs
// in the kit-lock frame: take the lock, select the device, work, release.
#include <cstring>
#include <vector>

#include "channel/commands.h"
#include "channel/current_device.h"
#include "device/open_devices.h"
#include "device/scan.h"
#include "platform/bytes.h"
#include "secure/key_family.h"
#include "secure/lock_frame.h"
#include "secure/private_area.h"
#include "secure/protection.h"
#include "trennic.h"

using namespace trennic;
using secure::InLockFrame;
using secure::KeyFamily;

namespace {

bool Empty(const char* text) {
    return text == nullptr || text[0] == 0;
}

}  // namespace

uint32_t Trennic_IsPasswordRegistered(TN_HANDLE hDevice) {
    return InLockFrame(hDevice, TN_ERR_KEY_NO_PASSWORD, [](platform::Handle h, uint8_t lun) {
        return secure::IsPasswordRegistered(h, lun) ? TN_OK : TN_ERR_KEY_NO_PASSWORD;
    });
}

uint32_t Trennic_LoginPrivateArea(TN_HANDLE hDevice, const char* szPassword) {
    return InLockFrame(hDevice, TN_ERR_KEY_WRONG_PASSWORD, [&](platform::Handle h, uint8_t lun) {
        // Stops before the password check when the area is open, so the encrypted scheme does not
        // load the data key again and no second switch is requested.
        if (secure::IsPrivateAreaOpen(h)) return uint32_t{TN_ERR_KEY_ALREADY_OPEN};
        // An empty password is refused outright while one is registered. With none registered it
        // goes on to CheckPassword, where on the clear-field chips a null or empty text matches a
        // field that starts with zero.
        if (Empty(szPassword) && secure::IsPasswordRegistered(h, lun)) {
            return uint32_t{TN_ERR_KEY_WRONG_PASSWORD};
        }
        // In the encrypted scheme this call also loads the data key into the controller, so it has
        // to come before the switch.
        if (!secure::CheckPassword(h, lun, szPassword)) return uint32_t{TN_ERR_KEY_WRONG_PASSWORD};
        secure::SwitchPrivateArea(h, lun, true);
        return uint32_t{TN_OK};
    });
}

uint32_t Trennic_LogoutPrivateArea(TN_HANDLE hDevice) {
    return InLockFrame(hDevice, TN_ERR_KEY_NOT_OPEN, [](platform::Handle h, uint8_t lun) {
        // A failed settings, status-page or register read also gives false here, so it is reported
        // as not open and no switch is sent.
        if (!secure::IsPrivateAreaOpen(h)) return uint32_t{TN_ERR_KEY_NOT_OPEN};
        secure::SwitchPrivateArea(h, lun, false);
        return uint32_t{TN_OK};
    });
}

uint32_t Trennic_ChangePassword(TN_HANDLE hDevice, const char* szOldPassword,
                                const char* szNewPassword, const char* szHint) {
    return InLockFrame(hDevice, TN_ERR_KEY_PASSWORD_STORE, [&](platform::Handle h, uint8_t lun) {
        switch (secure::StorePassword(h, lun, szOldPassword, szNewPassword, szHint)) {
            case secure::StoreResult::Stored:
                return uint32_t{TN_OK};
            case secure::StoreResult::WrongOld:
                return uint32_t{TN_ERR_KEY_WRONG_PASSWORD};
            case secure::StoreResult::TooLong:
                return uint32_t{TN_ERR_KEY_PASSWORD_LONG};
            case secure::StoreResult::Failed:
                break;
        }
        return uint32_t{TN_ERR_KEY_PASSWORD_STORE};
    });
}

uint32_t Trennic_SetReadOnly(TN_HANDLE hDevice, unsigned char bFlag) {
    return InLockFrame(hDevice, TN_ERR_KEY_WRITE_PROTECT, [&](platform::Handle h, uint8_t) {
        if (!channel::CmdSetWriteProtect(h, bFlag)) return uint32_t{TN_ERR_KEY_WRITE_PROTECT};
        secure::PollCapacityAfterSwitch(h);
        if (secure::CurrentKeyFamily() == KeyFamily::F0201) {
            secure::SettingsSector s{};
            if (!secure::ReadSettings(h, s)) return uint32_t{TN_ERR_KEY_WRITE_PROTECT};
            s[secure::settings::kWritableFlag0201] = bFlag == 0 ? 1 : 0;
            if (!secure::WriteSettings(h, s)) return uint32_t{TN_ERR_KEY_WRITE_PROTECT};
        }
        return uint32_t{TN_OK};
    });
}

uint32_t Trennic_ModifyAccessKey(TN_HANDLE hDevice, uint64_t qwOldKey, uint64_t qwNewKey) {
    return InLockFrame(hDevice, TN_ERR_KEY_SETTINGS_WRITE, [&](platform::Handle h, uint8_t) {
        // A stored key of 0 refuses every key, this new one too: the hidden
        // area would be lost until the next format.
        if (qwNewKey == 0) return uint32_t{TN_ERR_KEY_NO_ACCESS_KEY};
        if (!secure::CheckAccessKey(h, qwOldKey)) return uint32_t{TN_ERR_KEY_WRONG_ACCESS_KEY};
        secure::SettingsSector s{};
        if (!secure::ReadSettings(h, s)) return uint32_t{TN_ERR_KEY_SETTINGS_READ};
        secure::PutBe64(s.data() + secure::settings::kAccessKey, qwNewKey);
        if (!secure::WriteSettings(h, s)) return uint32_t{TN_ERR_KEY_SETTINGS_WRITE};
        return uint32_t{TN_OK};
    });
}

uint32_t Trennic_ReadMemory(TN_HANDLE hDevice, uint32_t dwKind, uint32_t dwAddress,
                            unsigned char* pData, uint32_t dwCount, uint64_t qwKey) {
    return InLockFrame(hDevice, TN_ERR_KEY_READ, [&](platform::Handle h, uint8_t) {
        // A kind above 3 ends before any device read and leaves pData as the caller passed it.
        if (dwKind > 3) return uint32_t{TN_OK};
        // Differs from Family(): a 0x1603 chip whose variant is neither 0x0801 nor 0x1109 is None
        // there but is read like V0801 here.
        const KeyFamily f = secure::PositionFamilyOf(channel::Current().chipId);
        secure::SettingsSector s{};
        std::optional<secure::Area> area;
        if (dwKind == 0) {
            if (!secure::CheckAccessKey(h, qwKey)) return uint32_t{TN_ERR_KEY_WRONG_ACCESS_KEY};
            if (!secure::ReadSettings(h, s)) return uint32_t{TN_ERR_KEY_READ};
            area = secure::HiddenArea(h, s);
        } else {
            // Kinds 1 to 3 are data LUNs 0 to 2. With two LUNs, kind 3 gives k = 2, which is not
            // below the count and ends as TN_ERR_KEY_NO_LUN.
            const uint32_t k = dwKind - 1;
            if (k >= secure::DataLunCount(h, f)) return uint32_t{TN_ERR_KEY_NO_LUN};
            if (!secure::ReadSettings(h, s)) return uint32_t{TN_ERR_KEY_READ};
            area = secure::DataLunArea(s, f, k);
        }
        // Every read stays inside the area its kind names: past the data LUN
        // lie the hidden area and the next LUN's private part.
        if (!area || uint64_t{dwAddress} + dwCount > area->sectors) {
            // The sum is taken in 64 bits: address 0xFFFFFFFF with count 2 gives 0x100000001 and
            // fails, where 32 bits would wrap to 1. A range that ends exactly at the area's end
            // passes.
            return uint32_t{TN_ERR_KEY_READ};
        }
        // Placed after the range check and before the null test, so a count of 0 needs a valid
        // address but no buffer.
        if (dwCount == 0) return uint32_t{TN_OK};
        if (pData == nullptr) return uint32_t{TN_ERR_KEY_READ};
        const uint64_t first = area->first + dwAddress;
        // The read command gets a 32-bit first sector. With at least one sector to read, this
        // limit keeps first at or below 0xFFFFFFFF, so the cast below loses nothing.
        if (first + dwCount > 0x100000000ull) return uint32_t{TN_ERR_KEY_READ};
        const bool read = channel::CmdReadLba(h, pData, static_cast<uint32_t>(first), dwCount);
        return read ? uint32_t{TN_OK} : uint32_t{TN_ERR_KEY_READ};
    });
}

uint32_t Trennic_GetKeyLUNConfig(TN_HANDLE hDevice, uint32_t dwIndex,
                                 usb_key_partition_info_t* pInfo) {
    // A missing record is refused before the device is selected.
    return trennic::GuardStatus(TN_ERR_KEY_SETTINGS_READ, [&] {
        if (pInfo == nullptr) return uint32_t{TN_ERR_KEY_NO_ENTRY};
        return InLockFrame(hDevice, TN_ERR_KEY_SETTINGS_READ, [&](platform::Handle h, uint8_t) {
            pInfo->struct_size = sizeof(usb_key_partition_info_t);
            const KeyFamily f = secure::CurrentKeyFamily();
            secure::SettingsSector s{};
            if (dwIndex == 0) {
                pInfo->lun_type = TN_KEY_HIDDEN_AREA;
                pInfo->private_sectors = 0;
                pInfo->public_sectors = 0;
                if (secure::IsSingleLun(f)) {
                    if (!secure::ReadSettings(h, s)) return uint32_t{TN_OK};
                    const auto area = secure::HiddenArea(h, s);
                    pInfo->public_sectors = area ? static_cast<uint32_t>(area->sectors) : 0;
                } else if (secure::IsPerLun(f) && secure::ReadSettings(h, s)) {
                    pInfo->public_sectors = secure::GetRecord(s, f, 0).start;
                }
                return uint32_t{TN_OK};
            }
            if (dwIndex > 3) return uint32_t{TN_ERR_KEY_NO_ENTRY};
            if (!secure::ReadSettings(h, s)) return uint32_t{TN_ERR_KEY_SETTINGS_READ};
            std::array<uint8_t, 512> block{};
            if (secure::IsSingleLun(f)) {
                if (dwIndex != 1) return uint32_t{TN_ERR_KEY_NO_ENTRY};
                pInfo->public_sectors = GetBe32(s.data() + secure::settings::kPublicSize);
                pInfo->private_sectors = GetBe32(s.data() + secure::settings::kPrivateSize);
                const bool v0801 = f == KeyFamily::V0801;
                const bool read =
                    channel::CmdReadRegisters(h, v0801 ? 0x0180 : 0x0050, block.data());
                const bool protectedLun = read && block[v0801 ? 5 : 2] != 0;
                pInfo->lun_type = protectedLun ? TN_KEY_PROTECTED_LUN : TN_KEY_WRITABLE_LUN;
                return uint32_t{TN_OK};
            }
            if (!secure::IsPerLun(f)) return uint32_t{TN_OK};
            const secure::LunRecord r = secure::GetRecord(s, f, dwIndex - 1);
            if (r.publicSectors == 0 && r.privateSectors == 0) return uint32_t{TN_ERR_KEY_NO_ENTRY};
            pInfo->public_sectors = r.publicSectors;
            pInfo->private_sectors = r.privateSectors;
            const uint16_t at = f == KeyFamily::V1109 ? 0x0150 : 0x0100;
            uint8_t attribute = 0;
            if (channel::CmdReadRegisters(h, at, block.data())) {
                attribute = block[14 * dwIndex - 12];
            }
            pInfo->lun_type = (attribute & 0x05)   ? TN_KEY_IMAGE_LUN
                              : (attribute & 0x80) ? TN_KEY_PROTECTED_LUN
                                                   : TN_KEY_WRITABLE_LUN;
            return uint32_t{TN_OK};
        });
    });
}

uint32_t Trennic_ResetKey(TN_HANDLE hDevice) {
    return InLockFrame(hDevice, TN_ERR_KEY_RESTART, [](platform::Handle h, uint8_t) {
        uint8_t serial[device::kSerialBytes] = {};
        if (device::ReadDeviceSerial(h, serial) != 0) return uint32_t{TN_ERR_KEY_SERIAL_READ};
        if (!channel::CmdPatchAndReboot(h)) return uint32_t{TN_ERR_KEY_RESTART};
        device::DropOpenDevicesOfDrive(h, serial);
        return uint32_t{TN_OK};
    });
}
