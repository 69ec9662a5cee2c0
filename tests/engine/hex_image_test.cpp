// Lenient HEX reading that never stores outside the destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hex_image.h"

namespace trennic::engine {
namespace {

// Feeds HEX text to the parser and checks where the bytes land, what is returned and where loading
// stops. Parse passes the vector's size as the limit. A result of 0 is ambiguous: it can mean a
// failed load, no data record, or data at address 0 only, so the tests look at the buffer as well.
uint16_t Parse(const std::string& text, std::vector<uint8_t>& dest) {
    return ParseHexImage(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                         dest.data(), dest.size());
}

TEST(HexImage, LoadsRecordsAtTheirAddressesAndReturnsTheHighest) {
    std::vector<uint8_t> dest(8192, 0);
    const std::string text = "junk before\n:0400000001020304F2\r\n:021C0000ABcd00\n:00000001FF\n";
    // The result is the start address of the highest record, 0x1C00, and not that of its last
    // byte, 0x1C01.
    EXPECT_EQ(Parse(text, dest), 0x1C00);
    EXPECT_EQ(dest[0], 1);
    EXPECT_EQ(dest[3], 4);
    EXPECT_EQ(dest[4], 0);
    EXPECT_EQ(dest[0x1C00], 0xAB);
    EXPECT_EQ(dest[0x1C01], 0xCD);
}

TEST(HexImage, ReadsTheLenientWay) {
    struct Case {
        const char* name;
        const char* text;
        uint16_t result;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"lower-case digits", ":01001000ab00\n", 0x0010, 0x10, 0xAB},
        {"checksum ignored", ":0100100012FF\n", 0x0010, 0x10, 0x12},
        {"type not interpreted", ":0100100412FF\n", 0x0010, 0x10, 0x12},
        {"extended address stores too", ":02002004000400\n", 0x0020, 0x20, 0x00},
        // 'G' is worth 0x10: 'G'*16 + '0' = 0x100 kept in 8 bits.
        {"digits not validated", ":01003000G0\n", 0x0030, 0x30, 0x00},
        {"only address 0", ":0100000055AA\n", 0, 0, 0x55},
        {"end record only", ":00000001FF\n", 0, 0, 0},
        {"no colon", "0100100012\n", 0, 0x10, 0},
        {"empty text", "", 0, 0, 0},
        {"record cut by the end", ":0400400001", 0, 0x40, 0},
        {"count cut by the end", ":0", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Zero-filled, so in the rows for cut or missing records a 0 at the checked offset means
        // that nothing was stored there.
        std::vector<uint8_t> dest(0x100, 0);
        EXPECT_EQ(Parse(c.text, dest), c.result) << c.name;
        EXPECT_EQ(dest[c.at], c.value) << c.name;
    }
}

TEST(HexImage, RefusesARecordPastTheDestination) {
    std::vector<uint8_t> dest(0x24, 0);
    // Ends exactly at the end: accepted.
    EXPECT_EQ(Parse(":0400200011223344AA\n", dest), 0x20);
    EXPECT_EQ(dest[0x23], 0x44);
    // One byte further: the whole load fails and nothing lands beyond.
    std::vector<uint8_t> guarded(0x40, 0xEE);
    const uint16_t result =
        ParseHexImage(std::span(reinterpret_cast<const uint8_t*>(":0400210011223344AA\n"), 20),
                      guarded.data(), 0x24);
    EXPECT_EQ(result, 0);
    for (size_t i = 0x24; i < guarded.size(); ++i) EXPECT_EQ(guarded[i], 0xEE) << i;
    // A far address in a small buffer.
    EXPECT_EQ(Parse(":01FFFF0001\n", dest), 0);
}

TEST(HexImage, MissingFileIsAFailedLoad) {
    std::vector<uint8_t> dest(16, 0);
    // A missing file returns the same 0 as a malformed one.
    EXPECT_EQ(LoadHexImage("/nonexistent/E1.HEX", dest.data(), dest.size()), 0);
    EXPECT_FALSE(ReadFdmHeader("/nonexistent/H.BIN", dest.data(), dest.size()));
}

}  // namespace
}  // namespace trennic::engine
