// The controller patch, the erase run and the LLF passes.
#include <cstring>
#include <vector>

#include "channel/commands.h"
#include "engine/family.h"
#include "engine/hex_image.h"
#include "engine/paths.h"
#include "engine/run.h"
#include "platform/boundary.h"
#include "trennic.h"

namespace trennic::engine {

// Uses the reported capacity as the ready signal: kBusyCapacity means still working, 0 ends the
// wait as an error, and any other value means done. It sleeps before each query, including the
// first.
uint32_t WaitWhileBusy(platform::Handle h) {
    auto& host = platform::ActiveHost();
    host.Sleep(kPollIntervalMs);
    uint32_t capacity = channel::CmdReadCapacity(h);
    if (capacity == 0) return TN_ERR_CAPACITY;
    uint32_t busyAnswers = 0;
    while (capacity == channel::kBusyCapacity) {
        // The limit counts busy answers, not time: with 3 allowed, the third busy answer ends the
        // wait.
        if (++busyAnswers >= kBusyAnswersAllowed) return TN_ERR_BUSY_TIMEOUT;
        host.Sleep(kPollIntervalMs);
        capacity = channel::CmdReadCapacity(h);
        if (capacity == 0) return TN_ERR_CAPACITY;
    }
    return TN_OK;
}

// Packs two bytes of the parameter sector into the upper half of the command argument: 0x12 and
// 0x04 give 0x12040000.
uint32_t FormatParamArgument(const uint8_t* s) {
    return (uint32_t{s[kParamByte509]} << 24) | (uint32_t{s[kParamChipCount]} << 16);
}

bool ClearPatchRegisters(platform::Handle h) {
    for (uint16_t i = 0; i < kPatchRegisterCount; ++i) {
        if (!channel::CmdWriteRegister(h, static_cast<uint16_t>(kPatchRegisterFirst + i), 0xFF)) {
            return false;
        }
    }
    return true;
}

// Writes bytes to consecutive registers from first upward. A failed write ends the run at once,
// with the earlier registers already changed.
bool WriteRegisterRun(platform::Handle h, uint16_t first, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!channel::CmdWriteRegister(h, static_cast<uint16_t>(first + i), bytes[i])) return false;
    }
    return true;
}

// Writes follow the order of the list, so callers can rely on it where the sequence matters.
bool WriteRegisters(platform::Handle h,
                    std::initializer_list<std::pair<uint16_t, uint8_t>> writes) {
    for (const auto& [address, value] : writes) {
        if (!channel::CmdWriteRegister(h, address, value)) return false;
    }
    return true;
}

bool ParamSectorMatches(const uint8_t* read, const uint8_t* sent) {
    return std::memcmp(read, sent, 512) == 0;
}

std::optional<std::string> SlotPath(const _SDeviceInfo_4RecoveryAndUdate& r, int slot) {
    // The slot indexes an array of the record, so it is checked before use. An empty file name
    // still yields a path ending in the separator; Preflight tests for that itself.
    if (slot < 0 || slot >= 20) return std::nullopt;
    return JoinPath(FieldText(r.szCodeBankDir), FieldText(r.szCodeBankFile[slot]));
}

