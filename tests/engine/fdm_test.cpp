// The FDM copies, the reboots, the validation and the U-block write.
#include <gmock/gmock.h>

#include "engine_fixture.h"
#include "platform/bytes.h"

namespace trennic::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the engine steps that come after the low-level format against a simulated drive, and
// compares the commands sent, the status returned and the state left behind. A test describes its
// drive in a small JSON object and lets the fixture's readers fill rec_; where commands are
// compared, it clears the trace just before the step under test. The steps share rec_ and host_,
// and their order counts: parameters, files, prepare, erase, format, then the FDM step.
class FdmTest : public EngineTest {
  protected:
    // The drive after its LLF, ready for the FDM step.
    void AfterLlf(uint32_t chip, nlohmann::json recovery = nlohmann::json::object(),
                  uint8_t update = 1) {
        // Make closes the record of the previous drive and replaces the host, so a test may call
        // this in a loop and begin with a new drive on each pass.
        Make(chip, std::move(recovery));
        UpToLlf(update);
        ASSERT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u);
        // Without this, the commands of the readers, the erase and the format would stand in front
        // of the FDM commands a test expects.
        host_->ClearTrace();
    }
};

TEST_F(FdmTest, WritesTwoCopiesWithTheirHeaders) {
    struct Case {
        uint32_t chip;
        int sectors;
    };
    // The image length depends on the chip: 56 sectors are 28672 bytes and 44 sectors are 22528.
    for (const Case& c :
         {Case{0x28060100, 56}, Case{0x28060200, 56}, Case{0x16030801, 44}, Case{0x16031109, 44}}) {
        // The addresses count 256 sectors to a block, so block 4 starts at sector 0x0400 and block
        // 9 at 0x0900. These are the bytes 04 00 and 09 00 in the commands below.
        AfterLlf(c.chip, {{"fdmBlock", 4}, {"fdmBackupBlock", 9}});
        ASSERT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
        // The first copy is finished, including the 0xC4 over the same address and count, before
        // the second is begun, and the 0xC7 restart comes last. Cdb pads with zeros to ten bytes
        // and prints hex, so 56 sectors show as 38 and 44 as 2c.
        EXPECT_THAT(Lines(),
                    ElementsAre(Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1}),
                                Cdb({0xd1, 0, 0, 0, 0x04, 0x00}), Cdb({0xce, 0, 0, 0, 0x04, 0x00}),
                                Cdb({0xc3, 0, 0, 0, 0x04, 0x00, 0x07, 0, c.sectors}),
                                Cdb({0xc4, 0, 0, 0, 0x04, 0x00, 0, 0, c.sectors}),
                                Cdb({0xd1, 0, 0, 0, 0x09, 0x00}), Cdb({0xce, 0, 0, 0, 0x09, 0x00}),
                                Cdb({0xc3, 0, 0, 0, 0x09, 0x00, 0x07, 0, c.sectors}),
                                Cdb({0xc4, 0, 0, 0, 0x09, 0x00, 0, 0, c.sectors}), Cdb({0xc7})))
            << std::hex << c.chip;
        auto trace = Trace();
        // Entry 3 is the first 0xC3. Its data length must agree with the sector count in its own
        // CDB, for instance 44 * 512 = 22528 bytes.
        EXPECT_EQ(trace[3].length, c.sectors * 512u);
        // Both copies hold the assembled image.
        std::vector<uint8_t> a(c.sectors * 512), b(c.sectors * 512);
        auto state = host_->State();
        state->ReadSystemSectors(4 * 256, c.sectors, a.data());
        state->ReadSystemSectors(9 * 256, c.sectors, b.data());
        EXPECT_EQ(a, b);
        EXPECT_EQ(std::memcmp(a.data(), "VFDM", 4), 0) << "the header at 0";
        EXPECT_EQ(std::memcmp(a.data() + 2048, "VCTL\x03\x00", 6), 0) << "image A at 2048";
        // Compared with the record as the FDM step left it, before the readers further down run
        // again.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data()) + 481, 7),
                  std::string(rec_.szCodeBankVer, 7));
        EXPECT_EQ(std::memcmp(a.data() + 416, rec_.szFlashPartName, 12), 0) << "info area kept";
        if (c.sectors == 44) {
            // Bytes 1536 to 2047 are sector 3, the last one before image A. On the 44-sector chips
            // it must be all zero.
            EXPECT_TRUE(
                std::all_of(a.begin() + 1536, a.begin() + 2048, [](uint8_t x) { return x == 0; }));
        }
        // The block headers went to the same addresses.
        EXPECT_EQ(state->PageHeader(4 * 256)[0], 0x03);
        EXPECT_EQ(state->PageHeader(4 * 256)[1], 0xFA);
        // After the restart the drive reports the new version.
        ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
        ASSERT_EQ(Trennic_GetCodeBankVer(rec_.hDevice, &rec_), 0u);
        EXPECT_STREQ(rec_.szCodeBankVer, (c.chip >> 16) == 0x2806 ? "P350A02" : "P390A02");
    }
}

