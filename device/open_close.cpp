// Opening and closing devices: the older family (no lock, no list) and the
// newer family that keeps every open device in the open-device list.
#include <array>
#include <cstring>

#include "channel/channel.h"
#include "channel/commands.h"
#include "channel/current_device.h"
#include "device/chip.h"
#include "device/discovery.h"
#include "device/open_devices.h"
#include "device/queries.h"
#include "device/scan.h"
#include "platform/boundary.h"
#include "trennic.h"

namespace trennic::device {
namespace {

constexpr uint32_t kReadWrite = platform::kGenericRead | platform::kGenericWrite;
constexpr uint32_t kShareBoth = platform::kShareRead | platform::kShareWrite;

// The older family's open: the chip ID becomes current, an accepted chip
// sets the default index.
Handle OpenAccepted(std::string_view path) {
    auto& host = platform::ActiveHost();
    const Handle h = host.OpenDevice(path, kReadWrite, kShareBoth);
    if (h == platform::kInvalidHandle) return h;
    auto& current = channel::Current();
    current.chipId = channel::CmdGetChipId(h);
    auto accepted = AcceptChip(current.chipId);
    if (!accepted) {
        host.CloseDevice(h);
        return platform::kInvalidHandle;
    }
    current.defaultReservedIndex = accepted->defaultReservedIndex;
    return h;
}

// The letter of a volume path "\\.\E:"; 0 for a native path (a disk
// interface path names no letter).
char LetterOfPath(const char* path) {
    if (strnlen(path, 6) < 6 || std::strncmp(path, "\\\\.\\", 4) != 0 || path[5] != ':') {
        return 0;
    }
    return path[4];
}

Handle OpenListed(const char* path, uint32_t shareMode) {
    auto& host = platform::ActiveHost();
    const auto mode = channel::ChannelMode();
    const char letter = LetterOfPath(path);
    Handle h = platform::kInvalidHandle;
    // The ASPI binding writes the current address, so it runs inside the frame
    // too: another caller's commands in flight would otherwise go astray.
    CreateKitLock();
    KitLock lock;
    if (mode == channel::Mode::PassThrough) {
        h = host.OpenDevice(path, kReadWrite, shareMode);
        if (h == platform::kInvalidHandle) return h;
    } else if (mode == channel::Mode::Aspi) {
        if (OpenDriveByLetter(letter) == platform::kInvalidHandle) return platform::kInvalidHandle;
        h = 1;  // commands go to the current ASPI address
    } else {
        return platform::kInvalidHandle;  // no channel: no chip answers
    }

    auto& current = channel::Current();
    current.chipId = channel::CmdGetChipId(h);
    auto accepted = AcceptChip(current.chipId);
    if (!accepted) {
        if (mode == channel::Mode::PassThrough) host.CloseDevice(h);
        return platform::kInvalidHandle;
    }
    uint8_t lunIndex = 0;
    if (accepted->rule == ChipRule::Variant1109 || accepted->rule == ChipRule::Family2806) {
        std::array<uint8_t, 512> page{};
        if (channel::CmdReadStatusPage(h, page.data())) lunIndex = page[1];
    }
    current.defaultReservedIndex = accepted->defaultReservedIndex;
    current.driveLetter = letter;
    UpdateFlashLevelFlag(h, FlagRule::PassThrough);

    OpenDeviceNode node;
    node.handle = h;
    node.driveLetter = letter;
    node.defaultReservedIndex = accepted->defaultReservedIndex;
    ReadDeviceSerial(h, node.serial.data());
    node.lunIndex = lunIndex;
    node.chipId = current.chipId;
    node.aspi = current.aspi;
    if (mode == channel::Mode::Aspi) return AppendWithPseudoHandle(node);
    AppendOpenDevice(node);
    return node.handle;
}

}  // namespace
}  // namespace trennic::device

using namespace trennic;
using trennic::platform::Handle;

uint32_t TN_GetDiskList(char* szLetters) {
    // Always 0, as the callers expect: the letters are the answer.
    return trennic::GuardValue<uint32_t>(0, [&] {
        if (szLetters == nullptr) return;
        size_t n = 0;
        auto& host = platform::ActiveHost();
        for (char letter = 'D'; letter <= 'Z'; ++letter) {
            const Handle h =
                host.OpenDevice(device::VolumePath(letter), device::kReadWrite, device::kShareBoth);
            if (h == platform::kInvalidHandle) continue;
            channel::Current().chipId = channel::CmdGetChipId(h);
            if (device::AcceptChip(channel::Current().chipId)) szLetters[n++] = letter;
            host.CloseDevice(h);
        }
    });
}

