// What the surface checks write: sectors that name their own address and the
// run they belong to, so that a sector read back from the wrong place, or one
// left over from an earlier run, is told apart from the right one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mendal {

inline constexpr uint32_t kCheckSector = 512;

// Tag layout: magic, run nonce, address, round, then filler drawn from them.
inline constexpr size_t kTagMagicAt = 0;
inline constexpr size_t kTagNonceAt = 8;
inline constexpr size_t kTagAddressAt = 16;
inline constexpr size_t kTagRoundAt = 24;
inline constexpr size_t kTagFillAt = 32;
static_assert(kTagFillAt % 8 == 0 && kTagFillAt < kCheckSector);

// Fixed test patterns besides the tagged one: 1 "5a-a5" ... 7 "ramp".
inline constexpr int kLastFixedPattern = 7;

struct TagKey {
    uint64_t nonce = 0;
    uint32_t round = 0;
};

// The tagged sector for `address` (512 bytes at `out`).
void FillTag(uint8_t* out, uint64_t address, TagKey key);

// Whether a sector is the whole, exact tag of `address` (compared in place).
bool IsTag(const uint8_t* sector, uint64_t address, TagKey key);

// The address a sector is the whole, exact tag of, for this nonce and round.
std::optional<uint64_t> TaggedAddress(const uint8_t* sector, TagKey key);

// Sector `address` of a pattern: 0 tagged with `key`, 1..7 the fixed ones.
void FillPatternSector(uint8_t* out, int pattern, uint64_t address, TagKey key);

// Whether a sector holds sector `address` of the pattern, exactly.
bool IsPatternSector(const uint8_t* sector, int pattern, uint64_t address, TagKey key);

// A nonce no earlier run is likely to have used.
uint64_t FreshNonce();

}  // namespace mendal