TEST_F(FdmTest, ImageBWhenTheDriveSaysSo) {
    AfterLlf(0x28060200, {{"fdmImage", "B"}});
    // The unary plus makes a temporary copy, because gtest takes its arguments by reference and a
    // packed field cannot be bound to one.
    ASSERT_EQ(+rec_.LLFParam.dwFdmAlt, 1u);
    ASSERT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
    uint8_t code[512];
    // Sector 4 is byte 2048 of the copy, where the image begins. Byte 5 there is 0 for image A,
    // the last byte of the VCTL string in the first test, and 1 for image B.
    host_->State()->ReadSystemSectors(rec_.LLFParam.dwFdmSector + 4, 1, code);
    EXPECT_EQ(code[5], 1) << "part 1: image B from CB08";
}

TEST_F(FdmTest, FileFailuresSendNothing) {
    AfterLlf(0x16031109);
    // One prepared drive serves all the cases: copying the whole record back undoes the damage of
    // the case before and keeps the same open handle.
    auto saved = rec_;
    std::strcpy(rec_.szCodeBankFile[9], "ABSENT.BIN");
    EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 1027u);
    EXPECT_TRUE(Lines().empty());
    rec_ = saved;
    // Fills the field to its last byte, so that a reader looking for the end of the string finds
    // none inside it.
    std::memset(rec_.szCodeBankDir, 'D', sizeof rec_.szCodeBankDir);
    EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 1027u) << "directory without terminator";
    rec_ = saved;
    std::strcpy(rec_.szCodeBankFile[7], "ABSENT.HEX");
    EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 1028u);
    // The trace is not cleared between the cases, so this check also covers the failures before
    // it.
    EXPECT_TRUE(Lines().empty());
    rec_ = saved;
    rec_.dwChipVer = 0x16030001;
    EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 67u);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(FdmTest, CommandFailures) {
    struct Case {
        const char* name;
        int opcode;
        uint32_t occurrence;
        uint32_t status;
    };
    // The number is the occurrence to refuse. There are two 0xD1 and two 0xC3 in a run, one for
    // each copy, so occurrence 2 lets the first copy through and stops in the second.
    const Case cases[] = {{"mode", 0xDF, 1, 82},        {"first header", 0xD1, 1, 91},
                          {"first copy", 0xC3, 1, 92},  {"second header", 0xD1, 2, 91},
                          {"second copy", 0xC3, 2, 92}, {"restart", 0xC7, 1, 0}};
    for (const auto& c : cases) {
        AfterLlf(0x28060100);
        // Added only now, so that the fault cannot strike a command of the preparation.
        AddFault(static_cast<uint8_t>(c.opcode), c.occurrence);
        engine::ResetLastErrorForTesting();
        EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), c.status) << c.name;
        // A refused restart does not fail the step: the status stays 0 and only the last error,
        // 256, tells of it. The other failures return a status and leave the last error at 0.
        EXPECT_EQ(engine::LastError(), c.opcode == 0xC7 ? 256u : 0u) << c.name;
    }
    // The value is never reset: a later success leaves it.
    AfterLlf(0x28060100);
    engine::SetLastError(256);
    EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
    EXPECT_EQ(engine::LastError(), 256u);
}

