// Reading the parameters, the code-bank version and the U-block.
#include <gmock/gmock.h>

#include "engine_fixture.h"
#include "platform/bytes.h"

namespace trennic::testing {
namespace {

using ::testing::ElementsAre;

// Make sets up a drive from a chip version and a JSON description, and rec_.hDevice then refers to
// it. Tests that call Make in a loop close that handle and mark it invalid before the next round.
class DeviceInfoTest : public EngineTest {};

// The read order is part of what is checked: chip version, pages 0 and 0x7000, FDM sector,
// information block, parameter sector, flash table. The fault cases further down count on this
// order.
TEST_F(DeviceInfoTest, ReadsTheParametersInOrder) {
    Make(0x28060100,
         {{"infoBlock", 3}, {"fdmBlock", 6}, {"fdmBackupBlock", 7}, {"fdmNumber", 1234}});
    uint32_t chip = 0;
    ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &chip), 0u);
    EXPECT_EQ(chip, 0x28060100u);
    const auto& p = rec_.LLFParam;
    // The sim's flash: exponents 2, 0, 0, 0, 6.
    EXPECT_THAT(std::vector<int>(p.abGeoFactor, p.abGeoFactor + 5), ElementsAre(4, 1, 1, 1, 64));
    // The factors are powers of two of the exponents, and their product is the block size: 4 * 1 *
    // 1 * 1 * 64 = 256 sectors.
    EXPECT_EQ(+p.dwBlkSectors, 256u);
    EXPECT_EQ(+p.dwInfoBlk, 3u);
    EXPECT_EQ(+p.dwFdmBlk, 6u);
    EXPECT_EQ(+p.dwInfoFdmBlk, 6u);
    EXPECT_EQ(+p.dwFdmBakBlk, 7u);
    // Sector numbers come from block numbers times 256: the information block starts at 3 * 256 =
    // 768, the parameter sector lies two further at 770, and the FDM block starts at 6 * 256 =
    // 1536.
    EXPECT_EQ(+p.dwInfoSector, 768u);
    EXPECT_EQ(+p.dwParamSector, 770u);
    EXPECT_EQ(+p.dwFdmSector, 1536u);
    EXPECT_EQ(+p.dwFdmBcdNumber, 1234u);
    EXPECT_EQ(+p.dwCapacity, 2048000u);
    EXPECT_EQ(+p.dwFdmAlt, 0u);
    EXPECT_EQ(+p.dwValid, 1u);
    EXPECT_EQ(p.abParamSector[508], 0xA5);
    EXPECT_EQ(p.abParamSector[511], 2);
    // The 0xC4 commands carry the sector number most significant byte first in bytes 2 to 5:
    // 0x0600 is 1536, 0x0300 is 768 and 0x0302 is 770. Byte 8 is the count of one sector.
    EXPECT_THAT(Lines(), ElementsAre(Cdb({0xca}), Cdb({0xc0}), Cdb({0xc0, 0, 0x70, 0}),
                                     Cdb({0xc4, 0, 0, 0, 0x06, 0, 0, 0, 1}),
                                     Cdb({0xc4, 0, 0, 0, 0x03, 0, 0, 0, 1}),
                                     Cdb({0xc4, 0, 0, 0, 0x03, 0x02, 0, 0, 1}), Cdb({0xc8})));
}

TEST_F(DeviceInfoTest, ImageBAndTheGeometryFromTheDescription) {
    // These exponents give 2 * 2 * 2 * 1 * 32, again 256 sectors, by different factors than the
    // default flash. Image B shows up as dwFdmAlt 1.
    Make(0x16031109, {{"fdmImage", "B"}, {"geometry", {1, 1, 1, 0, 5}}}, 1024000);
    ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
    EXPECT_EQ(+rec_.LLFParam.dwBlkSectors, 256u);
    EXPECT_EQ(+rec_.LLFParam.dwFdmAlt, 1u);
    EXPECT_EQ(+rec_.LLFParam.dwCapacity, 1024000u);
}

