// What the engine knows about each controller family and chip ID: one table,
// read by every step that decides by family or chip.
#pragma once

#include <array>
#include <cstdint>

namespace trennic::engine {

inline constexpr uint16_t kFamily2806 = 0x2806;
inline constexpr uint16_t kFamily1603 = 0x1603;
inline constexpr uint32_t kChip16030801 = 0x16030801;
inline constexpr uint32_t kChip16031109 = 0x16031109;
inline constexpr uint32_t kChip28060100 = 0x28060100;
inline constexpr uint32_t kChip28060200 = 0x28060200;

inline constexpr uint16_t FamilyOfChip(uint32_t chipId) {
    return static_cast<uint16_t>(chipId >> 16);
}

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
    {kFamily1603,
     16,
     {239, 241, 243},
     kSignature,
     194,
     210,
     400,
     98,
     81,
     8192,
     16384,
     2,
     1536,
     20480,
     22528},
    {kFamily2806,
     1,
     {227, 229, 231},
     kSignature,
     186,
     202,
     352,
     146,
     129,
     7168,
     21504,
     3,
     2048,
     26624,
     28672},
};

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
    {kChip16031109, 5, 6, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x84, 0xB2}, 0x70, 0x84},
    {kChip16030801, 0, 3, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x46, 0x62}, 0x24, 0x46},
    {kChip28060100, 0, 5, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x38, 0xA5}, 0x9E, 0x38},
    {kChip28060200, 5, 5, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9}, 0xA2, 0x3D},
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
