#include "device/discovery.h"

#include <cstdio>
#include <cstring>

#include "channel/commands.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::device {

std::string VolumePath(char letter) {
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    return path;
}

uint8_t RecoveryUBlockIndex(uint32_t chipId) {
    switch (chipId >> 16) {
        case 0x1603:
            return 16;
        case 0x2806:
            return 1;
        default:
            return 0;
    }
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
        info.dwChipVer = channel::CmdGetChipId(open);
        const char root[] = {letter, ':', '\0'};
        if (RecoveryUBlockIndex(info.dwChipVer) == 0 ||
            host.DriveTypeOf(root) == platform::DriveType::CdRom) {
            host.CloseDevice(open);
            open = platform::kInvalidHandle;
            continue;
        }
        std::snprintf(info.szDrvName, sizeof info.szDrvName, "%s", path.c_str());
        found = true;
    }

    uint32_t status = TN_ERR_NO_DRIVE;
    if (found) {
        info.bUBlkIndex = RecoveryUBlockIndex(info.dwChipVer);
        status = TN_OK;
    }
    if (open != platform::kInvalidHandle) host.CloseDevice(open);
    info.hDevice = TN_INVALID_HANDLE_VALUE;
    return status;
}

}  // namespace
}  // namespace trennic::device

uint32_t Trennic_GetDrvName(_SDeviceInfo_4RecoveryAndUdate* pInfo) {
    if (pInfo == nullptr) return TN_ERR_NO_DRIVE;
    try {
        return trennic::device::FindRecoveryDrive(*pInfo);
    } catch (...) {
        pInfo->hDevice = TN_INVALID_HANDLE_VALUE;
        return TN_ERR_NO_DRIVE;
    }
}

TN_HANDLE Trennic_OpenUsbHandle(TN_HANDLE hDevice, const char* szDrvName) {
    if (hDevice != TN_INVALID_HANDLE_VALUE) return hDevice;
    if (szDrvName == nullptr) return TN_INVALID_HANDLE_VALUE;
    try {
        return trennic::platform::ToApi(trennic::device::OpenVolume(szDrvName));
    } catch (...) {
        return TN_INVALID_HANDLE_VALUE;
    }
}

uint32_t Trennic_LockVolume(TN_HANDLE hDevice) {
    try {
        if (trennic::platform::ActiveHost().LockVolume(trennic::platform::FromApi(hDevice))) {
            return TN_OK;
        }
    } catch (...) {
    }
    return TN_ERR_LOCK_VOLUME;
}
