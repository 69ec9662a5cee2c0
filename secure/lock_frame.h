// The frame of every exported partitioned-key function: take the kit lock,
// select the device (6 when the handle is not open), do the work, release.
// It runs inside the boundary's guard, so its escapes map as every export's.
#pragma once

#include <cstdint>

#include "device/open_devices.h"
#include "platform/boundary.h"
#include "trennic.h"

namespace trennic::secure {

// `work(handle, lunIndex)` returns the status; `onError` is returned when it
// throws anything but bad_alloc (which gives 22).
template <typename F>
uint32_t InLockFrame(TN_HANDLE hDevice, uint32_t onError, F&& work) noexcept {
    return GuardStatus(onError, [&]() -> uint32_t {
        const platform::Handle h = platform::FromApi(hDevice);
        device::KitLock lock;
        uint8_t lun = 0;
        if (!device::SelectOpenDevice(h, &lun)) return TN_ERR_NOT_OPEN;
        return work(h, lun);
    });
}

}  // namespace trennic::secure