// A case fails in one of two ways: a command fault on the given occurrence of an opcode, or a
// description whose data is wrong while the commands succeed. The second kind has opcode -1.
TEST_F(DeviceInfoTest, EachFailureHasItsStatus) {
    struct Case {
        const char* name;
        uint32_t chip;
        nlohmann::json recovery;
        int faultOpcode;
        uint32_t occurrence;
        uint32_t status;
    };
    // The three 0xC4 rows follow the read order: FDM sector first, information block second,
    // parameter sector third. A read added before them would shift the occurrence numbers.
    const Case cases[] = {
        {"page 0", 0x28060100, {}, 0xC0, 1, 71},
        {"page 0x7000", 0x28060100, {}, 0xC0, 2, 71},
        {"FDM sector", 0x16030801, {}, 0xC4, 1, 72},
        {"information block", 0x16030801, {}, 0xC4, 2, 72},
        {"parameter sector", 0x28060200, {}, 0xC4, 3, 72},
        {"signature", 0x28060100, {{"faults", {{"badSignature", true}}}}, -1, 0, 73},
        {"signature 0x1603", 0x16031109, {{"faults", {{"badSignature", true}}}}, -1, 0, 73},
        {"markers", 0x16031109, {{"faults", {{"missingMarkers", true}}}}, -1, 0, 74},
        {"flash table", 0x28060100, {}, 0xC8, 1, 75},
        {"three chips, sector says 2",
         0x28060100,
         {{"chips", 3}, {"faults", {{"chipCountMismatch", true}}}},
         -1,
         0,
         76},
    };
    for (const auto& c : cases) {
        Make(c.chip, c.recovery);
        if (c.faultOpcode >= 0) AddFault(static_cast<uint8_t>(c.faultOpcode), c.occurrence);
        EXPECT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), c.status)
            << c.name;
        // dwValid becomes 1 when the whole sequence succeeds, so after a failure at any of these
        // steps the parameters are not marked as usable.
        EXPECT_EQ(+rec_.LLFParam.dwValid, 0u) << c.name;
        // Stopping early must not lead to a write, so the trace may hold just the four reading
        // opcodes.
        for (const auto& line : Trace()) {
            EXPECT_TRUE(line.opcode() == 0xCA || line.opcode() == 0xC0 || line.opcode() == 0xC4 ||
                        line.opcode() == 0xC8)
                << c.name << ": only reads";
        }
        platform::ActiveHost().CloseDevice(platform::FromApi(rec_.hDevice));
        rec_.hDevice = TN_INVALID_HANDLE_VALUE;
    }
}

TEST_F(DeviceInfoTest, OtherFamiliesAreRefusedButTheChipIsStored) {
    Make(0x02010100);
    uint32_t chip = 0;
    EXPECT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &chip), 67u);
    EXPECT_EQ(chip, 0x02010100u);
    // The family is refused right after the chip query, before any page or sector is read.
    EXPECT_EQ(Lines().size(), 1u);
    // The chip version went into a local variable, and the next two calls receive the record, so
    // it has to be copied there.
    rec_.dwChipVer = chip;
    EXPECT_EQ(Trennic_GetCodeBankVer(rec_.hDevice, &rec_), 67u);
    EXPECT_EQ(Trennic_GetUBlkParam(rec_.hDevice, &rec_), 67u);
}

// The change is made in the record's copy of the parameter sector. With byte 9 at 0xB2, byte 12
// becomes 3; with 0xB3 it stays 0.
TEST_F(DeviceInfoTest, Family1603SetsByte12WhenByte9IsB2) {
    for (int byte9 : {0xB2, 0xB3}) {
        Make(0x16030801, {{"paramByte9", byte9}});
        ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
        EXPECT_EQ(rec_.LLFParam.abParamSector[12], byte9 == 0xB2 ? 3 : 0);
        platform::ActiveHost().CloseDevice(platform::FromApi(rec_.hDevice));
        rec_.hDevice = TN_INVALID_HANDLE_VALUE;
    }
}

TEST_F(DeviceInfoTest, ReadsTheCodeBankFields) {
    Make(0x16031109,
         {{"codeBankVersion", "P390A01"}, {"codeBankDate", "091231"}, {"partNumber", "PART-X"}});
    // Comes first because it fills the parameters and the chip version in the record that
    // Trennic_GetCodeBankVer then works with.
    ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
    ASSERT_EQ(Trennic_GetCodeBankVer(rec_.hDevice, &rec_), 0u);
    EXPECT_STREQ(rec_.szCodeBankVer, "P390A01");
    EXPECT_STREQ(rec_.szCodeBankDate, "091231");
    EXPECT_STREQ(rec_.szFlashPartName, "PART-X");
    EXPECT_EQ(rec_.bFdmInfoLen, 98);
    // The information area starts at FDM byte 400: the part number at 416.
    EXPECT_EQ(std::memcmp(rec_.abFdmInfo + 16, "PART-X", 6), 0);
    // Offset 81 in the information area is FDM byte 481, where the version name starts.
    EXPECT_EQ(std::memcmp(rec_.abFdmInfo + 81, "P390A01", 7), 0);
}

