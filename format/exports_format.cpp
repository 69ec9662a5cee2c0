#include "format/fat_image.h"
#include "format/fat_layout.h"
#include "platform/boundary.h"
#include "trennic.h"

using namespace trennic;

uint32_t Trennic_DoFormat(TN_HANDLE hDevice, const char* szLabel, int nFsChoice,
                          uint32_t dwFirstSector, uint32_t dwTotalSectors,
                          _SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_FORMAT_WRITE, [&]() -> uint32_t {
        if (dwTotalSectors == 0) return TN_ERR_FORMAT_NO_CAPACITY;
        // Without the record the rules are unknown: nothing is written.
        if (pInfo == nullptr) return TN_ERR_FORMAT_NO_LAYOUT;
        // A volume that ends beyond the last 32-bit sector address would wrap
        // the write requests round to sector 0.
        if (uint64_t{dwFirstSector} + dwTotalSectors > uint64_t{0xFFFFFFFF} + 1) {
            return TN_ERR_FORMAT_NO_LAYOUT;
        }
        const format::FatRules rules =
            format::RulesFor(pInfo->dwEnableFixups, pInfo->bUpdateCodeBank, pInfo->dwOldCodeBank);
        auto layout = format::PlanFatLayout(dwTotalSectors, nFsChoice, rules);
        if (!layout) return TN_ERR_FORMAT_NO_LAYOUT;
        format::SetVolumeLabel(*layout, szLabel);
        if (!format::WriteFatImage(platform::FromApi(hDevice), dwFirstSector, *layout)) {
            return TN_ERR_FORMAT_WRITE;
        }
        return TN_OK;
    });
}
