/*
 * Answers from the header's tables: FindFamily matches the family part of a chip ID and FindChip
 * the whole ID, so a known family can still have no chip entry.
 */
#include "engine/family.h"

namespace trennic::engine {

const FamilyInfo* FindFamily(uint32_t chipId) {
    for (const auto& f : kFamilies) {
        if (f.family == channel::FamilyOf(chipId)) return &f;
    }
    return nullptr;
}

const ChipInfo* FindChip(uint32_t chipId) {
    for (const auto& c : kChips) {
        if (c.chipId == chipId) return &c;
    }
    return nullptr;
}

uint8_t ExpectedUblkKind(uint32_t chipId) {
    if (channel::FamilyOf(chipId) == kFamily2806) return 5;
    return chipId == kChip16030801 ? 3 : 6;
}

}  // namespace trennic::engine