// A code bank counts as old when fixups are enabled, the chip is of family 0x2806 and the date,
// written as year, month and day, is before 080612. Without an update the record just gets
// dwOldCodeBank 1. With an update that flag is 0 and the parameter sector copy is patched instead,
// always with 0x40 in byte 7.
TEST_F(DeviceInfoTest, OldCodeBankRule) {
    struct Case {
        const char* name;
        uint32_t chip;
        const char* date;
        const char* part;
        int chips;
        uint32_t fixups;
        uint8_t update;
        uint32_t old;
        int byte7, byte243, byte185, byte22;
    };
    // The part name may stand anywhere in the field, as the row with x and y around it shows. The
    // 16G part sets bytes 243, 185 and 186, and also byte 22 when there are two chips but not with
    // four. The 32G part sets bytes 185 and 186 alone, besides byte 7.
    const Case cases[] = {
        {"old, kept", 0x28060100, "080611", "VF16G08-DEMO", 2, 1, 0, 1, 0, 0, 0, 0},
        {"old, updated", 0x28060100, "080611", "VF16G08-DEMO", 2, 1, 1, 0, 0x40, 0, 0, 0},
        {"first current date", 0x28060100, "080612", "VF16G08-DEMO", 2, 1, 1, 0, 0, 0, 0, 0},
        {"fixups off", 0x28060200, "070101", "VF16G08-DEMO", 2, 0, 1, 0, 0, 0, 0, 0},
        {"family 0x1603 never", 0x16031109, "070101", "MT29F16G08MAA", 2, 1, 1, 0, 0, 0, 0, 0},
        {"empty date is old", 0x28060100, "", "VF16G08-DEMO", 2, 1, 1, 0, 0x40, 0, 0, 0},
        {"16G part, 2 chips", 0x28060100, "080101", "xMT29F16G08MAAy", 2, 1, 1, 0, 0x40, 0x85, 0x21,
         1},
        {"16G part, 4 chips", 0x28060100, "080101", "MT29F16G08MAA", 4, 1, 1, 0, 0x40, 0x85, 0x21,
         0},
        {"32G part", 0x28060200, "080101", "MT29F32G08QAA", 2, 1, 1, 0, 0x40, 0, 0x21, 0},
    };
    for (const auto& c : cases) {
        Make(c.chip, {{"codeBankDate", c.date}, {"partNumber", c.part}, {"chips", c.chips}});
        ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
        // Taken before Trennic_GetCodeBankVer, which patches the sector in place; afterwards there
        // would be nothing to compare with.
        const auto before =
            std::vector<uint8_t>(rec_.LLFParam.abParamSector, rec_.LLFParam.abParamSector + 512);
        rec_.dwEnableFixups = c.fixups;
        rec_.bUpdateCodeBank = c.update;
        ASSERT_EQ(Trennic_GetCodeBankVer(rec_.hDevice, &rec_), 0u) << c.name;
        const uint8_t* s = rec_.LLFParam.abParamSector;
        EXPECT_EQ(+rec_.dwOldCodeBank, c.old) << c.name;
        EXPECT_EQ(s[7], c.byte7) << c.name;
        EXPECT_EQ(s[243], c.byte243) << c.name;
        EXPECT_EQ(s[185], c.byte185) << c.name;
        // Byte 186 has no column of its own: it becomes 0x28 exactly in the rows where byte 185
        // becomes 0x21.
        EXPECT_EQ(s[186], c.byte185 ? 0x28 : 0) << c.name;
        EXPECT_EQ(s[22], c.byte22) << c.name;
        // Byte 7 is set whenever the sector is patched, so a row expecting 0 there expects all 512
        // bytes to stay the same.
        if (c.byte7 == 0) {
            EXPECT_EQ(std::vector<uint8_t>(s, s + 512), before) << c.name << ": unchanged";
        }
        platform::ActiveHost().CloseDevice(platform::FromApi(rec_.hDevice));
        rec_.hDevice = TN_INVALID_HANDLE_VALUE;
    }
}

TEST_F(DeviceInfoTest, CodeBankVersionReadFailure) {
    Make(0x28060100);
    ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
    // Added after the parameters were read, so the fault meets the next 0xC4 command, which
    // Trennic_GetCodeBankVer sends itself.
    AddFault(0xC4, 1);
    EXPECT_EQ(Trennic_GetCodeBankVer(rec_.hDevice, &rec_), 72u);
}

