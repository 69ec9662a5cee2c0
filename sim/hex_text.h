// Bytes as lowercase hex text: how the virtual drive keeps sectors and the
// downloaded code in its JSON state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/sim.h"

namespace trennic::sim::hex {

std::string Encode(const uint8_t* bytes, size_t size);
std::string Encode(std::string_view bytes);
// Lowercase hex of even length only; null for any other text.
std::optional<std::string> Decode(std::string_view text);
// A sector kept as hex. Text it does not hold reads as zeros, as does a
// pair that is not hex: state a person edited still gives a sector.
std::array<uint8_t, kSector> DecodeSector(std::string_view text);

}  // namespace trennic::sim::hex
