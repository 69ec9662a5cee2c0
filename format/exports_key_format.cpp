#include "format/key_format.h"
#include "secure/lock_frame.h"
#include "trennic.h"

using namespace trennic;

uint32_t Trennic_FormatKey(TN_HANDLE hDevice, const usb_key_partition_info_t* pEntries,
                           uint32_t dwCount) {
    return secure::InLockFrame(hDevice, TN_ERR_KEY_WRITE, [&](platform::Handle h, uint8_t lun) {
        return format::FormatKey(h, lun, pEntries, dwCount);
    });
}
