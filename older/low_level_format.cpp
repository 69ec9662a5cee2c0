// TN_LowLevelFormat: the older family's one-call low-level format.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "channel/commands.h"
#include "engine/family.h"
#include "engine/hex_image.h"
#include "engine/last_error.h"
#include "older/device_info.h"
#include "older/failure.h"
#include "older/state.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::older {
namespace {

using Sector = std::array<uint8_t, channel::kSectorSize>;

constexpr uint32_t kDownloadBytes = 7168;
constexpr size_t kEraseBuffer = 8192;
constexpr size_t kLlfBuffer = 21504;
constexpr uint32_t kLlfPasses = 3;
constexpr size_t kFdmHeaderBytes = 2048;
constexpr uint32_t kFdmSectors = 104;
constexpr size_t kFdmImageBytes = size_t{kFdmSectors} * channel::kSectorSize;
constexpr uint32_t kPollMs = 200;
constexpr uint32_t kExtraPolls = 3;
constexpr uint8_t kSettingsIndex = 1;
constexpr uint16_t kPatchEntryFirst = 0x9000;
constexpr uint16_t kPatchEntryCount = 0x50;
constexpr uint16_t kPatchCode = 0xFC00;

// ---- The format parameter sector -----------------------------------------

uint8_t Low(uint32_t v) {
    return static_cast<uint8_t>(v);
}

template <size_t N>
void Put(Sector& p, size_t at, const std::array<uint32_t, N>& values, size_t count) {
    for (size_t i = 0; i < count; ++i) p[at + i] = Low(values[i]);
}

Sector BuildParamSector(const OlderState& s) {
    Sector p;
    p.fill(0x30);
    const FlashListDetail& d = s.details[static_cast<size_t>(s.chosenDetail)];
    const Row& row = d.rows.rowValues[static_cast<size_t>(s.matchedRow)];
    for (size_t i = 0; i < 28; ++i) p[i] = Low(row[5 + i]);
    if (engine::FamilyOfChip(s.info.dwChipId) == engine::kFamily1603) p[25] = p[26] = p[27] = 0;
    for (size_t i = 28; i < 32; ++i) p[i] = 0;
    Put(p, 32, d.mmcCid, 16);
    Put(p, 48, d.sdCid, 16);
    Put(p, 64, d.mmcCsd, 16);
    Put(p, 80, d.sdCsd, 16);
    Put(p, 96, d.mmcCompParas, 32);
    Put(p, 128, d.version, 2);
    Put(p, 144, d.mmcExtCsd, 32);
    Put(p, 176, d.sdCompParas, 32);
    Put(p, 208, d.mulPageWriteCmdSet[0], 10);
    Put(p, 224, d.mulPageReadCmdSet[0], 10);
    Put(p, 240, d.mulPageCbCmdSet[0], 10);
    Put(p, 256, d.mulBlockEraseCmdSet[0], 10);
    Put(p, 272, d.sdScr, 8);
    Put(p, 288, d.sdProtectedAreaSize, 3);
    p[291] = 0;
    Put(p, 304, d.sdExtCsd, 32);
    p[508] = 0xA5;
    p[509] = Low(s.info.dwDualChannel);
    p[510] = 0x5A;
    p[511] = Low(s.info.dwChipCount);
    return p;
}

uint32_t ParamArgument(const OlderState& s) {
    return (s.info.dwDualChannel << 24) + (s.info.dwChipCount << 16);
}

// The erase run of family 0x2806 takes three pairs of bytes swapped.
Sector Exchanged(Sector p, uint32_t chipId) {
    if (engine::FamilyOfChip(chipId) == engine::kFamily2806) {
        std::swap(p[0], p[25]);
        std::swap(p[1], p[26]);
        std::swap(p[8], p[27]);
    }
    return p;
}

// ---- The controller patch ---------------------------------------------------

struct OlderPatch {
    uint32_t chipId;
    std::array<uint8_t, 7> code;
    uint8_t entry9001, entry9000;
};
constexpr OlderPatch kPatches[] = {
    {engine::kChip16031109, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x84, 0xB2}, 0x70, 0x84},
    {engine::kChip16030801, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x46, 0x62}, 0x24, 0x46},
    {engine::kChip28060100, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x36, 0x3F}, 0x38, 0x36},
    {engine::kChip28060200, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9}, 0xA2, 0x3D},
};
constexpr std::array<uint8_t, 9> kSecondCode0200 = {0xF0, 0xC2, 0x36, 0x75, 0x3E,
                                                    0x01, 0x02, 0x3F, 0x88};

// Results are not looked at: a write that does not land shows in the runs.
void Write(platform::Handle h, uint16_t address, uint8_t value) {
    channel::CmdWriteRegister(h, address, value);
}

