// The recovery firmware's pieces (internal to sim/): the families it knows,
// its description section, and the system-area writes the factory and the
// last LLF pass share.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/sim.h"

namespace trennic::sim {

// The controller firmware's view of its family.
struct FamilyLayout {
    uint16_t family;
    uint8_t ublkIndex;
    uint16_t signatureOffsets[3];
    uint16_t fdmBlockOffset, fdmBackupOffset;
    uint8_t passes;
    const char* factoryVersion;
};
inline constexpr uint8_t kSignature[3] = {'V', 'M', 'R'};
inline constexpr FamilyLayout kLayouts[] = {
    {0x2806, 1, {227, 229, 231}, 186, 202, 3, "P350A01"},
    {0x1603, 16, {239, 241, 243}, 194, 210, 2, "P390A01"},
};

// Null for a chip of no recovery family.
inline const FamilyLayout* LayoutOf(uint32_t chipId) {
    for (const auto& l : kLayouts) {
        if (l.family == (chipId >> 16)) return &l;
    }
    return nullptr;
}

// The "recovery" section of a drive description (sim/firmware_recovery_section.cpp).
struct RecoverySection {
    std::array<uint8_t, 5> geometry{};
    bool hasGeometry = false;
    uint16_t infoBlock = 2, fdmBlock = 4, fdmBackupBlock = 5;
    uint8_t chips = 2, paramByte509 = 0, paramByte9 = 0;
    std::string partNumber = "VF16G08-DEMO";
    std::string version;  // default: the family's factory version
    std::string date = "090315";
    uint16_t fdmNumber = 101;
    bool imageB = false;
    uint8_t ublkState = 1;
    uint64_t eraseMs = 6000, llfPassMs = 8000;
    std::string busyForever;
    int failLlfPass = -1;
    std::optional<std::array<uint8_t, 2>> resultBytes;
    bool capacityShortAfterLlf = false, ublkReadBackDiffers = false, badSignature = false,
         badSignatureAfterLlf = false, missingMarkers = false, chipCountMismatch = false,
         badKindCode = false;
};

// Throws reader::Refusal for a section it refuses.
RecoverySection ParseRecoverySection(const nlohmann::json& j);
// Null for a section the drive's description was refused for.
std::optional<RecoverySection> RecoverySectionOf(const DriveSpec& desc);

// Sectors of a flash block by the geometry registers; 0 for exponents out of range.
uint32_t SectorsPerBlock(const std::array<uint8_t, 65536>& registers);
uint64_t TotalCapacity(const DriveSpec& desc);

// The system area's block numbers in the registers, and its information block.
void WriteBlockNumbers(DriveState& state, const RecoverySection& s);
void WriteInformationBlock(DriveState& state, const FamilyLayout& layout, const RecoverySection& s,
                           bool signature);

}  // namespace trennic::sim
