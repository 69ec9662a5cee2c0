#include "engine/reconnect.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/chip.h"
#include "channel/commands.h"
#include "engine/drive_place.h"
#include "engine/paths.h"

namespace trennic::engine {
namespace {

constexpr uint32_t kReconnectSettleMs = 5000;
constexpr uint32_t kReconnectTries = 61;
constexpr uint32_t kReconnectPauseMs = 1000;
constexpr uint32_t kOpenAccess = platform::kGenericRead | platform::kGenericWrite;
constexpr uint32_t kOpenShare = platform::kShareRead | platform::kShareWrite;

std::string VolumePath(char letter) {
    return std::string("\\\\.\\") + letter + ":";
}

// What the drive search accepts: a controller of a recovery family, on a
// letter that is no CD-ROM. Sends the chip-ID command to that letter alone.
bool Accepted(char letter) {
    auto& host = platform::ActiveHost();
    const platform::Handle h = host.OpenDevice(VolumePath(letter), kOpenAccess, kOpenShare);
    if (h == platform::kInvalidHandle) return false;
    const uint32_t chipId = channel::CmdGetChipId(h);
    host.CloseDevice(h);
    const char root[] = {letter, ':', '\0'};
    return channel::RecoveryUBlockIndex(chipId) != 0 &&
           host.DriveTypeOf(root) != platform::DriveType::CdRom;
}

// The letters of the placed drive, the one on its old disk path first
// (its own LUN), then the others in letter order.
std::vector<char> LettersAt(const platform::DriveLocation& before) {
    auto& host = platform::ActiveHost();
    std::vector<char> same;
    std::vector<char> others;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const auto now = host.LocateDrive(VolumePath(letter));
        if (!now || !SamePlace(before, *now)) continue;
        (now->diskPath == before.diskPath ? same : others).push_back(letter);
    }
    same.insert(same.end(), others.begin(), others.end());
    return same;
}

std::optional<char> FindPlaced(const platform::DriveLocation& before) {
    for (const char letter : LettersAt(before)) {
        if (Accepted(letter)) return letter;
    }
    return std::nullopt;
}

// Letters D to Z other than `own` that the drive search accepts.
bool AnyOtherAccepted(char own) {
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (letter != own && Accepted(letter)) return true;
    }
    return false;
}

char LetterOf(const _SDeviceInfo_4RecoveryAndUdate& r) {
    const std::string path(FieldText(r.szDrvName));
    return path.size() == 6 && path.compare(0, 4, "\\\\.\\") == 0 ? path[4] : '\0';
}

}  // namespace

std::optional<platform::DriveLocation> PlaceBeforeReboot(const _SDeviceInfo_4RecoveryAndUdate& r) {
    auto place = platform::ActiveHost().LocateDrive(FieldText(r.szDrvName));
    if (place && !IsPlaced(*place)) return std::nullopt;
    return place;
}

uint32_t ReconnectDrive(_SDeviceInfo_4RecoveryAndUdate& r,
                        const std::optional<platform::DriveLocation>& before) {
    auto& host = platform::ActiveHost();
    host.Sleep(kReconnectSettleMs);
    host.CloseDevice(platform::FromApi(r.hDevice));
    r.hDevice = TN_INVALID_HANDLE_VALUE;

    std::optional<std::string> path;
    if (before) {
        for (uint32_t i = 0; i < kReconnectTries && !path; ++i) {
            host.Sleep(kReconnectPauseMs);
            if (const auto letter = FindPlaced(*before)) path = VolumePath(*letter);
        }
    } else {
        // The rebooted drive is away now: any drive the search accepts on
        // another letter is one the search could take in its place.
        if (AnyOtherAccepted(LetterOf(r))) return TN_ERR_REBOOT_AMBIGUOUS;
        auto scratch = std::make_unique<_SDeviceInfo_4RecoveryAndUdate>();
        std::memset(scratch.get(), 0, sizeof *scratch);
        for (uint32_t i = 0; i < kReconnectTries && !path; ++i) {
            host.Sleep(kReconnectPauseMs);
            if (Trennic_GetDrvName(scratch.get()) == TN_OK) {
                path = std::string(FieldText(scratch->szDrvName));
            }
        }
    }
    if (!path) return TN_ERR_REBOOT;
    StoreField(r.szDrvName, *path);
    r.hDevice = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, r.szDrvName);
    return r.hDevice != TN_INVALID_HANDLE_VALUE ? TN_OK : TN_ERR_REBOOT;
}

}  // namespace trennic::engine
