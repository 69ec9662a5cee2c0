// Chip ID halves and the family test that decides which controllers the
// open and scan functions accept.
#pragma once

#include <cstdint>
#include <optional>

namespace trennic::device {

inline constexpr uint16_t Family(uint32_t chipId) {
    return static_cast<uint16_t>(chipId >> 16);
}
inline constexpr uint16_t Variant(uint32_t chipId) {
    return static_cast<uint16_t>(chipId);
}

inline constexpr bool IsVariant0801(uint32_t chipId) {
    return Variant(chipId) == 0x0801;
}
inline constexpr bool IsVariant1109(uint32_t chipId) {
    return Variant(chipId) == 0x1109;
}
inline constexpr bool IsFamily2806(uint32_t chipId) {
    return Family(chipId) == 0x2806;
}
inline constexpr bool IsFamily0201(uint32_t chipId) {
    return Family(chipId) == 0x0201 || Family(chipId) == 0x0502;
}
// The families whose status page carries a LUN index and a LUN status byte.
inline constexpr bool HasLunStatus(uint32_t chipId) {
    return IsVariant1109(chipId) || IsFamily2806(chipId);
}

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
