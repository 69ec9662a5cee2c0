// The catalogue's line rules and the flash-ID match.
#include <gtest/gtest.h>

#include <string>

#include "older/catalogue.h"
#include "older/state.h"
#include "tests/older/older_fixture.h"

namespace trennic::older {
namespace {

struct Parsed {
    PartRows rows;
    FlashListDetail detail;
};

Parsed ParseFiles(std::initializer_list<std::string> files) {
    Parsed p;
    Section current = Section::None;
    for (const auto& text : files) CatalogueParser(p.rows, &p.detail).Parse(text, current);
    return p;
}

TEST(CatalogueLines, RulesOfTheLineReader) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const Parsed&)> check;
    };
    const std::string longLine = "[SD_CID]\n" + std::string(250, ' ') + "11 22 33 44 55 66\n";
    const Case cases[] = {
        {"data before any header is ignored", "EC D7 55 B6 78\n[FLASH_LIST]\nP1 EC\n",
         [](const Parsed& p) { EXPECT_EQ(p.rows.rowCount, 1); }},
        {"comments and short lines are skipped", "[FLASH_LIST]\n/P0 EC D7\nP1\nP2 01\nabc\n",
         [](const Parsed& p) {
             ASSERT_EQ(p.rows.rowCount, 1);
             EXPECT_EQ(p.rows.partNames[0], "P2");
         }},
        {"a header anywhere in a line switches and carries no data",
         "[FLASH_LIST]\nPART1 EC\nxx [SD_CID] 01 02\n05 06 07\n",
         [](const Parsed& p) {
             EXPECT_EQ(p.rows.rowCount, 1);
             EXPECT_EQ(p.detail.sdCid[0], 5u);
             EXPECT_EQ(p.detail.sdCid[2], 7u);
         }},
        {"the first header of the table wins on a line with two", "[SD_CSD] [SD_CID]\n0A 0B\n",
         [](const Parsed& p) {
             EXPECT_EQ(p.detail.sdCid[0], 0x0Au);
             EXPECT_EQ(p.detail.sdCsd[0], 0u);
         }},
        {"hexadecimal with or without 0x, tabs separate, CR ignored",
         "[FLASH_LIST]\nP1\t0xEC\td7 0X55 ff\r\n",
         [](const Parsed& p) {
             ASSERT_EQ(p.rows.rowCount, 1);
             EXPECT_EQ(p.rows.rowValues[0][0], 0xECu);
             EXPECT_EQ(p.rows.rowValues[0][1], 0xD7u);
             EXPECT_EQ(p.rows.rowValues[0][2], 0x55u);
             EXPECT_EQ(p.rows.rowValues[0][3], 0xFFu);
         }},
        {"a name with no values is a row of zeros", "[FLASH_LIST]\nEMPTY-PART\n",
         [](const Parsed& p) {
             ASSERT_EQ(p.rows.rowCount, 1);
             EXPECT_EQ(p.rows.rowValues[0][0], 0u);
         }},
        {"a name over 24 characters is refused whole",
         "[FLASH_LIST]\nNAME-OF-TWENTY-FIVE-CHARS 01\nNAME-OF-TWENTY-FOUR-CHAR 02\n",
         [](const Parsed& p) {
             ASSERT_EQ(p.rows.rowCount, 1);
             EXPECT_EQ(p.rows.partNames[0], "NAME-OF-TWENTY-FOUR-CHAR");
         }},
        {"a second SD_CID line overwrites value by value",
         "[SD_CID]\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\nA1 A2 A3\n",
         [](const Parsed& p) {
             EXPECT_EQ(p.detail.sdCid[0], 0xA1u);
             EXPECT_EQ(p.detail.sdCid[2], 0xA3u);
             EXPECT_EQ(p.detail.sdCid[3], 0x04u);
             EXPECT_EQ(p.detail.sdCid[15], 0x10u);
         }},
        {"MMC_COMP_PARAS counts the last line's values",
         "[MMC_COMP_PARAS]\n01 02 03 04 05\n09 08\n",
         [](const Parsed& p) {
             EXPECT_EQ(p.detail.mmcCompParaCount, 2);
             EXPECT_EQ(p.detail.mmcCompParas[2], 3u);
         }},
        {"VERSION reads two numbers from the line start", "[VERSION]\n1F 2 3\n",
         [](const Parsed& p) {
             EXPECT_EQ(p.detail.version[0], 0x1Fu);
             EXPECT_EQ(p.detail.version[1], 2u);
         }},
        {"command sets fill one row per line, 16 rows at most",
         [] {
             std::string t = "[MULPAGE_READ_CMD_SET]\n";
             for (int i = 0; i < 20; ++i) t += std::to_string(i + 10) + " 77 88\n";
             return t + "[MULBLOCK_ERASE_CMD_SET]\n60 D0\n";
         }(),
         [](const Parsed& p) {
             EXPECT_EQ(p.detail.mulPageReadCmdSet[0][0], 0x10u);
             EXPECT_EQ(p.detail.mulPageReadCmdSet[15][0], 0x25u);
             EXPECT_EQ(p.detail.mulPageReadCmdSet[1][2], 0x88u);
             EXPECT_EQ(p.detail.mulBlockEraseCmdSet[0][1], 0xD0u);
         }},
        {"a line longer than 259 characters goes in pieces", longLine,
         [](const Parsed& p) {
             // The first piece ends after "11 22 33 "; "44 55 66" is a line of its own.
             EXPECT_EQ(p.detail.sdCid[0], 0x44u);
             EXPECT_EQ(p.detail.sdCid[2], 0x66u);
             EXPECT_EQ(p.detail.sdCid[3], 0u);
         }},
        {"values past a section's slots are ignored",
         "[SD_SCR]\n01 02 03 04 05 06 07 08 09 0A\n[SD_SIZE_OF_PROTECTED_AREA]\n1 2 3 4 5\n",
         [](const Parsed& p) {
             EXPECT_EQ(p.detail.sdScr[7], 8u);
             EXPECT_EQ(p.detail.sdProtectedAreaSize[3], 4u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(ParseFiles({c.text}));
    }
}

TEST(CatalogueLines, RowsPastTheCapacityAreDropped) {
    std::string text = "[FLASH_LIST]\n";
    for (int i = 0; i < 300; ++i) text += "PART" + std::to_string(i) + " EC D7\n";
    text += "[FLASH_LIST]\nLONGROW";
    for (int i = 0; i < 40; ++i) text += " " + std::to_string(i % 10);
    const Parsed p = ParseFiles({text + "\n"});
    EXPECT_EQ(p.rows.rowCount, 256);
    EXPECT_EQ(p.rows.partNames[255], "PART255");
    EXPECT_EQ(p.rows.valueColumns, 35);

    const Parsed wide = ParseFiles({"[FLASH_LIST]\nLONGROW" + [] {
        std::string v;
        for (int i = 0; i < 40; ++i) v += " " + std::to_string(i % 10);
        return v;
    }() + "\n"});
    EXPECT_EQ(wide.rows.valueColumns, 40);
    EXPECT_EQ(wide.rows.rowValues[0][34], 4u);
}

TEST(CatalogueLines, SectionCarriesIntoTheNextFile) {
    const Parsed p = ParseFiles({"[FLASH_LIST]\nP1 EC\n[SD_CSD]\n01 02\n", "C1 C2 C3\n"});
    EXPECT_EQ(p.detail.sdCsd[0], 0xC1u);
    EXPECT_EQ(p.detail.sdCsd[2], 0xC3u);
}

TEST(CatalogueLines, HexValues) {
    EXPECT_EQ(HexValue("0x1f"), 0x1Fu);
    EXPECT_EQ(HexValue("FFz"), 0xFFu);
    EXPECT_EQ(HexValue("zz"), 0u);
    EXPECT_EQ(HexValue("123456789"), 0xFFFFFFFFu);
}

// Rows straight into the index, without files.
void Index(std::vector<std::pair<std::string, Row>> rows) {
    FlashListFile file;
    file.opened = true;
    file.fileName = "absent.txt";
    for (auto& [name, row] : rows) {
        file.rows.partNames.push_back(name);
        file.rows.rowValues.push_back(row);
        ++file.rows.rowCount;
    }
    Older().files = {file};
}

Row MakeRow(std::initializer_list<uint32_t> id, uint32_t col6 = 0, uint32_t col14 = 0,
            uint32_t col26 = 0) {
    Row r{};
    std::copy(id.begin(), id.end(), r.begin());
    r[6] = col6;
    r[14] = col14;
    r[26] = col26;
    return r;
}

class MatchTest : public ::testing::Test {
  protected:
    void TearDown() override { ResetOlderForTesting(); }
};

TEST_F(MatchTest, WhichRowsFitAFlashId) {
    struct Case {
        Row row;
        bool fits;
    };
    const std::array<uint8_t, 5> id = {0xEC, 0xD7, 0x55, 0xB6, 0x78};
    const Case cases[] = {
        {MakeRow({0xEC, 0xD7, 0x55, 0xB6, 0x78}), true},
        {MakeRow({0xEC, 0xFF, 0x55, 0xFF, 0x78}), true},
        {MakeRow({0xEC, 0xD7, 0xFF, 0xB6, 0x78}), false},  // byte 2 has no wildcard
        {MakeRow({0xFF, 0xD7, 0x55, 0xB6, 0x78}), false},
        {MakeRow({0xEC, 0xD7, 0x55, 0xB6, 0xFF}), false},
        {MakeRow({0xEC, 0xD6, 0x55, 0xB6, 0x78}), false},
        {MakeRow({0x1EC, 0xD7, 0x55, 0xB6, 0x78}), false},  // all 32 bits compared
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Index({{"PART", cases[i].row}});
        EXPECT_EQ(MatchFlashId(id, ""), cases[i].fits);
        EXPECT_EQ(Older().matchedPartNames.size(), cases[i].fits ? 1u : 0u);
        EXPECT_EQ(Older().matchedRow, -1);
    }
}

TEST_F(MatchTest, NamedRowSetsTheMatchResults) {
    Index({{"OTHER", MakeRow({0xEC, 0xD7, 0x55, 0xB6, 0x78}, 1)},
           {"PART-A", MakeRow({0xEC, 0xD7, 0x55, 0xB6, 0x78}, 7, 0x47, 5)},
           {"NOFIT", MakeRow({0x98, 0xD7, 0x55, 0xB6, 0x78}, 9)},
           {"part-a", MakeRow({0xEC, 0xFF, 0x55, 0xB6, 0x78}, 3, 0x00, 40)}});
    ASSERT_TRUE(MatchFlashId({0xEC, 0xD7, 0x55, 0xB6, 0x78}, "Part-A"));
    OlderState& s = Older();
    EXPECT_EQ(s.matchedPartNames, (std::vector<std::string>{"OTHER", "PART-A", "part-a"}));
    // Letter case is ignored and the last qualifying row wins.
    EXPECT_EQ(s.matchedRow, 3);
    EXPECT_EQ(s.blockCountBase, 3u * 256 + 256);
    EXPECT_EQ(s.catalogueUnitSize, 0u);  // 2^40 does not fit 32 bits
    // The dual-channel flag came from the first named row and was then kept.
    EXPECT_EQ(uint32_t{s.info.dwDualChannel}, 0x40u);
    EXPECT_EQ(s.details.size(), 1u);
    EXPECT_FALSE(s.files[0].selected);
}

TEST_F(MatchTest, SixteenCandidateNamesAreKept) {
    std::vector<std::pair<std::string, Row>> rows;
    for (int i = 0; i < 20; ++i)
        rows.push_back({"P" + std::to_string(i), MakeRow({1, 2, 3, 4, 5})});
    Index(rows);
    EXPECT_TRUE(MatchFlashId({1, 2, 3, 4, 5}, "P19"));
    EXPECT_EQ(Older().matchedPartNames.size(), 16u);
    EXPECT_EQ(Older().matchedRow, 19);
}

}  // namespace
}  // namespace trennic::older