TN_HANDLE TN_OpenUSBDevice(char cLetter) {
    return trennic::GuardValue(TN_INVALID_HANDLE_VALUE, [&] {
        return platform::ToApi(device::OpenAccepted(device::VolumePath(cLetter)));
    });
}

TN_HANDLE TN_OpenUSBDevice2(const char* szPath) {
    return trennic::GuardValue<TN_HANDLE>(TN_INVALID_HANDLE_VALUE, [&]() -> TN_HANDLE {
        if (szPath == nullptr) return TN_INVALID_HANDLE_VALUE;
        return platform::ToApi(device::OpenAccepted(szPath));
    });
}

int TN_CloseUSBDevice(TN_HANDLE hDevice) {
    return trennic::GuardValue<int>(0, [&]() -> int {
        const Handle h = platform::FromApi(hDevice);
        if (h == platform::kInvalidHandle) return 1;
        return platform::ActiveHost().CloseDevice(h) ? 1 : 0;
    });
}

TN_HANDLE Trennic_OpenUSBDevice(const char* szPath, uint32_t dwShareMode) {
    return trennic::GuardValue<TN_HANDLE>(TN_INVALID_HANDLE_VALUE, [&]() -> TN_HANDLE {
        if (szPath == nullptr) return TN_INVALID_HANDLE_VALUE;
        return platform::ToApi(device::OpenListed(szPath, dwShareMode));
    });
}

int Trennic_CloseUSBDevice(TN_HANDLE hDevice) {
    return trennic::GuardValue(1, [&] {
        const Handle h = platform::FromApi(hDevice);
        device::KitLock lock;
        device::RemoveOpenDevice(h);
        if (channel::ChannelMode() == channel::Mode::PassThrough && h != platform::kInvalidHandle) {
            platform::ActiveHost().CloseDevice(h);
        }
    });
}

// A capacity, or TN_ERR_NOT_OPEN; 0 when the query failed.
uint32_t Trennic_GetMemoryCapacity(TN_HANDLE hDevice) {
    return trennic::GuardValue<uint32_t>(0, [&]() -> uint32_t {
        const Handle h = platform::FromApi(hDevice);
        device::KitLock lock;
        if (!device::SelectOpenDevice(h, nullptr)) return TN_ERR_NOT_OPEN;
        return device::QueryMemoryCapacity(h);
    });
}

uint32_t Trennic_GetLunCapacity(TN_HANDLE hDevice, uint32_t* pdwSectors) {
    return trennic::GuardStatus(TN_ERR_NOT_OPEN, [&]() -> uint32_t {
        if (pdwSectors == nullptr) return TN_ERR_CAPACITY;
        *pdwSectors = 0;
        const Handle h = platform::FromApi(hDevice);
        if (h == platform::kInvalidHandle) return TN_ERR_NOT_OPEN;
        device::KitLock lock;
        // A volume handle of the recovery is in no table: it is used as it is.
        device::SelectOpenDevice(h, nullptr);
        *pdwSectors = channel::CmdReadCapacity(h);
        return *pdwSectors != 0 ? TN_OK : TN_ERR_CAPACITY;
    });
}

uint32_t Trennic_GetReadOnly(TN_HANDLE hDevice, int* pnReadOnly) {
    return trennic::GuardStatus(TN_ERR_NOT_OPEN, [&]() -> uint32_t {
        const Handle h = platform::FromApi(hDevice);
        device::KitLock lock;
        if (!device::SelectOpenDevice(h, nullptr)) return TN_ERR_NOT_OPEN;
        const bool readOnly = device::QueryReadOnly(h);
        if (pnReadOnly != nullptr) *pnReadOnly = readOnly ? 1 : 0;
        return TN_OK;
    });
}

uint32_t Trennic_GetDriveReadOnly(TN_HANDLE hDevice, uint32_t dwChipVer, int* pnReadOnly) {
    return trennic::GuardStatus(TN_ERR_MEMORY_READ, [&]() -> uint32_t {
        if (pnReadOnly != nullptr) *pnReadOnly = 0;
        const Handle h = platform::FromApi(hDevice);
        if (h == platform::kInvalidHandle) return TN_ERR_NOT_OPEN;
        device::KitLock lock;
        const auto readOnly = device::ReadWriteProtect(h, dwChipVer);
        if (!readOnly) return TN_ERR_MEMORY_READ;
        if (pnReadOnly != nullptr) *pnReadOnly = *readOnly ? 1 : 0;
        return TN_OK;
    });
}
