// The drive's parameters, code-bank version and U-block, read before anything
// is erased.
#include <cstring>

#include "channel/commands.h"
#include "engine/family.h"
#include "engine/system_area.h"
#include "platform/boundary.h"
#include "platform/bytes.h"
#include "trennic.h"

namespace trennic::engine {
namespace {

// Each half of the byte is one decimal digit: 0x12 gives 1 * 10 + 2 = 12. The FDM number joins two
// such bytes, so 0x12 0x34 becomes 1234.
uint32_t Bcd(uint8_t x) {
    return (x >> 4) * 10u + (x & 0x0Fu);
}

// Each read supplies what the next one needs: page 0 gives the block numbers, the geometry gives
// the sectors per block, and their products are the sector addresses read afterwards. The order
// therefore cannot be changed freely. The record is cleared first and dwValid is set last, so a
// failure part way leaves dwValid at 0.
uint32_t GetLlfParam(platform::Handle h, _SDeviceInfo_LLF_Param& p, uint32_t* chipOut,
                     TN_DRIVE_IDENTITY* identity = nullptr) {
    std::memset(&p, 0, sizeof p);
    const uint32_t chip = channel::CmdGetChipId(h);
    // Callers pass the field of a packed record: no alignment to rely on.
    if (chipOut != nullptr) std::memcpy(chipOut, &chip, sizeof chip);
    // The chip ID has already been handed to the caller here, so it is available even when the
    // family is refused.
    const FamilyInfo* family = FindFamily(chip);
    if (family == nullptr) return TN_ERR_CHIP_UNSUPPORTED;

    uint8_t buf[512] = {};
    if (!channel::CmdReadRegisters(h, kPage0, buf)) return TN_ERR_MEMORY_READ;
    p.dwInfoBlk = GetBe16(buf + kInfoBlockInPage0);
    p.dwFdmBlk = GetBe16(buf + kFdmBlockInPage0);

    if (auto r = ReadGeometry(h, p); r != ReadOutcome::Ok) return StatusOf(r);
    p.dwInfoSector = p.dwInfoBlk * p.dwBlkSectors;
    p.dwFdmSector = p.dwFdmBlk * p.dwBlkSectors;

    if (!channel::CmdReadSysSectors(h, buf, p.dwFdmSector, 1)) return TN_ERR_SYSAREA_READ;
    // Must be taken before the information block is read, because that read reuses buf.
    p.dwFdmBcdNumber = Bcd(buf[kFdmBcd]) * 100 + Bcd(buf[kFdmBcd + 1]);

    if (auto r = ReadInformationBlock(h, *family, p, buf); r != ReadOutcome::Ok) return StatusOf(r);
    // Selector 6 means image A and gives 0; other values give 1. DoFdm later picks the code file
    // from this flag.
    p.dwFdmAlt = buf[kInfoImageSelector] != kImageA ? 1 : 0;
    p.dwCapacity = GetBe32(buf + kInfoLogicalBlocks) * p.dwBlkSectors;
    p.dwParamSector = p.dwInfoSector + 2;

    // A buffer of its own, because buf is overwritten by the flash IDs while these bytes are still
    // needed.
    uint8_t param[512] = {};
    if (!channel::CmdReadSysSectors(h, param, p.dwParamSector, 1)) return TN_ERR_SYSAREA_READ;
    if (param[kParamMarker5A] != 0x5A || param[kParamMarkerA5] != 0xA5) return TN_ERR_PARAM_MARKERS;

    if (!channel::CmdReadFlashIds(h, buf)) return TN_ERR_FLASH_IDS;
    // Filled before the chip count is compared, so the caller has the identity even when the
    // result is TN_ERR_FLASH_COUNT.
    if (identity != nullptr) FillIdentity(*identity, chip, p, buf);
    unsigned present = 0;
    for (int i = 0; i < kFlashIdEntries; ++i) {
        // An entry counts as a chip when its first byte is not zero. With bytes 0 and 5 set and
        // the other six entries starting with zero, present is 2, and byte 511 of the parameter
        // sector must also be 2.
        if (buf[i * kFlashIdEntryBytes] != 0) ++present;
    }
    if (present != param[kParamChipCount]) return TN_ERR_FLASH_COUNT;

    // This changes only the copy given to the caller; nothing is written to the drive here.
    if (family->family == kFamily1603 && param[9] == 0xB2) param[12] = 3;
    std::memcpy(p.abParamSector, param, sizeof param);
    p.dwValid = 1;
    return TN_OK;
}

// Needs LLFParam.dwFdmSector and dwChipVer in the record, so the parameters must have been read
// first. The output fields are cleared up front, so a failed read does not leave an earlier
// drive's version behind.
uint32_t GetCodeBankVer(platform::Handle h, _SDeviceInfo_4RecoveryAndUdate& r) {
    std::memset(r.abFdmInfo, 0, sizeof r.abFdmInfo);
    r.bFdmInfoLen = 0;
    std::memset(r.szFlashPartName, 0, sizeof r.szFlashPartName);
    std::memset(r.szCodeBankVer, 0, sizeof r.szCodeBankVer);
    std::memset(r.szCodeBankDate, 0, sizeof r.szCodeBankDate);
    r.dwOldCodeBank = 0;

    uint8_t fdm[512] = {};
    if (!channel::CmdReadSysSectors(h, fdm, r.LLFParam.dwFdmSector, 1)) return TN_ERR_SYSAREA_READ;
    std::memcpy(r.szCodeBankVer, fdm + kFdmVersion, kFdmVersionLength);
    std::memcpy(r.szFlashPartName, fdm + kFdmPartNumber, kFdmPartNumberLength);
    std::memcpy(r.szCodeBankDate, fdm + kFdmDate, kFdmDateLength);

    const FamilyInfo* family = FindFamily(r.dwChipVer);
    if (family == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
    // Both families' areas end at byte 498 of the sector (400 + 98 and 352 + 146), and the version
    // lies inside them at 481 (400 + 81 and 352 + 129).
    std::memcpy(r.abFdmInfo, fdm + family->fdmInfoOffset, family->fdmInfoLength);
    r.bFdmInfoLen = family->fdmInfoLength;
    if (family->family != kFamily2806) return TN_OK;

    // Drives that left the factory with an old code bank need their
    // parameter sector corrected before the new code formats them.
    if (r.dwEnableFixups == 0 || !DateBelowCurrent(r.szCodeBankDate, sizeof r.szCodeBankDate)) {
        return TN_OK;
    }
    // Without a code-bank update the drive is only flagged as old and its parameter sector stays
    // as read. The corrections below are for the update case and change the sector in memory only.
    if (r.bUpdateCodeBank == 0) {
        r.dwOldCodeBank = 1;
        return TN_OK;
    }
    uint8_t* s = r.LLFParam.abParamSector;
    s[7] = 0x40;
    if (FieldContains(r.szFlashPartName, sizeof r.szFlashPartName, kPartNeedingFixes)) {
        s[243] = 0x85;
        s[185] = 0x21;
        s[186] = 0x28;
        // Applies only to a two-chip drive whose byte 509 is zero.
        if (s[kParamByte509] == 0 && s[kParamChipCount] == 2) s[22] = 1;
    } else if (FieldContains(r.szFlashPartName, sizeof r.szFlashPartName, kPartNeedingTiming)) {
        s[185] = 0x21;
        s[186] = 0x28;
    }
    return TN_OK;
}

// Prepares the U-block image for a later write-back. It takes the handle, chip ID and capacity
// from the record, so those must already be filled in.
uint32_t GetUBlkParam(_SDeviceInfo_4RecoveryAndUdate& r) {
    std::memset(&r.UBlk, 0, sizeof r.UBlk);
    r.bUBlkState = 0;
    const FamilyInfo* family = FindFamily(r.dwChipVer);
    if (family == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
    r.bUBlkIndex = family->ublkIndex;
    const uint8_t kind = ExpectedUblkKind(r.dwChipVer);

    uint8_t u[512] = {};
    if (!channel::CmdReadReservedSector(platform::FromApi(r.hDevice), u, r.bUBlkIndex)) {
        return TN_ERR_UBLK_READ;
    }
    // The second byte must be the complement of the first: kind 6 is followed by 0xF9, kind 5 by
    // 0xFA, kind 3 by 0xFC.
    if (u[0] != kind || u[1] != (kind ^ 0xFF)) return TN_ERR_UBLK_KIND;
    // Kept as found on the drive, before the image's own state byte is set to 1 below. The reboot
    // and validation steps decide by this original value.
    r.bUBlkState = u[kUblkState];

    // One public LUN over the whole new capacity, no private part.
    const uint32_t c = r.LLFParam.dwCapacity;
    // The capacity goes in big-endian, at 60 and 69 here and at 65 and 99 for family 0x2806. A
    // chip that matches neither branch, such as 0x16030801, has its sector carried over unchanged.
    if (r.dwChipVer == kChip16031109) {
        PutBe32(u + 60, c);
        std::memset(u + 64, 0, 5);
        PutBe32(u + 69, c);
        std::memset(u + 73, 0, 4);
        u[kUblkState] = 1;
    } else if (family->family == kFamily2806) {
        std::memset(u + 60, 0, 5);
        PutBe32(u + 65, c);
        std::memset(u + 69, 0, 4);
        PutBe32(u + 99, c);
        u[kUblkState] = 1;
    }
    // Copied only once the checks have passed; after an earlier failure UBlk stays all zero.
    std::memcpy(r.UBlk.abSector, u, sizeof u);
    return TN_OK;
}

}  // namespace

}  // namespace trennic::engine

using trennic::platform::FromApi;

uint32_t Trennic_GetLLFParam(TN_HANDLE hDevice, _SDeviceInfo_LLF_Param* pParam,
                             uint32_t* pdwChipVer) {
    return trennic::GuardStatus(TN_ERR_MEMORY_READ, [&]() -> uint32_t {
        if (pParam == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        return trennic::engine::GetLlfParam(FromApi(hDevice), *pParam, pdwChipVer);
    });
}

uint32_t Trennic_GetLLFParamAndIdentity(TN_HANDLE hDevice, _SDeviceInfo_LLF_Param* pParam,
                                        uint32_t* pdwChipVer, TN_DRIVE_IDENTITY* pIdentity) {
    return trennic::GuardStatus(TN_ERR_MEMORY_READ, [&]() -> uint32_t {
        if (pParam == nullptr || pIdentity == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        std::memset(pIdentity, 0, sizeof *pIdentity);
        return trennic::engine::GetLlfParam(FromApi(hDevice), *pParam, pdwChipVer, pIdentity);
    });
}

uint32_t Trennic_GetCodeBankVer(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_SYSAREA_READ, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        return trennic::engine::GetCodeBankVer(FromApi(hDevice), *pInfo);
    });
}

uint32_t Trennic_GetUBlkParam(TN_HANDLE /*hDevice*/, _SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_UBLK_READ, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        return trennic::engine::GetUBlkParam(*pInfo);
    });
}