void InstallPatch(platform::Handle h, uint32_t chipId) {
    for (uint16_t i = 0; i < kPatchEntryCount; ++i) {
        Write(h, static_cast<uint16_t>(kPatchEntryFirst + i), 0xFF);
    }
    const OlderPatch* patch = nullptr;
    for (const auto& p : kPatches) {
        if (p.chipId == chipId) patch = &p;
    }
    if (patch == nullptr) return;
    Write(h, channel::kPatchAreaRegister, channel::kPatchAreaOpen);
    for (size_t i = 0; i < patch->code.size(); ++i) {
        Write(h, static_cast<uint16_t>(kPatchCode + i), patch->code[i]);
    }
    if (chipId == engine::kChip28060200) {
        for (size_t i = 0; i < kSecondCode0200.size(); ++i) {
            Write(h, static_cast<uint16_t>(kPatchCode + 7 + i), kSecondCode0200[i]);
        }
        Write(h, channel::kPatchAreaRegister, channel::kPatchAreaClose);
        Write(h, 0x9007, 0x07);
        Write(h, 0x9006, 0xFC);
        Write(h, 0x9005, 0x87);
        Write(h, 0x9004, 0x3F);
    } else {
        Write(h, channel::kPatchAreaRegister, channel::kPatchAreaClose);
    }
    Write(h, 0x9003, 0x00);
    Write(h, 0x9002, 0xFC);
    Write(h, 0x9001, patch->entry9001);
    Write(h, 0x9000, patch->entry9000);
    if (chipId == engine::kChip28060200) Write(h, 0x400B, 0x01);
}

// ---- Images -------------------------------------------------------------------

// The first file of the selected code-bank folder that fits the pattern.
std::optional<std::string> FindImage(const OlderState& s, const char* pattern) {
    const std::string folder = "CodeBank\\" + s.selectedCodeBank + "\\";
    const auto names = platform::files::FindFiles(folder + pattern);
    if (names.empty()) return std::nullopt;
    return folder + names.front();
}

void LoadImage(const OlderState& s, const char* pattern, uint8_t* dest, size_t size,
               uint32_t status) {
    const auto path = FindImage(s, pattern);
    if (!path || engine::LoadHexImage(*path, dest, size) == 0) Fail(status);
}

void PutText(uint8_t* at, const char* text) {
    std::memcpy(at, text, std::strlen(text) + 1);
}

void LoadFdmImage(const OlderState& s, std::vector<uint8_t>& image) {
    std::array<uint8_t, kFdmHeaderBytes> header{};
    const auto headerPath = FindImage(s, "2806E*CODESWAP*.BIN");
    if (!headerPath || !engine::ReadFdmHeader(*headerPath, header.data(), header.size())) {
        Fail(TN_ERR_OLD_FDM_HEADER);
    }
    std::memset(&header[368], 0, 498 - 368);
    PutText(&header[368], "SDK");
    PutLe32(&header[400], static_cast<uint32_t>(platform::Current().TimeSeconds()));
    PutText(&header[416], s.selectedPartNumber.c_str());
    PutText(&header[448], "SDK");
    LoadImage(s, "2806E*FDM*NOP.HEX", image.data() + kFdmHeaderBytes,
              image.size() - kFdmHeaderBytes, TN_ERR_OLD_FDM_CODE);
    std::memcpy(image.data(), header.data(), header.size());
}

// ---- Steps --------------------------------------------------------------------

void SetMode(platform::Handle h, uint8_t flag) {
    if (!channel::CmdSetDownloadMode(h, flag)) Fail(TN_ERR_OLD_DOWNLOAD_MODE);
}

void Download(platform::Handle h, const uint8_t* code) {
    if (!channel::CmdDownloadCode(h, code, kDownloadBytes)) Fail(TN_ERR_OLD_DOWNLOAD);
}

void SendParams(platform::Handle h, const OlderState& s, const Sector& p) {
    if (!channel::CmdWriteFormatParams(h, ParamArgument(s), p.data())) {
        Fail(TN_ERR_OLD_FORMAT_PARAMS);
    }
}

// Polls until the controller stops answering busy. A failed read ends the
// wait as it always has; a drive that stays busy past the bound fails the call.
void WaitWhileBusy(platform::Handle h) {
    auto& host = platform::Current();
    uint32_t busyAnswers = 0;
    while (true) {
        const uint32_t capacity = channel::CmdReadCapacity(h);
        if (capacity != channel::kBusyCapacity) break;
        if (++busyAnswers >= TN_OLD_BUSY_POLLS_ALLOWED) Fail(TN_ERR_OLD_BUSY_TIMEOUT);
        host.Sleep(kPollMs);
    }
    for (uint32_t i = 0; i < kExtraPolls; ++i) channel::CmdReadCapacity(h);
}

void Erase(platform::Handle h, const OlderState& s, const Sector& param) {
    SetMode(h, 1);
    std::vector<uint8_t> image(kEraseBuffer, 0);
    LoadImage(s, "2806E*ERASE*.HEX", image.data(), image.size(), TN_ERR_OLD_ERASE_IMAGE);
    Download(h, image.data());
    if (s.info.dwChipId == engine::kChip16031109) Write(h, 0x402E, 0x01);
    SetMode(h, 0);
    SendParams(h, s, Exchanged(param, s.info.dwChipId));
    if (!channel::CmdStartErase(h)) Fail(TN_ERR_OLD_START_ERASE);
    WaitWhileBusy(h);
}

