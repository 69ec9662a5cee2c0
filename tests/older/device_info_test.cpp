// Part lists, code-bank lists and TN_GET_Info on the virtual drive.
#include <cstring>
#include <functional>

#include "older/state.h"
#include "tests/older/older_fixture.h"

namespace trennic::testing {
namespace {

class PartListTest : public OlderTest {};

TEST_F(PartListTest, ListsThePartsThatFitTheFlash) {
    CopyDemoData();
    Make();
    char parts[260] = {};
    ASSERT_EQ(TN_GET_PartNumber(handle_, parts), 0u);
    EXPECT_STREQ(parts, ":VN08G1A-DEMO:VN08G1W-DEMO");

    Make(0x28060100, {{"flashId", {0x01, 0x02, 0x03, 0x04, 0x05}}});
    std::memset(parts, 'x', sizeof parts);
    EXPECT_EQ(TN_GET_PartNumber(handle_, parts), 0u);
    EXPECT_STREQ(parts, "");
}

TEST_F(PartListTest, FailureCodes) {
    Make();
    char parts[260] = {};
    EXPECT_EQ(TN_GET_PartNumber(handle_, parts), unsigned{TN_ERR_OLD_NO_CATALOGUE});
    EXPECT_EQ(engine::LastError(), unsigned{TN_ERR_OLD_NO_CATALOGUE});

    CopyDemoData();
    Make(0x28060100, {{"faults", {{"zeroFlashIds", true}}}});
    EXPECT_EQ(TN_GET_PartNumber(handle_, parts), unsigned{TN_ERR_OLD_FLASH_IDS});
    Make();
    AddFault(0xC8);
    EXPECT_EQ(TN_GET_PartNumber(handle_, parts), unsigned{TN_ERR_OLD_FLASH_IDS});
    EXPECT_EQ(engine::LastError(), unsigned{TN_ERR_OLD_FLASH_IDS});
    EXPECT_EQ(TN_GET_PartNumber(handle_, nullptr), unsigned{TN_ERR_OLD_ARGUMENT});
}

TEST_F(PartListTest, ListNeverOverrunsTheBuffer) {
    std::string catalogue = "[FLASH_LIST]\n";
    for (int i = 0; i < 16; ++i) {
        catalogue += "PART-NAME-OF-24-CHARS-" + std::to_string(10 + i) + " EC D7 55 B6 78\n";
    }
    WriteFile("FlashList/many.txt", catalogue);
    Make();
    char parts[270];
    std::memset(parts, 'x', sizeof parts);
    ASSERT_EQ(TN_GET_PartNumber(handle_, parts), 0u);
    // Ten names of 25 with their colons fit; the eleventh would end at 275.
    EXPECT_EQ(std::strlen(parts), 250u);
    EXPECT_EQ(parts[260], 'x');
}

TEST_F(PartListTest, CodeBankFolders) {
    char banks[260];
    std::memset(banks, 'x', sizeof banks);
    EXPECT_EQ(TN_GET_CodeBank(banks), 0u);
    EXPECT_STREQ(banks, "");
    fs::create_directories(work_ / "CodeBank" / "7350");
    fs::create_directories(work_ / "CodeBank" / "7390");
    WriteFile("CodeBank/readme.txt", "not a folder");
    EXPECT_EQ(TN_GET_CodeBank(banks), 0u);
    EXPECT_STREQ(banks, ":7350:7390");
}

TEST_F(PartListTest, SelectionsAreCutToTheirStores) {
    const std::string longSerial(40, '7');
    EXPECT_EQ(TN_SET_SerialNumber(longSerial.c_str()), 0u);
    EXPECT_EQ(older::Older().selectedSerial, std::string(24, '7'));
    EXPECT_EQ(TN_SET_PartNumber(std::string(300, 'P').c_str()), 0u);
    EXPECT_EQ(older::Older().selectedPartNumber.size(), 259u);
    EXPECT_EQ(TN_SET_CodeBank(nullptr), unsigned{TN_ERR_OLD_ARGUMENT});
}

// The refusals of parts, banks and selections are failure codes of the
// family like any other: each is left in the last-error value.
TEST_F(PartListTest, RefusalsAreKeptAsTheLastError) {
    Make();
    const std::function<uint32_t()> refusals[] = {
        [&] { return TN_GET_PartNumber(handle_, nullptr); },
        [] { return TN_SET_PartNumber(nullptr); },
        [] { return TN_GET_CodeBank(nullptr); },
        [] { return TN_SET_CodeBank(nullptr); },
        [] { return TN_SET_SerialNumber(nullptr); },
    };
    for (size_t i = 0; i < std::size(refusals); ++i) {
        SCOPED_TRACE(i);
        engine::SetLastError(0x77);
        EXPECT_EQ(refusals[i](), unsigned{TN_ERR_OLD_ARGUMENT});
        EXPECT_EQ(engine::LastError(), unsigned{TN_ERR_OLD_ARGUMENT});
    }
    // A success leaves the value as it was.
    EXPECT_EQ(TN_SET_SerialNumber("S1"), 0u);
    EXPECT_EQ(engine::LastError(), unsigned{TN_ERR_OLD_ARGUMENT});
}

class InfoTest : public OlderTest {
  protected:
    void SetUp() override {
        OlderTest::SetUp();
        CopyDemoData();
    }
};

TEST_F(InfoTest, EachSupportedChip) {
    struct Case {
        uint32_t chip;
        const char* product;
        const char* serial;  // "" where the chip keeps none
    };
    const Case cases[] = {
        {0x28060100, "OLDER FLASH DISK", "OLDSERIAL0001"},
        {0x28060200, "OLDER FLASH DISK", "OLDSERIAL0001"},
        {0x16030801, "OLDER FLASH DISK", "OLDSERIAL0001"},
        {0x16031109, "OLDER FLASH DISK", "OLDSERIAL0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chip));
        Make(c.chip);
        sDeviceInfo2 info{};
        ASSERT_EQ(Identify(kDemoPart, &info), 0u);
        EXPECT_EQ(uint32_t{info.dwChipId}, c.chip);
        EXPECT_EQ(uint32_t{info.dwChipCount}, 1u);
        EXPECT_EQ(uint32_t{info.dwDualChannel}, 0u);
        EXPECT_EQ(0, std::memcmp(info.abFlashId, "\xEC\xD7\x55\xB6\x78", 5));
        EXPECT_EQ(uint32_t{info.dwBlockSectors}, 8u);  // 2^(1+1+1+0)
        EXPECT_EQ(uint32_t{info.dwFactor24}, 8u);
        // (7 x 256 + 256) chips, shifted right by bytes 19 + 20.
        EXPECT_EQ(uint32_t{info.dwBlockUnits}, 2048u >> 2);
        EXPECT_EQ(uint32_t{info.dwCatalogueUnit}, 1u);
        EXPECT_EQ(uint32_t{info.dwCapacity}, 65536u);
        EXPECT_EQ(info.abFdmNumber[1], 0x01);
        EXPECT_EQ(info.abFdmNumber[2], 0x01);
        EXPECT_EQ(info.abVid[0], 0x5E);
        EXPECT_EQ(info.abVid[1], 0x4D);
        EXPECT_EQ(std::string(info.szVendor, 8), "VIRTUAL ");
        EXPECT_EQ(std::string(info.szProduct), c.product);
        EXPECT_STREQ(info.szSerial, c.serial);
        EXPECT_TRUE(older::Older().infoValid);
        EXPECT_FALSE(older::Older().infoBlockMissing);
    }
}

TEST_F(InfoTest, DualChannelAndItsShift) {
    struct Case {
        const char* name;
        nlohmann::json older;
        const char* part;
        uint32_t dual, chips, units;
    };
    const Case cases[] = {
        {"chips in slots 0 and 1", {{"slots", {0, 1}}}, kDemoPart, 1, 2, 4096 >> 3},
        {"single-channel bit set",
         {{"slots", {0, 1}}, {"singleChannel", true}},
         kDemoPart,
         1,
         2,
         4096 >> 2},
        {"flag from the catalogue", nlohmann::json::object(), "VN08G1W-DEMO", 0x40, 1, 2048 >> 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        older::ResetOlderForTesting();
        Make(0x28060100, c.older);
        sDeviceInfo2 info{};
        ASSERT_EQ(Identify(c.part, &info), 0u);
        EXPECT_EQ(uint32_t{info.dwDualChannel}, c.dual);
        EXPECT_EQ(uint32_t{info.dwChipCount}, c.chips);
        EXPECT_EQ(uint32_t{info.dwBlockUnits}, c.units);
    }
}

TEST_F(InfoTest, MissingInformationBlock) {
    for (uint32_t chip : {0x28060100u, 0x16031109u}) {
        SCOPED_TRACE(std::to_string(chip));
        older::ResetOlderForTesting();
        Make(chip, {{"faults", {{"missingInfoBlock", true}}}});
        sDeviceInfo2 info{};
        ASSERT_EQ(Identify(kDemoPart, &info), 0u);
        EXPECT_TRUE(older::Older().infoBlockMissing);
        EXPECT_TRUE(older::Older().infoValid);
        EXPECT_EQ(uint32_t{info.dwBlockSectors}, 1u);  // register byte 21 alone
        // Family 0x2806 gets two register writes; the others none.
        const auto lines = Lines();
        const bool wrote =
            std::find(lines.begin(), lines.end(), Cdb({0xC1, 0, 0x00, 0xE7, 0x38})) !=
                lines.end() &&
            std::find(lines.begin(), lines.end(), Cdb({0xC1, 0, 0x00, 0xE8, 0x1F})) != lines.end();
        EXPECT_EQ(wrote, chip == 0x28060100u);
        // Nothing of the system area is read.
        EXPECT_EQ(Count(0xC4), 0u);

        uint8_t sector[512];
        host_->ClearTrace();
        EXPECT_EQ(TN_READ_LBA(handle_, sector, 0, 1), unsigned{TN_ERR_OLD_INFO_BLOCK_MISSING});
        EXPECT_EQ(TN_WRITE_LBA(handle_, nullptr, 0, 1, 6), unsigned{TN_ERR_OLD_INFO_BLOCK_MISSING});
        uint32_t b, u, s;
        EXPECT_EQ(TN_LBA2PBA(handle_, 0, &b, &u, &s), unsigned{TN_ERR_OLD_INFO_BLOCK_MISSING});
        EXPECT_TRUE(Trace().empty());
        // Physical reads look at no flag.
        EXPECT_EQ(TN_READ_PBA(handle_, sector, 20, 0, 0, 1), 0u);
    }
}

TEST_F(InfoTest, NoChosenRowFailsClearly) {
    struct Case {
        const char* name;
        const char* part;
    };
    // A name in other letter case fits the match but chooses no row.
    const Case cases[] = {{"case differs", "vn08g1a-demo"},
                          {"no such part", "VN99-NONE"},
                          {"a part of other flash", "VN16G2A-DEMO"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        EXPECT_EQ(Identify(c.part), unsigned{TN_ERR_OLD_NO_PART_ROW});
        EXPECT_EQ(engine::LastError(), unsigned{TN_ERR_OLD_NO_PART_ROW});
        EXPECT_FALSE(older::Older().infoValid);
        EXPECT_EQ(Count(0xCE), 0u);  // no information block looked for
    }
    // Without an index (no TN_GET_PartNumber) nothing fits either.
    older::ResetOlderForTesting();
    TN_SET_PartNumber(kDemoPart);
    EXPECT_EQ(TN_GET_Info(handle_, nullptr), unsigned{TN_ERR_OLD_NO_PART_ROW});
}

TEST_F(InfoTest, FailureCodesFromTheDrive) {
    struct Case {
        const char* name;
        nlohmann::json olderFaults;
        int opcode;
        uint32_t occurrence;
        uint32_t status;
    };
    // After TN_GET_PartNumber: C8, CA, C0 (block 0), CE, then C0 0x7000 and
    // the information sectors with a register read after each.
    const Case cases[] = {
        {"flash IDs not read", nullptr, 0xC8, 1, TN_ERR_OLD_FLASH_IDS},
        {"geometry registers not read", nullptr, 0xC0, 2, TN_ERR_OLD_RESET},
        {"information sector not read", nullptr, 0xC4, 2, TN_ERR_OLD_SYSAREA_READ},
        {"register read after a sector", nullptr, 0xC0, 4, TN_ERR_OLD_RESET},
        {"sector 0 not read", nullptr, 0xC4, 5, TN_ERR_OLD_SYSAREA_READ},
        {"error after information sector 0",
         {{"infoSectorError", 0}},
         -1,
         0,
         TN_ERR_OLD_INFO_SECTOR0},
        {"error after information sector 3", {{"infoSectorError", 3}}, -1, 0, 0x604},
        {"error after the FDM sector", {{"fdmSectorError", true}}, -1, 0, TN_ERR_OLD_FDM_SECTOR},
        {"flash IDs all zero", {{"zeroFlashIds", true}}, -1, 0, TN_ERR_OLD_FLASH_IDS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        older::ResetOlderForTesting();
        Make();
        char parts[260];
        ASSERT_EQ(TN_GET_PartNumber(handle_, parts), 0u);
        TN_SET_PartNumber(kDemoPart);
        if (!c.olderFaults.is_null()) {
            for (const auto& [k, v] : c.olderFaults.items()) SetOlderFault(k.c_str(), v);
        }
        if (c.opcode >= 0) AddFault(static_cast<uint8_t>(c.opcode), c.occurrence);
        sDeviceInfo2 info;
        std::memset(&info, 0xEE, sizeof info);
        EXPECT_EQ(TN_GET_Info(handle_, &info), c.status);
        EXPECT_EQ(engine::LastError(), c.status);
        EXPECT_EQ(uint32_t{info.dwChipId}, 0xEEEEEEEEu);  // the record is left alone
        EXPECT_FALSE(older::Older().infoValid);
    }
}

TEST_F(InfoTest, EarlyEndsStillSucceed) {
    // No FDM sector readable, or no settings sector: success with fields kept.
    Make();
    sDeviceInfo2 first{};
    ASSERT_EQ(Identify(kDemoPart, &first), 0u);
    AddFault(0xD4);
    sDeviceInfo2 second{};
    EXPECT_EQ(TN_GET_Info(handle_, &second), 0u);
    EXPECT_STREQ(second.szSerial, first.szSerial);  // the previous run's value
    EXPECT_EQ(TN_GET_Info(handle_, nullptr), 0u);
    EXPECT_TRUE(older::Older().infoValid);
}

}  // namespace
}  // namespace trennic::testing
