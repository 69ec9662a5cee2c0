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
#include "older/state.h"
#include "platform/boundary.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "trennic.h"

namespace trennic::older {
namespace {

using Sector = std::array<uint8_t, channel::kSectorSize>;

constexpr uint32_t kDownloadBytes = 7168;
// Larger than one download; Erase sends only the first kDownloadBytes of it.
constexpr size_t kEraseBuffer = 8192;
// 3 * 7168: one download for each pass, laid end to end.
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

// Keeps the low byte of each value. The caller must keep count within N and at + count within the
// sector.
template <size_t N>
void Put(Sector& p, size_t at, const std::array<uint32_t, N>& values, size_t count) {
    for (size_t i = 0; i < count; ++i) p[at + i] = Low(values[i]);
}

Sector BuildParamSector(const OlderState& s) {
    Sector p;
    // Bytes that no step below writes keep 0x30, for example 130 to 143 between the version and
    // the MMC extended CSD.
    p.fill(0x30);
    const FlashListDetail& d = s.details[static_cast<size_t>(s.chosenDetail)];
    const Row& row = d.rows.rowValues[static_cast<size_t>(s.matchedRow)];
    // Byte i takes catalogue column i + 5, starting right after the five ID columns, so column 9
    // lands in byte 4. FdmAddress later picks its factors out of these bytes.
    for (size_t i = 0; i < 28; ++i) p[i] = Low(row[5 + i]);
    if (channel::FamilyOf(s.info.dwChipId) == engine::kFamily1603) p[25] = p[26] = p[27] = 0;
    for (size_t i = 28; i < 32; ++i) p[i] = 0;
    Put(p, 32, d.mmcCid, 16);
    Put(p, 48, d.sdCid, 16);
    Put(p, 64, d.mmcCsd, 16);
    Put(p, 80, d.sdCsd, 16);
    Put(p, 96, d.mmcCompParas, 32);
    Put(p, 128, d.version, 2);
    Put(p, 144, d.mmcExtCsd, 32);
    Put(p, 176, d.sdCompParas, 32);
    // Only row 0 of each command-set table is sent.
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

// Dual channel 1 with two chips gives 0x01020000.
uint32_t ParamArgument(const OlderState& s) {
    return (s.info.dwDualChannel << 24) + (s.info.dwChipCount << 16);
}

// The erase run of family 0x2806 takes three pairs of bytes swapped.
Sector Exchanged(Sector p, uint32_t chipId) {
    // Works on its own copy, so the caller's sector keeps its order for the LLF passes and for
    // FdmAddress.
    if (channel::FamilyOf(chipId) == engine::kFamily2806) {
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
    // Values for the registers 0x9001 and 0x9000, which InstallPatch writes last of the entries.
    uint8_t entry9001, entry9000;
};
constexpr OlderPatch kPatches[] = {
    {engine::kChip16031109, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x84, 0xB2}, 0x70, 0x84},
    {engine::kChip16030801, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x46, 0x62}, 0x24, 0x46},
    {engine::kChip28060100, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x36, 0x3F}, 0x38, 0x36},
    {engine::kChip28060200, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9}, 0xA2, 0x3D},
};
// Goes directly behind the seven bytes of code, from 0xFC07 on, for kChip28060200 only.
constexpr std::array<uint8_t, 9> kSecondCode0200 = {0xF0, 0xC2, 0x36, 0x75, 0x3E,
                                                    0x01, 0x02, 0x3F, 0x88};

// Results are not looked at: a write that does not land shows in the runs.
void Write(platform::Handle h, uint16_t address, uint8_t value) {
    channel::CmdWriteRegister(h, address, value);
}