TEST_F(FdmTest, OldCodeBankOnTheSixteenGigabitPartReReadsTheGeometry) {
    const nlohmann::json old = {{"codeBankDate", "080101"}, {"partNumber", "MT29F16G08MAA"}};
    AfterLlf(0x28060100, old);
    ASSERT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
    auto lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], Cdb({0xc0, 0, 0x13, 0x55}));
    EXPECT_EQ(lines[1], Cdb({0xc0, 0, 0x70, 0x00}));
    EXPECT_EQ(lines[2], Cdb({0xc4, 0, 0, 0, 0x02, 0x00, 0, 0, 1}));
    EXPECT_EQ(lines[3], Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1}));
    // Not without the update, nor on another part.
    for (const auto& recovery : {old, nlohmann::json{{"codeBankDate", "080101"}}}) {
        // Each pass drops one of the conditions: the old drive with the 16-gigabit part runs with
        // update 0, the one without a part number runs with update 1. Both must begin directly
        // with the 0xDF command.
        const uint8_t update = recovery.contains("partNumber") ? 0 : 1;
        AfterLlf(0x28060100, recovery, update);
        ASSERT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
        EXPECT_EQ(Lines()[0], Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1}));
    }
}

TEST_F(FdmTest, GeometryReReadFailures) {
    const FaultCase cases[] = {
        {"memory", nullptr, 0xC0, 1, 71},
        {"geometry page", nullptr, 0xC0, 2, 71},
        {"information block", nullptr, 0xC4, 1, 72},
        {"signature", {{"badSignatureAfterLlf", true}}, -1, 0, 73},
    };
    for (const auto& c : cases) {
        // Both values are needed, or the geometry is not read again and none of these failures can
        // occur.
        nlohmann::json recovery = {{"codeBankDate", "080101"}, {"partNumber", "MT29F16G08MAA"}};
        if (!c.faults.is_null()) recovery["faults"] = c.faults;
        Make(0x28060100, recovery);
        UpToLlf();
        ASSERT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u);
        // The signature case has opcode -1 and refuses no command; the drive itself answers with a
        // bad signature once the format is done.
        if (c.opcode >= 0) AddFault(static_cast<uint8_t>(c.opcode), c.occurrence);
        EXPECT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), c.status) << c.name;
    }
}

std::vector<std::string> RebootPrefix() {
    std::vector<std::string> out;
    // Writes 0xff to the 80 addresses 0x9000 to 0x904f. With the 0x5a at 0x9050 the prefix is 81
    // commands long, a number RebootFailures relies on.
    for (int a = 0x9000; a < 0x9050; ++a) out.push_back(Cdb({0xc1, 0, 0x90, a & 0xFF, 0xff}));
    out.push_back(Cdb({0xc1, 0, 0x90, 0x50, 0x5a}));
    return out;
}

std::vector<std::string> WithoutProbes(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        // Searching backwards from position 0 can match only at the start of the line. Dropping
        // the 0xCA lines keeps the expected lists independent of how many were sent.
        if (l.rfind("ca ", 0) != 0) out.push_back(l);
    }
    return out;
}

TEST_F(FdmTest, RebootTables) {
    struct Case {
        uint32_t chip;
        int low, high;
    };
    for (const Case& c : {Case{0x16030801, 0xF9, 0x44}, Case{0x16031109, 0x61, 0x83},
                          Case{0x28060100, 0xBD, 0x37}}) {
        Make(c.chip, {{"ublkState", 2}});
        ReadDrive();
        host_->ClearTrace();
        const TN_HANDLE before = rec_.hDevice;
        ASSERT_EQ(Trennic_Reboot_IF_Needed(nullptr, &rec_), 0u) << std::hex << c.chip;
        auto expected = RebootPrefix();
        // Only the bytes for 0x9011 and 0x9010 differ between the chips. The 0xa5 at 0x9050
        // replaces the 0x5a of the prefix before the last four writes and the restart.
        for (const auto& l :
             {Cdb({0xc1, 0, 0xff, 0xc0, 0x02}), Cdb({0xc1, 0, 0xff, 0xc1, 0x00}),
              Cdb({0xc1, 0, 0xff, 0xc2, 0x00}), Cdb({0xc1, 0, 0x90, 0x50, 0xa5}),
              Cdb({0xc1, 0, 0x90, 0x13, 0xc0}), Cdb({0xc1, 0, 0x90, 0x12, 0xff}),
              Cdb({0xc1, 0, 0x90, 0x11, c.low}), Cdb({0xc1, 0, 0x90, 0x10, c.high}), Cdb({0xc7})}) {
            expected.push_back(l);
        }
        EXPECT_THAT(WithoutProbes(Lines()), ElementsAreArray(expected)) << std::hex << c.chip;
        // The drive left and came back; the record holds a new open handle.
        EXPECT_NE(rec_.hDevice, TN_INVALID_HANDLE_VALUE);
        EXPECT_NE(rec_.hDevice, before);
        EXPECT_STREQ(rec_.szDrvName, "\\\\.\\E:");
        uint32_t chip = 0;
        EXPECT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &chip), 0u);
        EXPECT_EQ(chip, c.chip);
    }
}

