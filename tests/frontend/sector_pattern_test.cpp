// The check patterns are compared in place, word by word: any byte that
// differs from what was written must still be caught.
#include "frontend/sector_pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

namespace mendal {
namespace {

using Sector = std::array<uint8_t, kCheckSector>;

constexpr TagKey kKey{0x0123456789ABCDEFull, 3};

Sector Tag(uint64_t address, TagKey key = kKey) {
    Sector s{};
    FillTag(s.data(), address, key);
    return s;
}

TEST(SectorPattern, TagIsKnownOnlyWhole) {
    const uint64_t address = 0x1234567;
    const Sector good = Tag(address);
    ASSERT_TRUE(IsTag(good.data(), address, kKey));
    ASSERT_EQ(TaggedAddress(good.data(), kKey), address);
    // One flipped bit anywhere: in the magic, nonce, address, round, and the
    // fill's first, middle and last words and bytes.
    for (const size_t at : {size_t{0}, size_t{7}, kTagNonceAt, kTagAddressAt, kTagRoundAt + 3,
                            kTagFillAt, kTagFillAt + 7, size_t{300}, size_t{504}, size_t{511}}) {
        for (const uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
            Sector bad = good;
            bad[at] ^= bit;
            EXPECT_FALSE(IsTag(bad.data(), address, kKey));
            EXPECT_FALSE(IsPatternSector(bad.data(), 0, address, kKey));
            EXPECT_FALSE(TaggedAddress(bad.data(), kKey).has_value());
        }
    }
}

TEST(SectorPattern, TagOfAnotherPlaceOrRunIsNotThisOne) {
    const Sector good = Tag(1000);
    struct Case {
        const char* what;
        uint64_t address;
        TagKey key;
    } cases[] = {
        {"next sector", 1001, kKey},
        {"another nonce", 1000, {kKey.nonce ^ 1, kKey.round}},
        {"another round", 1000, {kKey.nonce, kKey.round + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsTag(good.data(), c.address, c.key));
        // A whole tag written for another address still names that address.
        const Sector other = Tag(c.address, c.key);
        EXPECT_TRUE(IsTag(other.data(), c.address, c.key));
        EXPECT_FALSE(IsTag(other.data(), 1000, kKey));
    }
    EXPECT_FALSE(TaggedAddress(good.data(), {kKey.nonce, kKey.round + 1}).has_value());
}

TEST(SectorPattern, FillWordsDifferWithinAndAcrossSectors) {
    std::set<uint64_t> words;
    for (uint64_t address : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 32}) {
        const Sector s = Tag(address);
        for (size_t at = kTagFillAt; at < kCheckSector; at += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + at, 8);
            words.insert(w);
        }
    }
    EXPECT_EQ(words.size(), 3 * (kCheckSector - kTagFillAt) / 8);
}

TEST(SectorPattern, FixedPatternsCompareExactly) {
    for (int pattern = 1; pattern <= kLastFixedPattern; ++pattern) {
        SCOPED_TRACE("pattern " + std::to_string(pattern));
        Sector s{};
        FillPatternSector(s.data(), pattern, 77, kKey);
        EXPECT_TRUE(IsPatternSector(s.data(), pattern, 77, kKey));
        s[kCheckSector - 1] ^= 0x10;
        EXPECT_FALSE(IsPatternSector(s.data(), pattern, 77, kKey));
    }
    // The ramp names its place: the next sector's ramp is not this one's.
    Sector ramp{};
    FillPatternSector(ramp.data(), kLastFixedPattern, 77, kKey);
    EXPECT_FALSE(IsPatternSector(ramp.data(), kLastFixedPattern, 78, kKey));
}

}  // namespace
}  // namespace mendal
