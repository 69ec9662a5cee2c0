// Rewriting the FDM area, rebooting the drive, checking it and writing the
// U-block back.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "channel/commands.h"
#include "engine/family.h"
#include "engine/hex_image.h"
#include "engine/last_error.h"
#include "engine/paths.h"
#include "engine/reconnect.h"
#include "engine/run.h"
#include "engine/system_area.h"
#include "platform/boundary.h"
#include "platform/bytes.h"
#include "trennic.h"

namespace trennic::engine {
namespace {

constexpr uint32_t kFdmCodeOffset = 2048;

// The geometry re-read that old code banks on that flash part need once the
// new FDM is written.
uint32_t RereadGeometry(platform::Handle h, const FamilyInfo& family, _SDeviceInfo_LLF_Param& p) {
    uint8_t buf[512] = {};
    if (!channel::CmdReadRegisters(h, kInfoBlockRegister, buf)) return TN_ERR_MEMORY_READ;
    p.dwInfoBlk = GetBe16(buf);
    if (auto r = ReadGeometry(h, p); r != ReadOutcome::Ok) return StatusOf(r);
    p.dwInfoSector = p.dwInfoBlk * p.dwBlkSectors;
    if (auto r = ReadInformationBlock(h, family, p, buf); r != ReadOutcome::Ok) return StatusOf(r);
    // DoFdm takes the address of its first copy from dwFdmSector after this call, so the copy goes
    // to the block named by the information block and not to the one read from page 0.
    p.dwFdmBlk = p.dwInfoFdmBlk;
    p.dwFdmSector = p.dwInfoFdmBlk * p.dwBlkSectors;
    return TN_OK;
}

// The file work comes first: the header and code are loaded and the image is put together before
// any write to the drive, so a missing or unreadable file ends the call with the FDM area
// untouched.
uint32_t DoFdm(platform::Handle h, _SDeviceInfo_4RecoveryAndUdate& r) {
    const ChipInfo* chip = FindChip(r.dwChipVer);
    const FamilyInfo* family = FindFamily(r.dwChipVer);
    if (chip == nullptr || family == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
    // The slot is the chip's base plus the role. For chip 0x28060200 the base is 5, so the header
    // is slot 9 and the code is slot 7 for image A or slot 8 for image B.
    const auto headerPath = SlotPath(r, chip->slotBase + kSlotFdmHeader);
    const auto codePath =
        SlotPath(r, chip->slotBase + (r.LLFParam.dwFdmAlt == 1 ? kSlotFdmB : kSlotFdmA));

    std::vector<uint8_t> header(family->fdmHeaderBytes, 0);
    std::vector<uint8_t> code(family->fdmCodeBytes, 0);
    std::vector<uint8_t> image(family->fdmImageBytes, 0);
    if (!headerPath || !ReadFdmHeader(*headerPath, header.data(), header.size())) {
        return TN_ERR_FDM_HEADER;
    }
    // Puts the chosen version into the carried area, at the place that becomes byte 481 of the
    // image, which is where GetCodeBankVer reads it.
    std::memcpy(r.abFdmInfo + family->versionInFdmInfo, r.szCodeBankVer, kFdmVersionLength);
    if (!codePath || LoadHexImage(*codePath, code.data(), code.size()) == 0) {
        return TN_ERR_FDM_IMAGE;
    }
    std::memcpy(image.data(), header.data(), header.size());
    std::memcpy(image.data() + kFdmCodeOffset, code.data(), code.size());
    // Must follow the header copy: the area lies inside the header's range (bytes 400 to 497 on
    // family 0x1603), and copying the header later would wipe out the drive's own information.
    std::memcpy(image.data() + family->fdmInfoOffset, r.abFdmInfo, r.bFdmInfoLen);
    header = {};
    code = {};

    if (r.dwEnableFixups != 0 && r.bUpdateCodeBank == 1 &&
        DateBelowCurrent(r.szCodeBankDate, sizeof r.szCodeBankDate) &&
        FieldContains(r.szFlashPartName, sizeof r.szFlashPartName, kPartNeedingFixes)) {
        // Has to run before the copies array below is built, since it can change dwFdmSector and
        // dwBlkSectors.
        if (const uint32_t s = RereadGeometry(h, *family, r.LLFParam); s != TN_OK) return s;
    }

    if (!channel::CmdSetDownloadMode(h, 1)) return TN_ERR_DOWNLOAD_MODE_ON;
    uint8_t blockHeader[512] = {0x03, 0xFA};
    // With 512-byte sectors this is 44 for family 0x1603 and 56 for 0x2806.
    const uint32_t sectors = family->fdmImageBytes / channel::kSectorSize;
    // The same image goes to the main block and then to the backup. A failure on the first returns
    // before the backup is touched.
    const uint32_t copies[] = {r.LLFParam.dwFdmSector,
                               r.LLFParam.dwBlkSectors * r.LLFParam.dwFdmBakBlk};
    for (const uint32_t at : copies) {
        if (!channel::CmdWriteBlockHeader(h, at, blockHeader)) return TN_ERR_BLOCK_HEADER;
        if (!channel::CmdWriteSysSectors(h, image.data(), at, sectors)) return TN_ERR_FDM_WRITE;
    }
    // Both copies are already written, so a failed reset is only recorded as the last error and
    // the call still succeeds.
    if (!channel::CmdResetController(h)) SetLastError(TN_LAST_ERROR_RESET_FAILED);
    return TN_OK;
}

// Both reboot paths start with this: old patch registers are cleared first, then the patch area is
// opened for the bytes they place at 0xFF50 or 0xFFC0.
bool ClearPatchAndOpen(platform::Handle h) {
    return ClearPatchRegisters(h) &&
           channel::CmdWriteRegister(h, channel::kPatchAreaRegister, channel::kPatchAreaOpen);
}

// A reboot that went wrong before the drive was told to restart: it is still
// where it was, and nothing was reconnected.
constexpr uint32_t kRebootNotStarted = TN_ERR_REBOOT;

uint32_t RebootWithRoutine(_SDeviceInfo_4RecoveryAndUdate& r,
                           const std::optional<platform::DriveLocation>& before) {
    static constexpr uint8_t kRoutine[] = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08,
                                           0xE0, 0x44, 0x01, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x02,
                                           0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};
    const platform::Handle h = platform::FromApi(r.hDevice);
    if (!ClearPatchAndOpen(h)) return kRebootNotStarted;
    if (!WriteRegisterRun(h, 0xFF50, kRoutine, sizeof kRoutine)) return kRebootNotStarted;
    if (!WriteRegisters(h, {{channel::kPatchAreaRegister, channel::kPatchAreaClose},
                            {0x9003, 0x50},
                            {0x9002, 0xFF},
                            {0x9001, 0xBC},
                            {0x9000, 0x3F}})) {
        return kRebootNotStarted;
    }
    channel::CmdReboot(h, 1);  // the drive drops off at once; delivery means nothing
    return ReconnectDrive(r, before);
}

uint32_t RebootWithRestartJump(_SDeviceInfo_4RecoveryAndUdate& r,
                               const std::optional<platform::DriveLocation>& before) {
    const platform::Handle h = platform::FromApi(r.hDevice);
    if (!ClearPatchAndOpen(h)) return kRebootNotStarted;
    if (!WriteRegisters(h, {{0xFFC0, 0x02}, {0xFFC1, 0x00}, {0xFFC2, 0x00}})) {
        return kRebootNotStarted;
    }
    uint8_t low = 0;
    uint8_t high = 0;
    switch (r.dwChipVer) {
        case kChip16030801:
            low = 0xF9, high = 0x44;
            break;
        case kChip16031109:
            low = 0x61, high = 0x83;
            break;
        case kChip28060100:
            low = 0xBD, high = 0x37;
            break;
        default:
            break;
    }
    if (high != 0 && !WriteRegisters(h, {{channel::kPatchAreaRegister, channel::kPatchAreaClose},
                                         {0x9013, 0xC0},
                                         {0x9012, 0xFF},
                                         {0x9011, low},
                                         {0x9010, high}})) {
        return kRebootNotStarted;
    }
    if (!channel::CmdResetController(h)) {
        SetLastError(TN_LAST_ERROR_RESET_FAILED);
        return kRebootNotStarted;
    }
    return ReconnectDrive(r, before);
}

uint32_t RebootIfNeeded(_SDeviceInfo_4RecoveryAndUdate& r) {
    if (r.bUBlkState < 2) return TN_OK;
    // Taken while the drive is still there: after the reboot only where it
    // sat can tell it from a look-alike.
    const auto before = PlaceBeforeReboot(r);
    if (r.dwChipVer == kChip28060200) return RebootWithRoutine(r, before);
    if (channel::FamilyOf(r.dwChipVer) == kFamily1603 || r.dwChipVer == kChip28060100) {
        return RebootWithRestartJump(r, before);
    }
    return TN_ERR_CHIP_UNSUPPORTED;
}

// Reads the parameters again into the record, replacing those from before the format, so the
// capacity comparison uses fresh values on both sides.
uint32_t Validate(platform::Handle h, _SDeviceInfo_4RecoveryAndUdate& r) {
    if (Trennic_GetLLFParam(platform::ToApi(h), &r.LLFParam, &r.dwChipVer) != TN_OK) {
        return TN_ERR_VALIDATION_PARAM;
    }
    const uint32_t capacity = channel::CmdReadCapacity(h);
    if (capacity == 0) return TN_ERR_CAPACITY;
    if (r.bUBlkState == 0) return TN_ERR_UBLK_STATE;
    // The two capacities must agree only when the original state was 1; for higher states a
    // capacity other than zero is enough.
    if (r.bUBlkState == 1 && capacity != r.LLFParam.dwCapacity) return TN_ERR_CAPACITY_CHANGED;
    return TN_OK;
}

uint32_t WriteUBlk(platform::Handle h, const _SUBlkInfo& u, uint32_t chipId, uint8_t* index) {
    const FamilyInfo* family = FindFamily(chipId);
    if (family == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
    // Reported before the write, so the caller knows which sector was meant even if the write or
    // the comparison fails.
    if (index != nullptr) *index = family->ublkIndex;
    if (!channel::CmdWriteReservedSector(h, u.abSector, family->ublkIndex)) {
        return TN_ERR_UBLK_WRITE;
    }
    uint8_t back[512] = {};
    if (!channel::CmdReadReservedSector(h, back, family->ublkIndex)) return TN_ERR_UBLK_READ;
    // Success needs all 512 bytes to read back the same as they were sent.
    return std::memcmp(back, u.abSector, sizeof back) == 0 ? TN_OK : TN_ERR_UBLK_COMPARE;
}

}  // namespace
}  // namespace trennic::engine

using trennic::platform::FromApi;

uint32_t Trennic_DoFDM(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_FDM_IMAGE, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        return trennic::engine::DoFdm(FromApi(hDevice), *pInfo);
    });
}

uint32_t Trennic_Reboot_IF_Needed(TN_HANDLE /*hDevice*/, _SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_REBOOT, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        return trennic::engine::RebootIfNeeded(*pInfo);
    });
}

uint32_t Trennic_ValidationAfterLLF(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_VALIDATION_PARAM, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_VALIDATION_PARAM;
        return trennic::engine::Validate(FromApi(hDevice), *pInfo);
    });
}

uint32_t Trennic_WriteUBlk(TN_HANDLE hDevice, _SUBlkInfo* pUBlk, uint32_t dwChipVer,
                           unsigned char* pbIndex) {
    return trennic::GuardStatus(TN_ERR_UBLK_WRITE, [&]() -> uint32_t {
        if (pUBlk == nullptr) return TN_ERR_UBLK_WRITE;
        return trennic::engine::WriteUBlk(FromApi(hDevice), *pUBlk, dwChipVer, pbIndex);
    });
}