void RunLlf(platform::Handle h, const OlderState& s, const Sector& param) {
    std::vector<uint8_t> image(kLlfBuffer, 0);
    LoadImage(s, "2806E*LLF*.HEX", image.data(), image.size(), TN_ERR_OLD_LLF_IMAGE);
    for (uint32_t pass = 0; pass < kLlfPasses; ++pass) {
        SetMode(h, 1);
        Download(h, image.data() + size_t{pass} * kDownloadBytes);
        SetMode(h, 0);
        SendParams(h, s, param);
        WaitWhileBusy(h);
        Sector result{};
        if (!channel::CmdReadResult(h, result.data()) || (result[0] != 0x65 && result[1] != 0x67)) {
            Fail(TN_ERR_OLD_LLF_PASS1 + pass);
        }
    }
}

uint32_t FdmAddress(platform::Handle h, const OlderState& s, const Sector& p) {
    Sector sector0{};
    if (!channel::CmdReadSysSectors(h, sector0.data(), 0, 1)) Fail(TN_ERR_OLD_SECTOR0_READ);
    uint32_t v = 0;
    const uint16_t family = engine::FamilyOfChip(s.info.dwChipId);
    if (family == engine::kFamily1603) v = GetBe16(&sector0[194]);
    if (family == engine::kFamily2806) v = GetBe16(&sector0[186]);
    return PowerOfTwo(uint32_t{p[2]} + p[22] + p[4]) * (uint32_t{p[21]} + 1) *
           (uint32_t{p[19]} + 1) * (s.info.dwDualChannel + 1) * v;
}

bool WriteFdmImage(platform::Handle h, const std::vector<uint8_t>& image, uint32_t address) {
    Sector header{};
    header[0] = 0x03;
    header[1] = 0xFA;
    return channel::CmdWriteBlockHeader(h, address, header.data()) &&
           channel::CmdWriteSysSectors(h, image.data(), address, kFdmSectors);
}

Sector DefaultSettings(platform::Handle h, const OlderState& s) {
    Sector u{};
    if (engine::FamilyOfChip(s.info.dwChipId) != engine::kFamily2806) return u;
    u[0] = 0x05;
    u[1] = 0xFA;
    PutLe16(&u[2], s.defaultVid);
    u[4] = 0x50;
    u[5] = 0x73;
    std::memcpy(&u[6], "TRN", 3);
    std::memcpy(&u[14], "1000", 4);
    if (!s.selectedSerial.empty()) {
        std::memcpy(&u[18], s.selectedSerial.data(), std::min<size_t>(s.selectedSerial.size(), 24));
    } else {
        std::memcpy(&u[18], "12345", 5);
    }
    std::memcpy(&u[43], "USB", 3);
    u[59] = 0x01;
    const uint32_t capacity = channel::CmdReadCapacity(h);
    PutBe32(&u[65], capacity);
    PutBe32(&u[99], capacity);
    u[103] = 0xFF;
    u[104] = 0x00;
    u[120] = 0x09;
    u[122] = 0x32;
    return u;
}

void LowLevelFormat(platform::Handle h) {
    const OlderState& s = Older();
    const Sector param = BuildParamSector(s);
    InstallPatch(h, s.info.dwChipId);
    Erase(h, s, param);
    RunLlf(h, s, param);
    SetMode(h, 1);
    std::vector<uint8_t> fdm(kFdmImageBytes, 0);
    LoadFdmImage(s, fdm);
    const uint32_t address = FdmAddress(h, s, param);
    if (!WriteFdmImage(h, fdm, address)) Fail(TN_ERR_OLD_FDM_WRITE);
    if (!channel::CmdResetController(h)) Fail(TN_ERR_OLD_RESET);
    const Sector settings = DefaultSettings(h, s);
    if (!channel::CmdWriteReservedSector(h, settings.data(), kSettingsIndex)) {
        Fail(TN_ERR_OLD_SETTINGS_WRITE);
    }
}

}  // namespace
}  // namespace trennic::older

uint32_t TN_LowLevelFormat(TN_HANDLE hDevice) {
    const auto& s = trennic::older::Older();
    // A valid TN_GET_Info always chose a catalogue row; the check keeps the
    // sector from being built from nothing all the same.
    if (!s.infoValid || s.chosenDetail < 0 || s.matchedRow < 0) return TN_ERR_OLD_NO_INFO;
    try {
        trennic::older::LowLevelFormat(trennic::platform::FromApi(hDevice));
    } catch (const trennic::older::Failed& failed) {
        return failed.status;
    } catch (...) {
        trennic::engine::SetLastError(TN_ERR_OLD_ERASE_IMAGE);
        return TN_ERR_OLD_ERASE_IMAGE;
    }
    return TN_OK;
}
