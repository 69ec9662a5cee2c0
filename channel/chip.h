// Chip IDs and the one table of what the kit knows per controller family.
//
// A chip ID's high 16 bits name the family (0x2806, 0x1603, 0x0201, 0x0502),
// its low 16 bits the variant (0x0801, 0x1109, 0x0100, ...). Every room asks
// this header, never a bare shift.
#pragma once

#include <cstdint>
#include <iterator>

namespace trennic::channel {

inline constexpr uint16_t kFamily2806 = 0x2806;
inline constexpr uint16_t kFamily1603 = 0x1603;
inline constexpr uint16_t kFamily0201 = 0x0201;
inline constexpr uint16_t kFamily0502 = 0x0502;
inline constexpr uint16_t kVariant0801 = 0x0801;
inline constexpr uint16_t kVariant1109 = 0x1109;

// The four chip IDs the recovery engine handles.
inline constexpr uint32_t kChip16030801 = 0x16030801;
inline constexpr uint32_t kChip16031109 = 0x16031109;
inline constexpr uint32_t kChip28060100 = 0x28060100;
inline constexpr uint32_t kChip28060200 = 0x28060200;

constexpr uint16_t FamilyOf(uint32_t chipId) {
    return static_cast<uint16_t>(chipId >> 16);
}
constexpr uint16_t VariantOf(uint32_t chipId) {
    return static_cast<uint16_t>(chipId & 0xFFFF);
}

struct ChipFamily {
    uint16_t id = 0;
    // What reserved-sector index 0 stands for: the settings sector.
    uint8_t defaultReservedIndex = 1;
    // The recovery engine handles the family; its U-block is the settings sector.
    bool recovery = false;
    // Logical sectors move with READ(10)/WRITE(10), except on variant 0x1109;
    // every other chip takes the vendor forms.
    bool standardBlocks = false;
};

inline constexpr ChipFamily kChipFamilies[] = {
    {.id = kFamily2806, .defaultReservedIndex = 1, .recovery = true, .standardBlocks = false},
    {.id = kFamily1603, .defaultReservedIndex = 16, .recovery = true, .standardBlocks = true},
    {.id = kFamily0201, .defaultReservedIndex = 1, .recovery = false, .standardBlocks = false},
    {.id = kFamily0502, .defaultReservedIndex = 1, .recovery = false, .standardBlocks = false},
};

// The row of a chip's family; -1 for a chip of no known family. (Indices
// rather than pointers: sanitizer builds cannot fold pointer tests.)
constexpr int ChipFamilyRow(uint32_t chipId) {
    for (int i = 0; i < static_cast<int>(std::size(kChipFamilies)); ++i) {
        if (kChipFamilies[i].id == FamilyOf(chipId)) return i;
    }
    return -1;
}

// Null for a chip of no known family.
constexpr const ChipFamily* FindChipFamily(uint32_t chipId) {
    const int row = ChipFamilyRow(chipId);
    return row < 0 ? nullptr : &kChipFamilies[row];
}

// The reserved-sector index of the recovery's U-block; 0 for a chip the
// recovery does not handle.
constexpr uint8_t RecoveryUBlockIndex(uint32_t chipId) {
    const int row = ChipFamilyRow(chipId);
    return row >= 0 && kChipFamilies[row].recovery ? kChipFamilies[row].defaultReservedIndex : 0;
}

constexpr bool UsesStandardBlocks(uint32_t chipId) {
    const int row = ChipFamilyRow(chipId);
    return row >= 0 && kChipFamilies[row].standardBlocks && VariantOf(chipId) != kVariant1109;
}

// The chip conditions the open, scan and query rules are written in. The
// two variant tests look at the variant alone, whatever the family.
constexpr bool IsVariant0801(uint32_t chipId) {
    return VariantOf(chipId) == kVariant0801;
}
constexpr bool IsVariant1109(uint32_t chipId) {
    return VariantOf(chipId) == kVariant1109;
}
constexpr bool IsFamily2806(uint32_t chipId) {
    return FamilyOf(chipId) == kFamily2806;
}
// Families 0x0201 and 0x0502 follow one set of rules.
constexpr bool IsFamily0201(uint32_t chipId) {
    return FamilyOf(chipId) == kFamily0201 || FamilyOf(chipId) == kFamily0502;
}
// The families whose status page carries a LUN index and a LUN status byte.
constexpr bool HasLunStatus(uint32_t chipId) {
    return IsVariant1109(chipId) || IsFamily2806(chipId);
}

static_assert(RecoveryUBlockIndex(kChip16030801) == 16 && RecoveryUBlockIndex(kChip28060200) == 1);
static_assert(RecoveryUBlockIndex(0x02010000) == 0 && RecoveryUBlockIndex(0x12340000) == 0);
static_assert(UsesStandardBlocks(kChip16030801) && !UsesStandardBlocks(kChip16031109) &&
              !UsesStandardBlocks(kChip28060100));

}  // namespace trennic::channel
