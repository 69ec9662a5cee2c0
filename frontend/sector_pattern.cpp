/*
 * Builds and recognises the 512-byte sectors a surface check writes. FillPatternSector and
 * IsPatternSector branch alike: a pattern number outside 1 to 7 means the tag in both. A tag is a
 * little-endian header and filler computed from nonce, address and round; IsTag recomputes both
 * from the same values, so a change to FillTag has to be matched there and in HeaderIs.
 */
#include "frontend/sector_pattern.h"

#include "frontend/little_endian.h"

#include <array>
#include <chrono>
#include <cstring>
#include <random>

namespace mendal {
namespace {

constexpr size_t kFillWords = (kCheckSector - kTagFillAt) / 8;
constexpr uint8_t kMagic[8] = {'M', 'D', 'L', 'C', 'H', 'E', 'C', 'K'};

// splitmix64: every word of a sector differs, and so does every sector.
uint64_t Mix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The multiplier is odd and Mix is one-to-one, so under one key no two addresses share a seed. The
// shift keeps the low eight bits of the round: rounds 0 and 256 fill alike, and the header, which
// holds the whole round, tells them apart.
uint64_t TagSeed(uint64_t address, TagKey key) {
    uint64_t state = key.nonce ^ (address * 0xD6E8FEB86659FD93ull) ^ (uint64_t{key.round} << 56);
    return Mix(state);
}

// A Weyl sequence from the sector's own seed: every word differs, at the
// cost of one XOR a word (the verify fills and checks every sector). The
// steps are a table, so that the loops over it are plain enough to widen.
constexpr std::array<uint64_t, kFillWords> kSteps = [] {
    std::array<uint64_t, kFillWords> steps{};
    // Starting at i + 1 keeps a zero step, and so the bare seed, out of the filler.
    for (size_t i = 0; i < kFillWords; ++i) steps[i] = (i + 1) * 0x9E3779B97F4A7C15ull;
    return steps;
}();

bool HeaderIs(const uint8_t* sector, uint64_t address, TagKey key) {
    return std::memcmp(sector + kTagMagicAt, kMagic, sizeof kMagic) == 0 &&
           GetLe64(sector + kTagNonceAt) == key.nonce &&
           GetLe64(sector + kTagAddressAt) == address && GetLe64(sector + kTagRoundAt) == key.round;
}

}  // namespace

void FillTag(uint8_t* out, uint64_t address, TagKey key) {
    std::memcpy(out + kTagMagicAt, kMagic, sizeof kMagic);
    PutLe64(out + kTagNonceAt, key.nonce);
    PutLe64(out + kTagAddressAt, address);
    PutLe64(out + kTagRoundAt, key.round);
    const uint64_t seed = TagSeed(address, key);
    uint8_t* fill = out + kTagFillAt;
#pragma GCC unroll 8
    for (size_t i = 0; i < kFillWords; ++i) {
        const uint64_t word = seed ^ kSteps[i];
        std::memcpy(fill + 8 * i, &word, sizeof word);
    }
}

bool IsTag(const uint8_t* sector, uint64_t address, TagKey key) {
    if (!HeaderIs(sector, address, key)) return false;
    const uint64_t seed = TagSeed(address, key);
    const uint8_t* fill = sector + kTagFillAt;
    uint64_t differ = 0;
#pragma GCC unroll 8
    for (size_t i = 0; i < kFillWords; ++i) {
        uint64_t word;
        std::memcpy(&word, fill + 8 * i, sizeof word);
        // Differences gather without an early exit, which keeps the loop plain; one wrong bit
        // leaves differ nonzero.
        differ |= word ^ seed ^ kSteps[i];
    }
    return differ == 0;
}

std::optional<uint64_t> TaggedAddress(const uint8_t* sector, TagKey key) {
    // This address is only a claim until IsTag has checked the whole sector against it.
    const uint64_t address = GetLe64(sector + kTagAddressAt);
    if (!IsTag(sector, address, key)) return std::nullopt;
    return address;
}

bool IsPatternSector(const uint8_t* sector, int pattern, uint64_t address, TagKey key) {
    if (pattern <= 0 || pattern > kLastFixedPattern) return IsTag(sector, address, key);
    uint8_t expected[kCheckSector];
    FillPatternSector(expected, pattern, address, key);
    return std::memcmp(expected, sector, kCheckSector) == 0;
}

void FillPatternSector(uint8_t* out, int pattern, uint64_t address, TagKey key) {
    static constexpr uint8_t kPairs[][2] = {{0x5A, 0xA5}, {0xA5, 0x5A}, {0x55, 0xAA},
                                            {0xAA, 0x55}, {0x00, 0x00}, {0xFF, 0xFF}};
    if (pattern <= 0 || pattern > kLastFixedPattern) return FillTag(out, address, key);
    if (pattern == kLastFixedPattern) {
        // The ramp runs on across sector borders: sector 1 starts at 512 % 255 = 2. Neighbours
        // start differently, and the sequence of sectors repeats after 255.
        const uint64_t first = address * kCheckSector;
        for (uint32_t i = 0; i < kCheckSector; ++i) {
            out[i] = static_cast<uint8_t>((first + i) % 255);
        }
        return;
    }
    // Pattern 7 has returned by now, which keeps pattern - 1 within the six pairs.
    for (uint32_t i = 0; i < kCheckSector; ++i) out[i] = kPairs[pattern - 1][i % 2];
}

uint64_t FreshNonce() {
    std::random_device device;
    const uint64_t high = device();
    const uint64_t low = device();
    // The clock is mixed in because std::random_device may be deterministic on some platforms.
    const auto now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return ((high << 32) | low) ^ now;
}

}  // namespace mendal
