// HEX reading that never stores outside the destination and places only
// what it can place right: lenient for the loaders, strict for the preflight.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/hex_image.h"

namespace trennic::engine {
namespace {

// Feeds Intel HEX text to the reader and checks which bytes land in the destination, which address
// comes back and which records are refused. ParseHexImage is the lenient reading and returns only
// an address; ReadHexImage takes the strictness as an argument and also reports success, the
// problem and the end. Because an address of 0 can mean either a failed load or data at address 0
// alone, the tests look at the destination bytes as well.
uint16_t Parse(const std::string& text, std::vector<uint8_t>& dest) {
    return ParseHexImage(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                         dest.data(), dest.size());
}

TEST(HexImage, LoadsRecordsAtTheirAddressesAndReturnsTheHighest) {
    std::vector<uint8_t> dest(8192, 0);
    // The second data record starts at 0x1C00, and that start is returned, not the address 0x1C01
    // of its last byte. Its checksum is written as 00 where 6A would be right, and its digits mix
    // upper and lower case.
    const std::string text = "junk before\n:0400000001020304F2\r\n:021C0000ABcd00\n:00000001FF\n";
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
        // One byte to look at after the load. Where a record must not be stored, this is mostly
        // the address its data would have had, such as 0x40 for the record cut by the end.
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"lower-case digits", ":01001000ab00\n", 0x0010, 0x10, 0xAB},
        {"checksum ignored", ":0100100012FF\n", 0x0010, 0x10, 0x12},
        {"extended address of base 0 places nothing", ":020000040000FA\n:01001000AB00\n", 0x0010,
         0x00, 0x00},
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
        std::vector<uint8_t> dest(0x100, 0);
        EXPECT_EQ(Parse(c.text, dest), c.result) << c.name;
        EXPECT_EQ(dest[c.at], c.value) << c.name;
    }
}

// Records the image cannot place where their data belongs refuse the load,
// for the loaders and the preflight alike, and nothing of them is stored.
TEST(HexImage, RefusesRecordsItCannotPlace) {
    struct Case {
        const char* name;
        const char* record;
    };
    // The checksums here are right, so the strict reading cannot refuse for that reason instead.
    // In the first record 02 + 04 + 01 = 07, and its complement is F9.
    const Case cases[] = {
        {"extended linear address 1", ":020000040001F9\n"},
        {"extended segment address", ":020000021000EC\n"},
        {"start linear address", ":0400000500000000F7\n"},
        {"start segment address", ":0400000300000000F9\n"},
        {"unknown type", ":0100100612D7\n"},
        {"end record with data", ":01000001AA54\n"},
        {"data past 64 KiB of a 64 KiB image", ":02FFFF00AABB9B\n"},
    };
    for (const auto& c : cases) {
        for (const HexCheck check : {HexCheck::Lenient, HexCheck::Strict}) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << (check == HexCheck::Strict ? " strict" : ""));
            const std::string text = std::string(":0400000001020304F2\n") + c.record +
                                     ":04002000DEADBEEFA4\n:00000001FF\n";
            // With a full 64 KiB no record fails merely because the buffer is small. The last case
            // still does not fit: two bytes from 0xFFFF would need address 0x10000.
            std::vector<uint8_t> dest(0x10000, 0);
            const HexResult r =
                ReadHexImage(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             dest.data(), dest.size(), check);
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.problem.find("line 2"), std::string::npos) << r.problem;
            EXPECT_EQ(dest[0x20], 0) << "nothing after the refused record is stored";
        }
    }
}

// The preflight's reading: what the lenient walk lets pass is refused here.
TEST(HexImage, StrictReadingRefusesWhatTheLenientOneTakes) {
    struct Case {
        const char* name;
        const char* text;
        const char* problem;
    };
    // In the first case the bytes add up to 01 + 10 + 12 = 23, so DD would be right and FF is a
    // mismatch.
    const Case cases[] = {
        {"checksum", ":0100100012FF\n:00000001FF\n", "line 1: checksum mismatch"},
        {"digit", ":01003000G0CF\n:00000001FF\n", "line 1: not a hex digit"},
        {"junk between records", ":0100100012DD\njunk\n:00000001FF\n", "not a HEX record"},
        {"no end record", ":0100100012DD\n", "no end record"},
        {"data after the end", ":00000001FF\n:0100100012DD\n", "data after the end record"},
        {"record cut short", ":0100100012DD\n:04004000", "line 2: record cut short"},
        {"longer than its count", ":0100100012DD00\n:00000001FF\n", "does not match its count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dest(0x100, 0);
        const auto text = std::span(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text));
        const HexResult strict = ReadHexImage(text, dest.data(), dest.size(), HexCheck::Strict);
        EXPECT_FALSE(strict.ok);
        EXPECT_NE(strict.problem.find(c.problem), std::string::npos) << strict.problem;
    }
    // The counterpart that must pass: right checksums, an end record, and CR LF line ends, which
    // the strict reading accepts too.
    const std::string sound = ":0100100012DD\r\n:021C0000ABCD6A\r\n:00000001FF\r\n";
    std::vector<uint8_t> dest(0x2000, 0);
    const HexResult r =
        ReadHexImage(std::span(reinterpret_cast<const uint8_t*>(sound.data()), sound.size()),
                     dest.data(), dest.size(), HexCheck::Strict);
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.highest, 0x1C00);
    // One past the last byte stored, 0x1C00 + 2, while highest is the start of that record.
    EXPECT_EQ(r.end, 0x1C02u);
    EXPECT_EQ(dest[0x10], 0x12);
    EXPECT_EQ(dest[0x1C01], 0xCD);
}

TEST(HexImage, RefusesARecordPastTheDestination) {
    // The record takes 0x20 to 0x23, so a destination of 0x24 bytes is just large enough.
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
    // A file that cannot be opened gives the same 0 as a refused load, and the header reader
    // answers false.
    EXPECT_EQ(LoadHexImage("/nonexistent/E1.HEX", dest.data(), dest.size()), 0);
    EXPECT_FALSE(ReadFdmHeader("/nonexistent/H.BIN", dest.data(), dest.size()));
}

}  // namespace
}  // namespace trennic::engine
