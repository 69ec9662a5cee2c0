// The drive's identity: what a journal is matched by once the system area
// and the U-block can no longer be read.
#include <cstring>

#include "channel/commands.h"
#include "engine/family.h"
#include "engine/system_area.h"
#include "platform/boundary.h"
#include "trennic.h"

namespace trennic::engine {

// Clearing first gives every byte not filled below a fixed value. That matters because the journal
// search compares whole identities with memcmp. flashIdReply must hold at least TN_FLASH_ID_BYTES.
void FillIdentity(TN_DRIVE_IDENTITY& identity, uint32_t chipId, const _SDeviceInfo_LLF_Param& param,
                  const uint8_t* flashIdReply) {
    std::memset(&identity, 0, sizeof identity);
    identity.dwChipVer = chipId;
    std::memcpy(identity.abFlashIds, flashIdReply, TN_FLASH_ID_BYTES);
    std::memcpy(identity.abGeoFactor, param.abGeoFactor, sizeof identity.abGeoFactor);
    identity.dwBlkSectors = param.dwBlkSectors;
}

namespace {

// The chip is looked up before any further command, so an unsupported one is refused early. The
// identity is filled only after all reads succeed, which leaves it zeroed on each error return.
uint32_t ReadDriveIdentity(platform::Handle h, TN_DRIVE_IDENTITY& identity) {
    std::memset(&identity, 0, sizeof identity);
    const uint32_t chip = channel::CmdGetChipId(h);
    if (FindFamily(chip) == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
    _SDeviceInfo_LLF_Param param{};
    if (ReadGeometry(h, param) != ReadOutcome::Ok) return TN_ERR_MEMORY_READ;
    uint8_t ids[512] = {};
    if (!channel::CmdReadFlashIds(h, ids)) return TN_ERR_FLASH_IDS;
    FillIdentity(identity, chip, param, ids);
    return TN_OK;
}

}  // namespace
}  // namespace trennic::engine

uint32_t Trennic_ReadDriveIdentity(TN_HANDLE hDevice, TN_DRIVE_IDENTITY* pIdentity) {
    return trennic::GuardStatus(TN_ERR_MEMORY_READ, [&]() -> uint32_t {
        if (pIdentity == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        return trennic::engine::ReadDriveIdentity(trennic::platform::FromApi(hDevice), *pIdentity);
    });
}