// Family 0x1603 reads reserved sector 16 and family 0x2806 reads sector 1. Apart from 0x16030801,
// whose copy stays as read, the copy gets the drive's capacity written into places that depend on
// the chip.
TEST_F(DeviceInfoTest, PreparesTheUBlockCopy) {
    struct Case {
        uint32_t chip;
        uint8_t index;
        int state;
    };
    for (const Case& c : {Case{0x16030801, 16, 1}, Case{0x16031109, 16, 2}, Case{0x28060100, 1, 3},
                          Case{0x28060200, 1, 1}}) {
        // The capacity 0x01020300 has four different bytes, so a wrong byte order cannot pass
        // unnoticed.
        Make(c.chip, {{"ublkState", c.state}}, 0x01020300);
        ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
        // Drops the commands of the parameter reads, leaving the single U-block read in the trace.
        host_->ClearTrace();
        // With a null handle the command still reaches the drive, through the handle in the
        // record.
        ASSERT_EQ(Trennic_GetUBlkParam(nullptr, &rec_), 0u) << std::hex << c.chip;
        EXPECT_THAT(Lines(), ElementsAre(Cdb({0xd4, 0, 0, 0, 0, c.index})));
        EXPECT_EQ(rec_.bUBlkIndex, c.index);
        EXPECT_EQ(rec_.bUBlkState, c.state);
        std::array<uint8_t, 512> onDrive = host_->State()->ReservedSector(c.index);
        const uint8_t* u = rec_.UBlk.abSector;
        if (c.chip == 0x16030801) {
            EXPECT_EQ(std::memcmp(u, onDrive.data(), 512), 0) << "copied as read";
        } else {
            EXPECT_EQ(u[59], 1);
            // The capacity is stored twice, at bytes 60 and 69 for 0x16031109 and at 65 and 99 for
            // family 0x2806.
            const std::vector<int> capacityAt =
                c.chip == 0x16031109 ? std::vector<int>{60, 69} : std::vector<int>{65, 99};
            for (int at : capacityAt) {
                EXPECT_EQ(u[at], 0x01) << at << ": most significant byte first";
                EXPECT_EQ(GetBe32(u + at), 0x01020300u) << at;
            }
            // For 0x16031109 the first capacity fills bytes 60 to 63, so the zero follows at 64.
            // For family 0x2806 the zero is at 60, ahead of the capacity at 65.
            const int zeroFrom = c.chip == 0x16031109 ? 64 : 60;
            EXPECT_EQ(u[zeroFrom], 0);
            // The changes stay below byte 120; the remaining 392 bytes up to 512 come from the
            // drive.
            EXPECT_EQ(std::memcmp(u + 120, onDrive.data() + 120, 392), 0) << "rest carried";
        }
        platform::ActiveHost().CloseDevice(platform::FromApi(rec_.hDevice));
        rec_.hDevice = TN_INVALID_HANDLE_VALUE;
    }
}

TEST_F(DeviceInfoTest, UBlockFailures) {
    Make(0x28060100, {{"faults", {{"badKindCode", true}}}});
    ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
    EXPECT_EQ(Trennic_GetUBlkParam(rec_.hDevice, &rec_), 70u);
    // Removes the wrong kind code, so that the next result comes from the failing command: 68 for
    // a failed read, 70 for a sector that was read but has the wrong kind.
    EditDrive([](sim::DriveSpec& s) { s.recovery = nlohmann::json::object(); });
    AddFault(0xD4, 1);
    EXPECT_EQ(Trennic_GetUBlkParam(rec_.hDevice, &rec_), 68u);
    // A kind code of another variant of the family is wrong too.
    auto state = host_->State();
    // Sector 16 is the one that family 0x1603 reads. The kind code is in its first two bytes, and
    // the state must be saved before the call for the drive to return it.
    state->ReservedSector(16)[0] = 6;
    state->ReservedSector(16)[1] = 0xF9;
    TempHost::SaveState(*state);
    // Changing the version in the record is enough to switch the call to the rules of the other
    // family, since the chip is not asked again.
    rec_.dwChipVer = 0x16030801;
    EXPECT_EQ(Trennic_GetUBlkParam(rec_.hDevice, &rec_), 70u);
}

}  // namespace
}  // namespace trennic::testing