TEST_F(FdmTest, RebootWithTheRoutine) {
    Make(0x28060200, {{"ublkState", 3}});
    ReadDrive();
    host_->ClearTrace();
    ASSERT_EQ(Trennic_Reboot_IF_Needed(nullptr, &rec_), 0u);
    auto expected = RebootPrefix();
    const int code[] = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08,
                        0xE0, 0x44, 0x01, 0xF0, 0x90, 0x40, 0x2E, 0x74, 0x02,
                        0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};
    // The 25 bytes go to 0xff50 through 0xff68, one command for each byte, in rising order.
    for (int i = 0; i < 25; ++i) expected.push_back(Cdb({0xc1, 0, 0xff, 0x50 + i, code[i]}));
    // The bytes written to 0x9003 and 0x9002, 50 and ff, together match the start address 0xff50
    // of the routine. This path ends with 0xD8 where the table path sends 0xC7.
    for (const auto& l : {Cdb({0xc1, 0, 0x90, 0x50, 0xa5}), Cdb({0xc1, 0, 0x90, 0x03, 0x50}),
                          Cdb({0xc1, 0, 0x90, 0x02, 0xff}), Cdb({0xc1, 0, 0x90, 0x01, 0xbc}),
                          Cdb({0xc1, 0, 0x90, 0x00, 0x3f}), Cdb({0xd8, 0x10, 0xa0})}) {
        expected.push_back(l);
    }
    EXPECT_THAT(WithoutProbes(Lines()), ElementsAreArray(expected));
    EXPECT_NE(rec_.hDevice, TN_INVALID_HANDLE_VALUE);
}

TEST_F(FdmTest, NoRebootBelowStateTwo) {
    for (int state : {0, 1}) {
        Make(0x16031109, {{"ublkState", state}});
        ReadDrive();
        host_->ClearTrace();
        const TN_HANDLE before = rec_.hDevice;
        EXPECT_EQ(Trennic_Reboot_IF_Needed(nullptr, &rec_), 0u);
        EXPECT_TRUE(Lines().empty());
        EXPECT_EQ(rec_.hDevice, before);
    }
    // The record still describes the last drive of the loop, at state 1. The state is raised by
    // hand to enter the reboot path, where this chip has no entry.
    rec_.bUBlkState = 2;
    rec_.dwChipVer = 0x28060300;
    EXPECT_EQ(Trennic_Reboot_IF_Needed(nullptr, &rec_), 67u);
}

