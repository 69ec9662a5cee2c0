// The frame of every exported partitioned-key function: take the kit lock,
// select the device (6 when the handle is not open), do the work, release.
// No exception leaves it.
#pragma once

#include <cstdint>
#include <new>

#include "device/open_devices.h"
#include "trennic.h"

namespace trennic::secure {

// `work(handle, lunIndex)` returns the status; `onError` is returned when it
// throws anything but bad_alloc (which gives 22).
template <typename F>
uint32_t InLockFrame(TN_HANDLE hDevice, uint32_t onError, F&& work) {
    try {
        const platform::Handle h = platform::FromApi(hDevice);
        device::KitLock lock;
        uint8_t lun = 0;
        if (!device::SelectOpenDevice(h, &lun)) return TN_ERR_NOT_OPEN;
        return work(h, lun);
    } catch (const std::bad_alloc&) {
        return TN_ERR_KEY_NO_MEMORY;
    } catch (...) {
        return onError;
    }
}

}  // namespace trennic::secure