// Sets the entries 0x9000 to 0x904F to 0xFF, writes the code while the patch area is open, closes
// the area and fills the entries afterwards. Keep that order, so that no entry is filled before
// the code is in place.
void InstallPatch(platform::Handle h, uint32_t chipId) {
    for (uint16_t i = 0; i < kPatchEntryCount; ++i) {
        Write(h, static_cast<uint16_t>(kPatchEntryFirst + i), 0xFF);
    }
    const OlderPatch* patch = nullptr;
    for (const auto& p : kPatches) {
        if (p.chipId == chipId) patch = &p;
    }
    // A chip without a patch is left with the cleared entries, and the format goes on without an
    // error.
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
        // 0x9006 and 0x9007 get 0xFC and 0x07, together kPatchCode + 7, where the second piece of
        // code begins. In the same way 0x9002 and 0x9003 below get the two halves of kPatchCode.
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

// TN_OK when a command went through, else the step's code.
uint32_t Check(bool ok, uint32_t status) {
    return ok ? uint32_t{TN_OK} : status;
}

// ---- Images -------------------------------------------------------------------

// The first file of the selected code-bank folder that fits the pattern.
std::optional<std::string> FindImage(const OlderState& s, const char* pattern) {
    const std::string folder = "CodeBank\\" + s.selectedCodeBank + "\\";
    const auto names = platform::files::FindFiles(folder + pattern);
    if (names.empty()) return std::nullopt;
    // With several matches the order in which FindFiles returns them decides which image is used.
    return folder + names.front();
}

uint32_t LoadImage(const OlderState& s, const char* pattern, uint8_t* dest, size_t size,
                   uint32_t status) {
    const auto path = FindImage(s, pattern);
    // A missing file and a load that returns 0 end with the same code. The && keeps path from
    // being read when it is empty.
    return Check(path && engine::LoadHexImage(*path, dest, size) != 0, status);
}

// The terminator is copied too, so the field needs one byte more than the text.
void PutText(uint8_t* at, const char* text) {
    std::memcpy(at, text, std::strlen(text) + 1);
}

// Puts the image together from two files: the header fills bytes 0 to 2047 and the code follows
// from 2048. The vector must already have its full size, since the room for the code is worked out
// from it.
uint32_t LoadFdmImage(const OlderState& s, std::vector<uint8_t>& image) {
    std::array<uint8_t, kFdmHeaderBytes> header{};
    const auto headerPath = FindImage(s, "2806E*CODESWAP*.BIN");
    if (!headerPath || !engine::ReadFdmHeader(*headerPath, header.data(), header.size())) {
        return TN_ERR_OLD_FDM_HEADER;
    }
    // Empties bytes 368 to 497, so that nothing read from the file shows behind the shorter texts
    // put in below. Bytes from 498 on stay as read.
    std::memset(&header[368], 0, 498 - 368);
    PutText(&header[368], "SDK");
    PutLe32(&header[400], static_cast<uint32_t>(platform::ActiveHost().TimeSeconds()));
    PutText(&header[416], s.selectedPartNumber.c_str());
    PutText(&header[448], "SDK");
    if (const uint32_t st = LoadImage(s, "2806E*FDM*NOP.HEX", image.data() + kFdmHeaderBytes,
                                      image.size() - kFdmHeaderBytes, TN_ERR_OLD_FDM_CODE);
        st != TN_OK) {
        return st;
    }
    std::memcpy(image.data(), header.data(), header.size());
    return TN_OK;
}

// ---- Steps --------------------------------------------------------------------

// Each step answers TN_OK or the code that ends the call.
uint32_t SetMode(platform::Handle h, uint8_t flag) {
    // Erase and RunLlfPass set flag 1 before their download and flag 0 after it, ahead of the
    // parameters.
    return Check(channel::CmdSetDownloadMode(h, flag), TN_ERR_OLD_DOWNLOAD_MODE);
}

// The length is fixed, so code must point at 7168 readable bytes; behind a shorter image the rest
// of its buffer is sent along.
uint32_t Download(platform::Handle h, const uint8_t* code) {
    return Check(channel::CmdDownloadCode(h, code, kDownloadBytes), TN_ERR_OLD_DOWNLOAD);
}

uint32_t SendParams(platform::Handle h, const OlderState& s, const Sector& p) {
    return Check(channel::CmdWriteFormatParams(h, ParamArgument(s), p.data()),
                 TN_ERR_OLD_FORMAT_PARAMS);
}

// Polls until the controller stops answering busy. A failed read ends the
// wait as it always has; a drive that stays busy past the bound fails the call.
uint32_t WaitWhileBusy(platform::Handle h) {
    auto& host = platform::ActiveHost();
    uint32_t busyAnswers = 0;
    while (channel::CmdReadCapacity(h) == channel::kBusyCapacity) {
        // The bound counts busy answers and is tested before the sleep: a limit of 5 would mean
        // four sleeps, 800 ms in all, and failure on the fifth answer.
        if (++busyAnswers >= TN_OLD_BUSY_POLLS_ALLOWED) return TN_ERR_OLD_BUSY_TIMEOUT;
        host.Sleep(kPollMs);
    }
    for (uint32_t i = 0; i < kExtraPolls; ++i) channel::CmdReadCapacity(h);
    return TN_OK;
}

// Runs the steps in order; the first that fails ends the run with its code.
template <typename... Steps>
uint32_t InOrder(Steps&&... steps) {
    uint32_t status = TN_OK;
    // The fold over && calls the steps from left to right and stops at the first status other than
    // TN_OK, so a step can count on those before it having worked. If the second of three steps
    // returns 5, the third never runs and 5 is the result.
    static_cast<void>(((status = steps(), status == TN_OK) && ...));
    return status;
}

// Loads the erase code in download mode, leaves that mode, sends the parameters in the exchanged
// order and only then starts the erase and waits for it. The lambdas may hold image and param by
// reference, because InOrder runs them before it returns.
uint32_t Erase(platform::Handle h, const OlderState& s, const Sector& param) {
    std::vector<uint8_t> image(kEraseBuffer, 0);
    return InOrder([&] { return SetMode(h, 1); },
                   [&] {
                       return LoadImage(s, "2806E*ERASE*.HEX", image.data(), image.size(),
                                        TN_ERR_OLD_ERASE_IMAGE);
                   },
                   [&] { return Download(h, image.data()); },
                   [&] {
                       // This write goes out after the download and while download mode is still
                       // on, so keep it ahead of SetMode(h, 0).
                       if (s.info.dwChipId == engine::kChip16031109) Write(h, 0x402E, 0x01);
                       return SetMode(h, 0);
                   },
                   [&] { return SendParams(h, s, Exchanged(param, s.info.dwChipId)); },
                   [&] { return Check(channel::CmdStartErase(h), TN_ERR_OLD_START_ERASE); },
                   [&] { return WaitWhileBusy(h); });
}

// Unlike Erase, a pass sends the parameters in their plain order and gives no start command: it
// goes straight on to waiting and then asks for the result.
uint32_t RunLlfPass(platform::Handle h, const OlderState& s, const Sector& param,
                    const uint8_t* code, uint32_t pass) {
    return InOrder([&] { return SetMode(h, 1); }, [&] { return Download(h, code); },
                   [&] { return SetMode(h, 0); }, [&] { return SendParams(h, s, param); },
                   [&] { return WaitWhileBusy(h); },
                   [&] {
                       Sector result{};
                       const bool ok = channel::CmdReadResult(h, result.data()) &&
                                       (result[0] == 0x65 || result[1] == 0x67);
                       // pass counts from 0, so the third pass reports TN_ERR_OLD_LLF_PASS1 + 2,
                       // and the codes for the passes must be consecutive.
                       return Check(ok, TN_ERR_OLD_LLF_PASS1 + pass);
                   });
}

uint32_t RunLlf(platform::Handle h, const OlderState& s, const Sector& param) {
    std::vector<uint8_t> image(kLlfBuffer, 0);
    uint32_t status =
        LoadImage(s, "2806E*LLF*.HEX", image.data(), image.size(), TN_ERR_OLD_LLF_IMAGE);
    for (uint32_t pass = 0; pass < kLlfPasses && status == TN_OK; ++pass) {
        // The last pass starts at 2 * 7168 = 14336 and its download ends at 21504, exactly the end
        // of the buffer. If the image did not load, status already holds the error and no pass
        // runs.
        status = RunLlfPass(h, s, param, image.data() + size_t{pass} * kDownloadBytes, pass);
    }
    return status;
}

// Nullopt when system-area sector 0 cannot be read.
std::optional<uint32_t> FdmAddress(platform::Handle h, const OlderState& s, const Sector& p) {
    // The factors come from the parameter sector and the channel count; only v is read from the
    // drive. FdmSectorAddress differs in taking its factors from sector 0 as well.
    Sector sector0{};
    if (!channel::CmdReadSysSectors(h, sector0.data(), 0, 1)) return std::nullopt;
    uint32_t v = 0;
    const uint16_t family = channel::FamilyOf(s.info.dwChipId);
    if (family == engine::kFamily1603) v = GetBe16(&sector0[194]);
    if (family == engine::kFamily2806) v = GetBe16(&sector0[186]);
    // Bytes 2, 22 and 4 at 1 each, byte 21 at 1, byte 19 at 0, dual channel 1 and v = 3 give 8 * 2
    // * 1 * 2 * 3 = 96.
    return PowerOfTwo(uint32_t{p[2]} + p[22] + p[4]) * (uint32_t{p[21]} + 1) *
           (uint32_t{p[19]} + 1) * (s.info.dwDualChannel + 1) * v;
}

bool WriteFdmImage(platform::Handle h, const std::vector<uint8_t>& image, uint32_t address) {
    Sector header{};
    header[0] = 0x03;
    header[1] = 0xFA;
    // The block header goes first, and if it fails the && skips the data. The image must hold
    // kFdmSectors whole sectors, which is how kFdmImageBytes is worked out.
    return channel::CmdWriteBlockHeader(h, address, header.data()) &&
           channel::CmdWriteSysSectors(h, image.data(), address, kFdmSectors);
}

// Puts the texts where FillIdentity looks for them in family 0x2806: vendor at 6, serial at 18,
// product at 43. The sector starts zeroed, so short texts end in zeros. Any other family gets the
// zeroed sector alone.
Sector DefaultSettings(platform::Handle h, const OlderState& s) {
    Sector u{};
    if (channel::FamilyOf(s.info.dwChipId) != engine::kFamily2806) return u;
    u[0] = 0x05;
    u[1] = 0xFA;
    PutLe16(&u[2], s.defaultVid);
    u[4] = 0x50;
    u[5] = 0x73;
    std::memcpy(&u[6], "TRN", 3);
    std::memcpy(&u[14], "1000", 4);
    if (!s.selectedSerial.empty()) {
        // 24 bytes from 18 end at byte 41, so a long serial cannot run into the product text at
        // 43.
        std::memcpy(&u[18], s.selectedSerial.data(), std::min<size_t>(s.selectedSerial.size(), 24));
    } else {
        std::memcpy(&u[18], "12345", 5);
    }
    std::memcpy(&u[43], "USB", 3);
    u[59] = 0x01;
    // LowLevelFormat resets the controller just before this, so the capacity is the one reported
    // after the format and the reset. Both copies are stored high byte first.
    const uint32_t capacity = channel::CmdReadCapacity(h);
    PutBe32(&u[65], capacity);
    PutBe32(&u[99], capacity);
    u[103] = 0xFF;
    u[104] = 0x00;
    u[120] = 0x09;
    u[122] = 0x32;
    return u;
}

// Works from the state TN_GET_Info left and builds the parameter sector once, before anything is
// sent. Erase, LLF passes, FDM image, reset and settings follow in that order; a failure ends the
// run there, and what earlier steps did to the drive is not undone.
uint32_t LowLevelFormat(platform::Handle h) {
    const OlderState& s = Older();
    const Sector param = BuildParamSector(s);
    std::vector<uint8_t> fdm(kFdmImageBytes, 0);
    InstallPatch(h, s.info.dwChipId);
    return InOrder([&] { return Erase(h, s, param); }, [&] { return RunLlf(h, s, param); },
                   [&] { return SetMode(h, 1); }, [&] { return LoadFdmImage(s, fdm); },
                   [&] {
                       const auto address = FdmAddress(h, s, param);
                       // Written as uint32_t because both returns of the lambda need the same type
                       // for its return type to be deduced.
                       if (!address) return uint32_t{TN_ERR_OLD_SECTOR0_READ};
                       return Check(WriteFdmImage(h, fdm, *address), TN_ERR_OLD_FDM_WRITE);
                   },
                   [&] { return Check(channel::CmdResetController(h), TN_ERR_OLD_RESET); },
                   [&] {
                       const Sector settings = DefaultSettings(h, s);
                       return Check(
                           channel::CmdWriteReservedSector(h, settings.data(), kSettingsIndex),
                           TN_ERR_OLD_SETTINGS_WRITE);
                   });
}

}  // namespace
}  // namespace trennic::older

uint32_t TN_LowLevelFormat(TN_HANDLE hDevice) {
    return trennic::GuardStatus(TN_ERR_OLD_ERASE_IMAGE, [&]() -> uint32_t {
        const auto& s = trennic::older::Older();
        // Every failure code is also left in the last-error value, an escape's
        // too: the inner guard maps it first.
        const uint32_t status = trennic::GuardStatus(TN_ERR_OLD_ERASE_IMAGE, [&]() -> uint32_t {
            // A valid TN_GET_Info always chose a catalogue row; the check keeps
            // the sector from being built from nothing all the same.
            if (!s.infoValid || s.chosenDetail < 0 || s.matchedRow < 0) return TN_ERR_OLD_NO_INFO;
            return trennic::older::LowLevelFormat(trennic::platform::FromApi(hDevice));
        });
        if (status != TN_OK) trennic::engine::SetLastError(status);
        return status;
    });
}