namespace {

uint32_t LlfPrepare(platform::Handle h, uint32_t chipId) {
    if (!ClearPatchRegisters(h)) return TN_ERR_REGISTER_WRITE;
    const ChipInfo* chip = FindChip(chipId);
    if (chip == nullptr) return TN_OK;  // registers cleared, no patch for this chip

    // The || chain fixes the order and stops at the first failure: open the patch area, write the
    // code, close the area, then set 0x9003 down to 0x9000. The last registers are therefore
    // reached only when the whole code has been written.
    if (!channel::CmdWriteRegister(h, channel::kPatchAreaRegister, channel::kPatchAreaOpen) ||
        !WriteRegisterRun(h, kLlfPatchCode, chip->llfPatchCode.data(), chip->llfPatchCode.size()) ||
        !WriteRegisters(h, {{channel::kPatchAreaRegister, channel::kPatchAreaClose},
                            {0x9003, 0x00},
                            {0x9002, 0xFC},
                            {0x9001, chip->llfPatch9001},
                            {0x9000, chip->llfPatch9000}})) {
        return TN_ERR_REGISTER_WRITE;
    }
    return TN_OK;
}

// Downloads the erase image in download mode, leaves that mode, sends the format parameters and
// starts the erase. The handle argument is used throughout, not the one in the record.
uint32_t DoErase(platform::Handle h, const _SDeviceInfo_4RecoveryAndUdate& r) {
    if (!channel::CmdSetDownloadMode(h, 1)) return TN_ERR_DOWNLOAD_MODE_ON;
    const ChipInfo* chip = FindChip(r.dwChipVer);
    const FamilyInfo* family = FindFamily(r.dwChipVer);
    if (chip == nullptr || family == nullptr) return TN_ERR_CHIP_UNSUPPORTED;

    // The loader stores only what the records carry, so gaps between them go to the controller as
    // zeros.
    std::vector<uint8_t> image(8192, 0);
    auto path = SlotPath(r, chip->slotBase + kSlotErase);
    // A result of 0 covers an unreadable file, a record reaching past the 8192 bytes and an image
    // whose records all start at 0.
    if (!path || LoadHexImage(*path, image.data(), image.size()) == 0) return TN_ERR_ERASE_IMAGE;
    if (!channel::CmdDownloadCode(h, image.data(), family->downloadBytes)) return TN_ERR_DOWNLOAD;
    if (!channel::CmdSetDownloadMode(h, 0)) return TN_ERR_DOWNLOAD_MODE_OFF;
    const uint8_t* param = r.LLFParam.abParamSector;
    if (!channel::CmdWriteFormatParams(h, FormatParamArgument(param), param)) {
        return TN_ERR_FORMAT_PARAMS;
    }
    if (!channel::CmdStartErase(h)) return TN_ERR_START_ERASE;

    const uint32_t waited = WaitWhileBusy(h);
    // After a failed capacity query no further command is sent. Past this line the wait has ended
    // either well or in a timeout.
    if (waited == TN_ERR_CAPACITY) return waited;
    // Back into download mode even after a timeout, so the controller can
    // take the next image.
    if (!channel::CmdSetDownloadMode(h, 1)) return TN_ERR_DOWNLOAD_MODE_ON;
    return waited;
}

// Runs one pass with its own part of the image. It enters download mode itself and, on success,
// ends in it again, ready for the next download.
uint32_t RunLlfPass(platform::Handle h, const uint8_t* part,
                    const _SDeviceInfo_4RecoveryAndUdate& r, uint32_t pass) {
    const FamilyInfo* family = FindFamily(r.dwChipVer);
    if (family == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
    if (!channel::CmdSetDownloadMode(h, 1)) return TN_ERR_DOWNLOAD_MODE_ON;
    // Passes count from 0, so this is the third one. The register is written after download mode
    // is on and before the code goes out.
    if (pass == 2 && !channel::CmdWriteRegister(h, kPassTwoRegister, 0x01)) {
        return TN_ERR_REGISTER_WRITE;
    }
    if (!channel::CmdDownloadCode(h, part, family->downloadBytes)) return TN_ERR_DOWNLOAD;
    if (!channel::CmdSetDownloadMode(h, 0)) return TN_ERR_DOWNLOAD_MODE_OFF;
    const uint8_t* param = r.LLFParam.abParamSector;
    if (!channel::CmdWriteFormatParams(h, FormatParamArgument(param), param)) {
        return TN_ERR_FORMAT_PARAMS;
    }
    // Unlike the erase, a pass gives up on a timeout as well, without going back into download
    // mode.
    if (const uint32_t waited = WaitWhileBusy(h); waited != TN_OK) return waited;

    uint8_t result[512] = {};
    if (!channel::CmdReadResult(h, result)) return TN_ERR_RESULT_READ;
    if (result[0] != 0x65 && result[1] != 0x67) return TN_ERR_LLF_RESULT;
    if (!channel::CmdSetDownloadMode(h, 1)) return TN_ERR_DOWNLOAD_MODE_ON;
    return TN_OK;
}

// The last pass lays the system area out from the parameter sector it was
// sent: what the drive keeps steers every later run, so it must be that.
uint32_t CheckParamSectorKept(platform::Handle h, const _SDeviceInfo_4RecoveryAndUdate& r) {
    uint8_t back[512] = {};
    if (!channel::CmdReadSysSectors(h, back, r.LLFParam.dwParamSector, 1)) {
        return TN_ERR_SYSAREA_READ;
    }
    return ParamSectorMatches(back, r.LLFParam.abParamSector) ? TN_OK : TN_ERR_PARAM_READBACK;
}

uint32_t DoLlf(platform::Handle h, const _SDeviceInfo_4RecoveryAndUdate& r) {
    const ChipInfo* chip = FindChip(r.dwChipVer);
    const FamilyInfo* family = FindFamily(r.dwChipVer);
    if (chip == nullptr || family == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
    std::vector<uint8_t> image(family->llfBufferBytes, 0);
    auto path = SlotPath(r, chip->slotBase + kSlotLlf);
    if (!path || LoadHexImage(*path, image.data(), image.size()) == 0) return TN_ERR_LLF_IMAGE;
    for (uint32_t pass = 0; pass < family->llfPasses; ++pass) {
        const uint32_t status = RunLlfPass(h, image.data() + pass * family->downloadBytes, r, pass);
        if (status != TN_OK) return status;
    }
    return CheckParamSectorKept(h, r);
}

}  // namespace
}  // namespace trennic::engine

using trennic::platform::FromApi;

uint32_t Trennic_LLF_Prepare(TN_HANDLE hDevice, uint32_t dwChipVer) {
    return trennic::GuardStatus(TN_ERR_REGISTER_WRITE, [&]() -> uint32_t {
        return trennic::engine::LlfPrepare(FromApi(hDevice), dwChipVer);
    });
}

uint32_t Trennic_DoErase(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_ERASE_IMAGE, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        return trennic::engine::DoErase(FromApi(hDevice), *pInfo);
    });
}

uint32_t Trennic_DoLLF(TN_HANDLE hDevice, _SDeviceInfo_4RecoveryAndUdate* pInfo) {
    return trennic::GuardStatus(TN_ERR_LLF_IMAGE, [&]() -> uint32_t {
        if (pInfo == nullptr) return TN_ERR_CHIP_UNSUPPORTED;
        return trennic::engine::DoLlf(FromApi(hDevice), *pInfo);
    });
}
