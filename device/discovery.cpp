#include "device/discovery.h"

#include <cstdio>
#include <cstring>

#include "channel/chip.h"
#include "channel/commands.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::device {

std::string VolumePath(char letter) {
    // A path such as \\.\E: takes 6 characters and the terminating null, which fits in the 8
    // bytes.
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    return path;
}

namespace {

constexpr uint32_t kOpenAccess = platform::kGenericRead | platform::kGenericWrite;
constexpr uint32_t kOpenShare = platform::kShareRead | platform::kShareWrite;

platform::Handle OpenVolume(const char* path) {
    return platform::ActiveHost().OpenDevice(path, kOpenAccess, kOpenShare);
}

uint32_t FindRecoveryDrive(_SDeviceInfo_4RecoveryAndUdate& info) {
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    info.hDevice = TN_INVALID_HANDLE_VALUE;
    auto& host = platform::ActiveHost();

    platform::Handle open = platform::kInvalidHandle;
    bool found = false;
    // A, B and C are never tried: they are not where a flash drive shows up.
    for (char letter = 'D'; letter <= 'Z' && !found; ++letter) {
        const std::string path = VolumePath(letter);
        open = OpenVolume(path.c_str());
        if (open == platform::kInvalidHandle) continue;
        // Stored before the checks, so after a scan without a match it holds the chip ID of the
        // last volume that opened.
        info.dwChipVer = channel::CmdGetChipId(open);
        const char root[] = {letter, ':', '\0'};
        // Index 0 rules a chip out for recovery; a CD-ROM letter is passed over even when its chip
        // qualifies.
        if (channel::RecoveryUBlockIndex(info.dwChipVer) == 0 ||
            host.DriveTypeOf(root) == platform::DriveType::CdRom) {
            host.CloseDevice(open);
            // Reset after the close, so the close behind the loop does not hit the same handle
            // again.
            open = platform::kInvalidHandle;
            continue;
        }
        std::snprintf(info.szDrvName, sizeof info.szDrvName, "%s", path.c_str());
        found = true;
    }

    uint32_t status = TN_ERR_NO_DRIVE;
    if (found) {
        info.bUBlkIndex = channel::RecoveryUBlockIndex(info.dwChipVer);
        status = TN_OK;
    }
    // Reached with an open handle only when a drive was found; the path in szDrvName is what
    // remains of it.
    if (open != platform::kInvalidHandle) host.CloseDevice(open);
    info.hDevice = TN_INVALID_HANDLE_VALUE;
    return status;
}

}  // namespace
}  // namespace trennic::device

uint32_t Trennic_GetDrvName(_SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_NO_DRIVE, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_NO_DRIVE;
        const uint32_t status = trennic::GuardStatus(
            TN_ERR_NO_DRIVE, [&] { return trennic::device::FindRecoveryDrive(*pInfo); });
        if (status != TN_OK) pInfo->hDevice = TN_INVALID_HANDLE_VALUE;
        return status;
    });
}

TN_HANDLE Trennic_OpenUsbHandle(TN_HANDLE hDevice, const char* szDrvName) {
    return trennic::GuardValue(TN_INVALID_HANDLE_VALUE, [&] {
        if (hDevice != TN_INVALID_HANDLE_VALUE) return hDevice;
        if (szDrvName == nullptr) return TN_INVALID_HANDLE_VALUE;
        return trennic::platform::ToApi(trennic::device::OpenVolume(szDrvName));
    });
}

uint32_t Trennic_LockVolume(TN_HANDLE hDevice) {
    return trennic::GuardStatus(TN_ERR_LOCK_VOLUME, [&]() -> uint32_t {
        const bool locked =
            trennic::platform::ActiveHost().LockVolume(trennic::platform::FromApi(hDevice));
        return locked ? TN_OK : TN_ERR_LOCK_VOLUME;
    });
}