TEST_F(FdmTest, RebootFailures) {
    // A drive that does not come back: 61 searches, then 94 and no handle.
    auto drive = Drive('E', 0x16031109);
    drive.recovery = {{"ublkState", 2}};
    drive.rebootAbsentMs = sim::kRebootNever;
    MakeWith(drive);
    ReadDrive();
    host_->ClearTrace();
    const uint64_t start = host_->ClockMs();
    EXPECT_EQ(Trennic_Reboot_IF_Needed(nullptr, &rec_), 94u);
    EXPECT_EQ(rec_.hDevice, TN_INVALID_HANDLE_VALUE);
    // On the host's clock this is 5 seconds first and then one second for each search, 66000 ms in
    // all.
    EXPECT_EQ(host_->ClockMs() - start, 5000u + 61u * 1000u);
    // A failed patch write or restart.
    for (const auto& [opcode, occurrence] : {std::pair{0xC1, 81}, std::pair{0xC7, 1}}) {
        Make(0x16030801, {{"ublkState", 2}});
        ReadDrive();
        AddFault(static_cast<uint8_t>(opcode), occurrence);
        engine::ResetLastErrorForTesting();
        EXPECT_EQ(Trennic_Reboot_IF_Needed(nullptr, &rec_), 94u) << opcode;
        EXPECT_EQ(engine::LastError(), opcode == 0xC7 ? 256u : 0u);
        EXPECT_NE(rec_.hDevice, TN_INVALID_HANDLE_VALUE) << "not closed before the restart";
    }
}

TEST_F(FdmTest, Validation) {
    struct Case {
        const char* name;
        int state;
        bool shorter;
        int opcode;
        uint32_t status;
    };
    // Capacity decides only at state 1: the same shortage gives 97 there and 0 at state 2.
    const Case cases[] = {
        {"state 1, same capacity", 1, false, -1, 0},
        {"state 0", 0, false, -1, 96},
        {"state 1, one sector short", 1, true, -1, 97},
        {"state 2 ignores capacity", 2, true, -1, 0},
        {"parameters", 1, false, 0xC0, 95},
        {"capacity", 1, false, 0x25, 86},
    };
    for (const auto& c : cases) {
        nlohmann::json recovery = {{"ublkState", c.state}};
        if (c.shorter) recovery["faults"] = {{"capacityShortAfterLlf", true}};
        AfterLlf(0x28060100, recovery);
        ASSERT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
        // Added after the FDM step, so that the refused command is one the validation sends.
        if (c.opcode >= 0) AddFault(static_cast<uint8_t>(c.opcode));
        EXPECT_EQ(Trennic_ValidationAfterLLF(rec_.hDevice, &rec_), c.status) << c.name;
    }
}

TEST_F(FdmTest, WriteUBlk) {
    Make(0x16031109);
    ReadDrive();
    host_->ClearTrace();
    uint8_t index = 0;
    EXPECT_EQ(Trennic_WriteUBlk(rec_.hDevice, &rec_.UBlk, rec_.dwChipVer, &index), 0u);
    EXPECT_EQ(index, 16);
    EXPECT_THAT(Lines(), ElementsAre(Cdb({0xd3, 0, 0, 0, 0, 16}), Cdb({0xd4, 0, 0, 0, 0, 16})));
    EXPECT_EQ(std::memcmp(host_->State()->ReservedSector(16).data(), rec_.UBlk.abSector, 512), 0);

    SetFault("ublkReadBackDiffers", true);
    // Set back to 0, so that the 16 below must come from this call and not from the one before.
    index = 0;
    EXPECT_EQ(Trennic_WriteUBlk(rec_.hDevice, &rec_.UBlk, rec_.dwChipVer, &index), 98u);
    EXPECT_EQ(index, 16) << "stored before the write";
    // Clears the read-back fault, which SetFault keeps in the recovery object. Faults from
    // AddFault are kept in a separate list.
    EditDrive([](sim::DriveSpec& s) { s.recovery = nlohmann::json::object(); });
    AddFault(0xD3);
    // The index follows the chip passed in, not the drive: 1 for this chip, although the drive is
    // a 0x16031109 with index 16.
    EXPECT_EQ(Trennic_WriteUBlk(rec_.hDevice, &rec_.UBlk, 0x28060100, &index), 69u);
    EXPECT_EQ(index, 1);
    AddFault(0xD4);
    // The 0xD3 fault was for one occurrence and is used up, so this call gets past the write and
    // fails at the 0xD4 read-back.
    EXPECT_EQ(Trennic_WriteUBlk(rec_.hDevice, &rec_.UBlk, rec_.dwChipVer, &index), 68u);
    host_->ClearTrace();
    EXPECT_EQ(Trennic_WriteUBlk(rec_.hDevice, &rec_.UBlk, 0x02010100, &index), 67u);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace trennic::testing
