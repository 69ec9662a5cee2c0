// Which controllers the open and scan functions accept: the chip rules of
// the mask (the chip table itself is channel/chip.h).
#pragma once

#include <cstdint>
#include <optional>

#include "channel/chip.h"

namespace trennic::device {

using channel::FamilyOf;
using channel::HasLunStatus;
using channel::IsFamily0201;
using channel::IsFamily2806;
using channel::IsVariant0801;
using channel::IsVariant1109;

enum class ChipRule : uint8_t { Variant0801 = 1, Variant1109 = 2, Family2806 = 3, Family0201 = 4 };

struct Acceptance {
    ChipRule rule;
    uint8_t defaultReservedIndex;
};

// First rule whose chip condition holds and whose mask bit is set.
std::optional<Acceptance> AcceptChip(uint32_t chipId, uint8_t mask);
// The same with the mask of the kit settings.
std::optional<Acceptance> AcceptChip(uint32_t chipId);

}  // namespace trennic::device
