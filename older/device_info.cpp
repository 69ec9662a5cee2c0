// TN_GET_Info: flash IDs, the catalogue row, geometry, the information
// block check, capacity, the FDM number and the identity strings.
#include "older/device_info.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "channel/chip.h"
#include "channel/commands.h"
#include "engine/family.h"
#include "engine/last_error.h"
#include "older/catalogue.h"
#include "older/state.h"
#include "platform/boundary.h"
#include "platform/bytes.h"
#include "trennic.h"

namespace trennic::older {
namespace {

using Sector = std::array<uint8_t, channel::kSectorSize>;

constexpr uint16_t kInfoBlockField = 134;  // register block 0: 16-bit, big-endian
constexpr uint8_t kInfoMark[2] = {0x03, 0xFD};
constexpr uint32_t kInfoSectorsChecked = 4;
constexpr int kChipSlots = 8;
constexpr int kFlashIdBytes = 5;

// An unknown chip gets index 1, the index LowLevelFormat writes its settings sector to.
uint8_t SettingsIndex(uint32_t chipId) {
    const channel::ChipFamily* family = channel::FindChipFamily(chipId);
    return family != nullptr ? family->defaultReservedIndex : 1;
}

// Shifting a 32-bit value by 32 or more is undefined in C++, so that case is answered with 0.
uint32_t Shifted(uint32_t value, uint32_t shift) {
    return shift >= 32 ? 0 : value >> shift;
}

// Where the identity strings sit in the settings sector, by chip.
struct IdentityPlace {
    uint16_t product;
    int serial;  // -1: not in this chip's settings sector
};
// The two exact chip IDs are tried before the family. Each pair is the product offset, then the
// serial offset; DefaultSettings writes to the same 43 and 18 for family 0x2806.
IdentityPlace IdentityOf(uint32_t chipId) {
    if (chipId == engine::kChip16030801) return {77, 18};
    if (chipId == engine::kChip16031109) return {14, 34};
    if (channel::FamilyOf(chipId) == engine::kFamily2806) return {43, 18};
    return {77, -1};
}

// VID and PID lie low byte first in the sector and are turned round here: 34 12 in bytes 2 and 3
// become 12 34 in abVid. The texts are copied at fixed lengths, padding included.
void FillIdentity(sDeviceInfo2& info, const Sector& u) {
    std::memset(info.abVid, 0, sizeof info.abVid);
    std::memset(info.abPid, 0, sizeof info.abPid);
    std::memset(info.szVendor, 0, sizeof info.szVendor);
    std::memset(info.szProduct, 0, sizeof info.szProduct);
    info.abVid[0] = u[3];
    info.abVid[1] = u[2];
    info.abPid[0] = u[5];
    info.abPid[1] = u[4];
    std::memcpy(info.szVendor, &u[6], 8);
    const IdentityPlace place = IdentityOf(info.dwChipId);
    std::memcpy(info.szProduct, &u[place.product], 16);
    if (place.serial >= 0) {
        std::memcpy(info.szSerial, &u[static_cast<size_t>(place.serial)], 24);
        // The 24 copied bytes need not contain a zero, so the terminator is set separately.
        info.szSerial[24] = 0;
    }
}

// Reads the ID sector as 8 slots of 5 bytes. An all-zero first slot counts as a failure, since
// that slot is what MatchFlashId compares.
uint32_t ReadFlashIds(platform::Handle h, sDeviceInfo2& info) {
    Sector ids{};
    if (!channel::CmdReadFlashIds(h, ids.data()) ||
        std::all_of(ids.begin(), ids.begin() + kFlashIdBytes, [](uint8_t b) { return b == 0; })) {
        return TN_ERR_OLD_FLASH_IDS;
    }
    info.dwChipCount = 0;
    for (int slot = 0; slot < kChipSlots; ++slot) {
        const uint8_t maker = ids[static_cast<size_t>(slot * kFlashIdBytes)];
        // Only slots with the maker byte of slot 0 count. The test against 0 matters when that
        // byte is 0 but another byte of slot 0 is not: empty slots would otherwise be counted.
        if (maker != 0 && maker == ids[0]) ++info.dwChipCount;
    }
    // Bytes 5, 15 and 25 open slots 1, 3 and 5. Equal IDs in slots 0 and 1 give two chips and dual
    // channel; in slots 0 and 2 they give two chips without it.
    info.dwDualChannel = (ids[5] != 0 || ids[15] != 0 || ids[25] != 0) ? 1 : 0;
    std::memcpy(info.abFlashId, ids.data(), sizeof info.abFlashId);
    return TN_OK;
}

// Step 7: the catalogue entry whose matched row carries the part number
// exactly; -1 when none does.
int32_t ChooseDetail(const OlderState& s) {
    int32_t chosen = -1;
    if (s.matchedRow < 0) return chosen;
    const auto row = static_cast<size_t>(s.matchedRow);
    for (size_t i = 0; i < s.details.size(); ++i) {
        const PartRows& rows = s.details[i].rows;
        // The row number does not say which file it came from, so it is tried in each loaded one,
        // and the bounds test covers shorter lists. Case counts here, unlike in MatchFlashId. If
        // several entries qualify, the last is chosen.
        if (row < rows.partNames.size() && rows.partNames[row] == s.selectedPartNumber) {
            chosen = static_cast<int32_t>(i);
        }
    }
    return chosen;
}

uint32_t ReadGeometryValues(platform::Handle h, OlderState& s) {
    sDeviceInfo2& info = s.info;
    Sector r{};
    if (!channel::CmdReadRegisters(h, kGeometryRegisters, r.data())) return TN_ERR_OLD_RESET;
    // Without an information block only byte 21 counts. Otherwise four exponents add up: 1, 1, 2
    // and 3 give 7, so 128 sectors. The remainder by 32 keeps the shifts defined.
    const uint32_t exponent = s.infoBlockMissing ? r[21] : uint32_t{r[18]} + r[19] + r[20] + r[21];
    info.dwBlockSectors = 1u << (exponent % 32);
    info.dwFactor24 = 1u << (r[24] % 32);
    // Replaces the value MatchFlashId took from the catalogue row with the controller's own.
    s.blockCountBase = uint32_t{r[17]} * 256 + 256;
    uint32_t shift = uint32_t{r[19]} + r[20];
    if ((r[kStatusByte] & kStatusSingleChannel) == 0 && info.dwDualChannel == 1) ++shift;
    // Byte 17 at 3 gives 1024, and two chips make 2048. Bytes 19 and 20 at 1 each shift that by 2
    // to 512; the extra step for dual channel leaves 256.
    info.dwBlockUnits = Shifted(s.blockCountBase * info.dwChipCount, shift);
    return TN_OK;
}

// After a system-area read the controller's status byte says whether it went well.
uint32_t CheckStatus(platform::Handle h, uint32_t errorStatus) {
    // The flag speaks for the latest read, so this has to follow directly on the command it
    // judges. If the registers cannot be read the answer is TN_ERR_OLD_RESET, not errorStatus.
    Sector r{};
    if (!channel::CmdReadRegisters(h, kGeometryRegisters, r.data())) return TN_ERR_OLD_RESET;
    return (r[kStatusByte] & kStatusFailed) ? errorStatus : uint32_t{TN_OK};
}

// Steps 9 to 13; returns early where a missing piece is no failure.
uint32_t ReadSystemArea(platform::Handle h, OlderState& s) {
    sDeviceInfo2& info = s.info;
    Sector sector{};
    for (uint32_t k = 0; k < kInfoSectorsChecked; ++k) {
        // Turns the block number into a sector number: block 4 with 128 sectors is checked at
        // sectors 512 to 515. The data itself is not looked at, only whether each read went well.
        const uint32_t at = s.infoBlockNumber * info.dwBlockSectors + k;
        if (!channel::CmdReadSysSectors(h, sector.data(), at, 1)) return TN_ERR_OLD_SYSAREA_READ;
        // k is added to the first code, so the codes from TN_ERR_OLD_INFO_SECTOR0 on must follow
        // each other without a gap.
        if (const uint32_t st = CheckStatus(h, TN_ERR_OLD_INFO_SECTOR0 + k); st != TN_OK) return st;
    }
    info.dwCapacity = channel::CmdReadCapacity(h);

    if (!channel::CmdReadSysSectors(h, sector.data(), 0, 1)) return TN_ERR_OLD_SYSAREA_READ;
    const uint32_t fdmSector = FdmSectorAddress(sector.data(), info.dwChipId);
    // The capacity is already stored, so a drive without an FDM address still reports it; only the
    // FDM number and the identity strings are passed over.
    if (fdmSector == 0) return TN_OK;
    if (!channel::CmdReadSysSectors(h, sector.data(), fdmSector, 1)) return TN_OK;
    info.abFdmNumber[1] = sector[510];
    info.abFdmNumber[2] = sector[511];
    if (const uint32_t st = CheckStatus(h, TN_ERR_OLD_FDM_SECTOR); st != TN_OK) return st;

    if (!channel::CmdReadReservedSector(h, sector.data(), SettingsIndex(info.dwChipId))) {
        return TN_OK;
    }
    FillIdentity(info, sector);
    return TN_OK;
}

// The order matters: the IDs feed the match, the match loads the details, and these decide where
// FindMarkedBlock looks. The index is not built here; with an empty one matchedRow stays -1 and
// the call ends with TN_ERR_OLD_NO_PART_ROW.
uint32_t GetInfo(platform::Handle h) {
    OlderState& s = Older();
    // Cleared first and set only at the very end, so that TN_LowLevelFormat refuses to run after a
    // call that failed half way.
    s.infoValid = false;
    s.infoBlockMissing = false;
    s.chosenDetail = -1;
    sDeviceInfo2& info = s.info;

    if (const uint32_t st = ReadFlashIds(h, info); st != TN_OK) return st;
    MatchFlashId({info.abFlashId[0], info.abFlashId[1], info.abFlashId[2], info.abFlashId[3],
                  info.abFlashId[4]},
                 s.selectedPartNumber);
    info.dwCatalogueUnit = s.catalogueUnitSize;
    info.dwChipId = channel::CmdGetChipId(h);

    // Without a chosen row neither the information block nor the geometry
    // it is read with is known: stop rather than read at a guessed place.
    s.chosenDetail = ChooseDetail(s);
    if (s.chosenDetail < 0) return TN_ERR_OLD_NO_PART_ROW;
    // FindMarkedBlock takes chosenDetail from the shared state, so the assignment above has to
    // come first.
    s.infoBlockNumber = FindMarkedBlock(h);
    s.infoBlockMissing = s.infoBlockNumber == 0;
    if (s.infoBlockMissing && channel::FamilyOf(info.dwChipId) == engine::kFamily2806) {
        channel::CmdWriteRegister(h, 0xE7, 0x38);
        channel::CmdWriteRegister(h, 0xE8, 0x1F);
    }
    if (const uint32_t st = ReadGeometryValues(h, s); st != TN_OK) return st;
    if (!s.infoBlockMissing) {
        if (const uint32_t st = ReadSystemArea(h, s); st != TN_OK) return st;
    }
    s.infoValid = true;
    return TN_OK;
}

}  // namespace

uint32_t PowerOfTwo(uint32_t exponent) {
    return exponent >= 32 ? 0 : 1u << exponent;
}

uint32_t FindMarkedBlock(platform::Handle h) {
    const OlderState& s = Older();
    if (s.chosenDetail < 0 || s.matchedRow < 0) return 0;
    const PartRows& rows = s.details[static_cast<size_t>(s.chosenDetail)].rows;
    if (static_cast<size_t>(s.matchedRow) >= rows.rowValues.size()) return 0;
    const auto column9 = static_cast<int32_t>(rows.rowValues[static_cast<size_t>(s.matchedRow)][9]);
    // A column that HexValue capped at 0xFFFFFFFF becomes -1 as a signed number and gives scale 1,
    // as 0 does. Column value 2 with 16 in the register field leads to block 4 * 16 = 64.
    const uint32_t scale = column9 <= 0 ? 1 : PowerOfTwo(static_cast<uint32_t>(column9));

    Sector r{};
    if (!channel::CmdReadRegisters(h, 0x0000, r.data())) return 0;
    const uint32_t number = scale * GetBe16(&r[kInfoBlockField]);
    Sector header{};
    if (!channel::CmdReadBlockHeader(h, number, header.data())) return 0;
    return header[0] == kInfoMark[0] && header[1] == kInfoMark[1] ? number : 0;
}

Geometry GeometryOf(const uint8_t* r) {
    const uint32_t unitExp = uint32_t{r[18]} + r[19] + r[20] + r[21];
    const uint32_t blockExp = unitExp + r[24];
    Geometry g;
    // Exponents 1, 1, 2 and 3 give 128 sectors per unit, and 8 in byte 24 gives 2^15 = 32768 per
    // block. blockExp is never below unitExp, so one test covers both shifts; when it fails both
    // fields stay 0.
    if (blockExp < 32) {
        g.unitSectors = 1u << unitExp;
        g.blockSectors = 1u << blockExp;
    }
    return g;
}

uint32_t FdmSectorAddress(const uint8_t* b, uint32_t chipId) {
    uint32_t v = 0;
    if (channel::FamilyOf(chipId) == engine::kFamily1603) v = GetBe16(b + 194);
    if (channel::FamilyOf(chipId) == engine::kFamily2806) v = GetBe16(b + 186);
    const uint32_t power = PowerOfTwo(uint32_t{b[4]} + b[5] + b[8]);
    // Exponents 2, 1 and 0 with bytes 3 and 2 at 1 and 0 and v = 5 give 8 * 2 * 1 * 5 = 80. In
    // other families v stays 0 and so does the product.
    return power * (uint32_t{b[3]} + 1) * (uint32_t{b[2]} + 1) * v;
}

}  // namespace trennic::older

uint32_t TN_GET_Info(TN_HANDLE hDevice, sDeviceInfo2* pInfo) {
    return trennic::GuardStatus(TN_ERR_OLD_RESET, [&]() -> uint32_t {
        // The older family leaves every failure code in the last-error value,
        // an escape's too: the inner guard maps it first.
        const uint32_t status = trennic::GuardStatus(TN_ERR_OLD_RESET, [&] {
            return trennic::older::GetInfo(trennic::platform::FromApi(hDevice));
        });
        if (status != TN_OK) {
            trennic::engine::SetLastError(status);
            return status;
        }
        if (pInfo != nullptr) *pInfo = trennic::older::Older().info;
        return TN_OK;
    });
}
