// What the engine knows about each controller family and chip ID: one table,
// read by every step that decides by family or chip.
#pragma once

#include <array>
#include <cstdint>

#include "channel/chip.h"

namespace trennic::engine {

using channel::kChip16030801;
using channel::kChip16031109;
using channel::kChip28060100;
using channel::kChip28060200;
using channel::kFamily1603;
using channel::kFamily2806;

// The engine's part of a family's facts; the chip table (channel/chip.h)
// holds what every room shares, the U-block's index among them.
struct FamilyInfo {
    uint16_t family;
    uint8_t ublkIndex;  // reserved-sector index of the U-block
    // Information block: the maker's three signature letters, and where the
    // FDM block and the backup FDM block numbers sit (16-bit, big-endian).
    std::array<uint16_t, 3> signatureOffsets;
    std::array<uint8_t, 3> signature;
    uint16_t infoFdmBlockOffset;
    uint16_t infoFdmBackupOffset;
    // FDM sector: the information area carried across the LLF.
    uint16_t fdmInfoOffset;
    uint8_t fdmInfoLength;
    uint16_t versionInFdmInfo;  // offset of the 7-character version inside it
    // Code downloads.
    uint32_t downloadBytes;  // erase download and each LLF pass
    uint32_t llfBufferBytes;
    uint32_t llfPasses;
    // FDM image.
    uint32_t fdmHeaderBytes;
    uint32_t fdmCodeBytes;
    uint32_t fdmImageBytes;
};

// The maker's signature: the same three letters on both families.
inline constexpr std::array<uint8_t, 3> kSignature = {'V', 'M', 'R'};

inline constexpr FamilyInfo kFamilies[] = {
    {.family = kFamily1603,
     .ublkIndex = channel::RecoveryUBlockIndex(uint32_t{kFamily1603} << 16),
     .signatureOffsets = {239, 241, 243},
     .signature = kSignature,
     .infoFdmBlockOffset = 194,
     .infoFdmBackupOffset = 210,
     .fdmInfoOffset = 400,
     .fdmInfoLength = 98,
     .versionInFdmInfo = 81,
     .downloadBytes = 8192,
     .llfBufferBytes = 16384,
     .llfPasses = 2,
     .fdmHeaderBytes = 1536,
     .fdmCodeBytes = 20480,
     .fdmImageBytes = 22528},
    {.family = kFamily2806,
     .ublkIndex = channel::RecoveryUBlockIndex(uint32_t{kFamily2806} << 16),
     .signatureOffsets = {227, 229, 231},
     .signature = kSignature,
     .infoFdmBlockOffset = 186,
     .infoFdmBackupOffset = 202,
     .fdmInfoOffset = 352,
     .fdmInfoLength = 146,
     .versionInFdmInfo = 129,
     .downloadBytes = 7168,
     .llfBufferBytes = 21504,
     .llfPasses = 3,
     .fdmHeaderBytes = 2048,
     .fdmCodeBytes = 26624,
     .fdmImageBytes = 28672},
};
static_assert(kFamilies[0].ublkIndex == 16 && kFamilies[1].ublkIndex == 1);

// Null for a family the engine does not handle.
const FamilyInfo* FindFamily(uint32_t chipId);

// The code-bank slots of a chip ID (CB00-CB04 or CB05-CB09).
inline constexpr int kSlotErase = 0;
inline constexpr int kSlotLlf = 1;
inline constexpr int kSlotFdmA = 2;
inline constexpr int kSlotFdmB = 3;
inline constexpr int kSlotFdmHeader = 4;

struct ChipInfo {
    uint32_t chipId;
    uint8_t slotBase;  // 0 or 5
    uint8_t ublkKind;
    // The LLF patch: seven code bytes at 0xFC00 and entry 0's code address.
    std::array<uint8_t, 7> llfPatchCode;
    uint8_t llfPatch9001;
    uint8_t llfPatch9000;
};

inline constexpr ChipInfo kChips[] = {
    {.chipId = kChip16031109,
     .slotBase = 5,
     .ublkKind = 6,
     .llfPatchCode = {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x84, 0xB2},
     .llfPatch9001 = 0x70,
     .llfPatch9000 = 0x84},
    {.chipId = kChip16030801,
     .slotBase = 0,
     .ublkKind = 3,
     .llfPatchCode = {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x46, 0x62},
     .llfPatch9001 = 0x24,
     .llfPatch9000 = 0x46},
    {.chipId = kChip28060100,
     .slotBase = 0,
     .ublkKind = 5,
     .llfPatchCode = {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x38, 0xA5},
     .llfPatch9001 = 0x9E,
     .llfPatch9000 = 0x38},
    {.chipId = kChip28060200,
     .slotBase = 5,
     .ublkKind = 5,
     .llfPatchCode = {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9},
     .llfPatch9001 = 0xA2,
     .llfPatch9000 = 0x3D},
};

// Null for any chip ID but the four.
const ChipInfo* FindChip(uint32_t chipId);

// The U-block kind a family-wide decision expects (any 0x1603 variant but
// 0x0801 takes 6).
uint8_t ExpectedUblkKind(uint32_t chipId);

// Fixed places in controller memory and the system area.
inline constexpr uint16_t kPage0 = 0x0000;
inline constexpr uint16_t kGeometryPage = 0x7000;
inline constexpr uint16_t kInfoBlockInPage0 = 134;
inline constexpr uint16_t kFdmBlockInPage0 = 109;
inline constexpr std::array<uint16_t, 5> kGeometryExponents = {18, 19, 20, 21, 24};
inline constexpr uint16_t kInfoBlockRegister = 0x1355;  // geometry re-read

inline constexpr uint16_t kInfoImageSelector = 8;  // 6 = FDM image A
inline constexpr uint8_t kImageA = 6;
inline constexpr uint16_t kInfoLogicalBlocks = 24;

inline constexpr uint16_t kParamMarkerA5 = 508;
inline constexpr uint16_t kParamByte509 = 509;
inline constexpr uint16_t kParamMarker5A = 510;
inline constexpr uint16_t kParamChipCount = 511;

inline constexpr uint16_t kFdmPartNumber = 416;
inline constexpr uint16_t kFdmPartNumberLength = 32;
inline constexpr uint16_t kFdmVersion = 481;
inline constexpr uint16_t kFdmVersionLength = 7;
inline constexpr uint16_t kFdmDate = 490;
inline constexpr uint16_t kFdmDateLength = 6;
inline constexpr uint16_t kFdmBcd = 510;

inline constexpr int kFlashIdEntries = 8;
inline constexpr int kFlashIdEntryBytes = 5;

inline constexpr uint16_t kUblkState = 59;

// Code banks older than this date get the corrections and the re-read.
inline constexpr char kOldCodeBankDate[] = "080612";
inline constexpr char kPartNeedingFixes[] = "MT29F16G08MAA";
inline constexpr char kPartNeedingTiming[] = "MT29F32G08QAA";

// Patch registers.
inline constexpr uint16_t kPatchRegisterFirst = 0x9000;
inline constexpr uint16_t kPatchRegisterCount = 80;
inline constexpr uint16_t kLlfPatchCode = 0xFC00;
inline constexpr uint16_t kPassTwoRegister = 0x1533;

}  // namespace trennic::engine
