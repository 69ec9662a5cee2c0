// TN_LowLevelFormat on the virtual drive: the command sequence per chip, what
// lands on the drive, and the failure codes the drive's faults bring on.
#include <cstring>

#include "older/state.h"
#include "platform/bytes.h"
#include "sim/internal.h"
#include "tests/older/older_fixture.h"

namespace trennic::testing {
namespace {

std::vector<std::string> PatchLines(uint32_t chip) {
    std::vector<std::string> out;
    for (int i = 0; i < 0x50; ++i) out.push_back(Cdb({0xC1, 0, 0x90, i, 0xFF}));
    struct Patch {
        uint32_t chip;
        int code5, code6, e9001, e9000;
    };
    const Patch patches[] = {{0x16031109, 0x84, 0xB2, 0x70, 0x84},
                             {0x16030801, 0x46, 0x62, 0x24, 0x46},
                             {0x28060100, 0x36, 0x3F, 0x38, 0x36},
                             {0x28060200, 0x3D, 0xA9, 0xA2, 0x3D}};
    const Patch* p = nullptr;
    for (const auto& each : patches) {
        if (each.chip == chip) p = &each;
    }
    if (p == nullptr) return out;
    out.push_back(Cdb({0xC1, 0, 0x90, 0x50, 0x5A}));
    const int code[7] = {0xC2, 0x11, 0xC2, 0x36, 0x02, p->code5, p->code6};
    for (int i = 0; i < 7; ++i) out.push_back(Cdb({0xC1, 0, 0xFC, i, code[i]}));
    if (chip == 0x28060200) {
        const int more[9] = {0xF0, 0xC2, 0x36, 0x75, 0x3E, 0x01, 0x02, 0x3F, 0x88};
        for (int i = 0; i < 9; ++i) out.push_back(Cdb({0xC1, 0, 0xFC, 7 + i, more[i]}));
        out.push_back(Cdb({0xC1, 0, 0x90, 0x50, 0xA5}));
        for (auto [reg, value] :
             {std::pair{0x07, 0x07}, {0x06, 0xFC}, {0x05, 0x87}, {0x04, 0x3F}}) {
            out.push_back(Cdb({0xC1, 0, 0x90, reg, value}));
        }
    } else {
        out.push_back(Cdb({0xC1, 0, 0x90, 0x50, 0xA5}));
    }
    for (auto [reg, value] :
         {std::pair{0x03, 0x00}, {0x02, 0xFC}, {0x01, p->e9001}, {0x00, p->e9000}}) {
        out.push_back(Cdb({0xC1, 0, 0x90, reg, value}));
    }
    if (chip == 0x28060200) out.push_back(Cdb({0xC1, 0, 0x40, 0x0B, 0x01}));
    return out;
}

class FormatTest : public OlderTest {
  protected:
    void SetUp() override {
        OlderTest::SetUp();
        CopyDemoData();
    }
    void Ready(uint32_t chip = 0x28060100, nlohmann::json older = nlohmann::json::object()) {
        Make(chip, older);
        ASSERT_EQ(Identify(), 0u);
        TN_SET_CodeBank(kDemoBank);
        host_->ClearTrace();
    }
    std::vector<std::string> LinesWithoutPolls() const {
        std::vector<std::string> out;
        for (const auto& l : Trace()) {
            if (l.opcode() != 0x25) out.push_back(CdbText(l));
        }
        return out;
    }
};

TEST_F(FormatTest, RefusedWithoutDeviceInformation) {
    Make();
    engine::SetLastError(0x77);
    EXPECT_EQ(TN_LowLevelFormat(handle_), unsigned{TN_ERR_OLD_NO_INFO});
    EXPECT_EQ(engine::LastError(), unsigned{TN_ERR_OLD_NO_INFO});
    EXPECT_TRUE(Trace().empty());
    // A failed TN_GET_Info leaves it refused too.
    EXPECT_EQ(Identify("VN99-NONE"), unsigned{TN_ERR_OLD_NO_PART_ROW});
    host_->ClearTrace();
    EXPECT_EQ(TN_LowLevelFormat(handle_), unsigned{TN_ERR_OLD_NO_INFO});
    EXPECT_TRUE(Trace().empty());
}

TEST_F(FormatTest, CommandSequencePerChip) {
    for (uint32_t chip : {0x28060100u, 0x28060200u, 0x16030801u, 0x16031109u}) {
        SCOPED_TRACE(std::to_string(chip));
        older::ResetOlderForTesting();
        Ready(chip);
        ASSERT_EQ(TN_LowLevelFormat(handle_), 0u);

        std::vector<std::string> want = PatchLines(chip);
        const std::string modeOn = Cdb({0xDF, 0, 0, 0, 0, 1, 0, 0, 1});
        const std::string modeOff = Cdb({0xDF, 0, 0, 0, 0, 0, 0, 0, 1});
        const std::string params = Cdb({0xC2, 0, 0x00, 0x01, 0x00, 0x00});
        want.insert(want.end(), {modeOn, Cdb({0xDE})});
        if (chip == 0x16031109) want.push_back(Cdb({0xC1, 0, 0x40, 0x2E, 0x01}));
        want.insert(want.end(), {modeOff, params, Cdb({0xC6})});
        for (int pass = 0; pass < 3; ++pass) {
            want.insert(want.end(), {modeOn, Cdb({0xDE}), modeOff, params, Cdb({0xD0})});
        }
        // FDM: 2^(3 + 0 + 3) x 1 x 1 x 1 x block 4 = sector 256, 104 sectors.
        want.insert(want.end(),
                    {modeOn, Cdb({0xC4, 0, 0, 0, 0, 0, 0, 0, 1}), Cdb({0xD1, 0, 0, 0, 0x01, 0x00}),
                     Cdb({0xC3, 0, 0, 0, 0x01, 0x00, 0x07, 0, 104}), Cdb({0xC7}),
                     Cdb({0xD3, 0, 0, 0, 0, 1})});
        EXPECT_EQ(LinesWithoutPolls(), want);
        for (const auto& l : Trace()) {
            if (l.opcode() == 0xDE) {
                EXPECT_EQ(l.length, 7168u);
            }
        }
        EXPECT_GT(Count(0x25), 4u * 4);  // busy polls and three more after each run

        // The drive formatted: device information reads the new FDM's number.
        sDeviceInfo2 info{};
        ASSERT_EQ(TN_GET_Info(handle_, &info), 0u);
        EXPECT_EQ(info.abFdmNumber[1], 0x01);
        EXPECT_EQ(info.abFdmNumber[2], 0x02);
    }
}

TEST_F(FormatTest, FdmImageAndSettingsSectorOnTheDrive) {
    Ready(0x28060100);
    TN_SET_SerialNumber("SN-0042");
    gSetOlderDefaultVid(0x1234);
    ASSERT_EQ(TN_LowLevelFormat(handle_), 0u);

    const auto fdm = SystemSectors(256, 104);
    EXPECT_EQ(std::memcmp(&fdm[368], "SDK\0", 4), 0);
    EXPECT_EQ(std::memcmp(&fdm[416], "VN08G1A-DEMO\0", 13), 0);
    EXPECT_EQ(std::memcmp(&fdm[448], "SDK\0", 4), 0);
    const uint32_t stamp = GetLe32(&fdm[400]);
    EXPECT_GE(stamp, sim::kClockEpochSeconds);
    EXPECT_LT(stamp, sim::kClockEpochSeconds + 3600);
    EXPECT_EQ(std::memcmp(&fdm[2048], "VOLD\x03", 5), 0);  // the FDM code behind the header
    auto state = host_->State();
    // The header written at sector 256 is the FDM block's (block 4, unit 32);
    // data block 32, whose unit would be 256, stays writable.
    const auto header = state->PageHeader(4 * 8);
    EXPECT_EQ(header[0], 0x03);
    EXPECT_EQ(header[1], 0xFA);
    EXPECT_EQ(state->PageHeader(256)[0], 0xFF);
    EXPECT_EQ(TN_WRITE_PBA(handle_, nullptr, 4, 0, 0, 1, 6), unsigned{TN_ERR_OLD_SYSTEM_BLOCK});
    EXPECT_EQ(TN_WRITE_PBA(handle_, nullptr, 32, 0, 0, 1, 6), 0u);

    const auto& u = state->ReservedSector(1);
    const uint8_t front[] = {0x05, 0xFA, 0x34, 0x12, 0x50, 0x73, 'T', 'R', 'N', 0,   0,   0,   0,
                             0,    '1',  '0',  '0',  '0',  'S',  'N', '-', '0', '0', '4', '2', 0};
    EXPECT_EQ(std::memcmp(u.data(), front, sizeof front), 0);
    EXPECT_EQ(std::memcmp(&u[43], "USB", 3), 0);
    EXPECT_EQ(u[59], 0x01);
    EXPECT_EQ(GetBe32(&u[65]), 65536u);
    EXPECT_EQ(GetBe32(&u[99]), 65536u);
    EXPECT_EQ(u[103], 0xFF);
    EXPECT_EQ(u[120], 0x09);
    EXPECT_EQ(u[122], 0x32);
}

TEST_F(FormatTest, DefaultSettingsSectorVariants) {
    Ready(0x28060100);
    ASSERT_EQ(TN_LowLevelFormat(handle_), 0u);
    const auto serial = host_->State()->ReservedSector(1);
    EXPECT_EQ(std::memcmp(&serial[18], "12345\0", 6), 0);
    EXPECT_EQ(serial[2], 0x4D);  // TN_OLD_DEFAULT_VID, low byte first
    EXPECT_EQ(serial[3], 0x5E);

    older::ResetOlderForTesting();
    Ready(0x16031109);
    ASSERT_EQ(TN_LowLevelFormat(handle_), 0u);
    const auto zero = host_->State()->ReservedSector(1);
    EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(FormatTest, FailureCodesFromTheDrive) {
    struct Case {
        const char* name;
        int opcode;
        uint32_t occurrence;
        nlohmann::json older;  // older faults (null: none)
        uint32_t status;
    };
    const Case cases[] = {
        {"download mode on", 0xDF, 1, nullptr, TN_ERR_OLD_DOWNLOAD_MODE},
        {"download mode off", 0xDF, 2, nullptr, TN_ERR_OLD_DOWNLOAD_MODE},
        {"download mode before the FDM", 0xDF, 9, nullptr, TN_ERR_OLD_DOWNLOAD_MODE},
        {"erase download", 0xDE, 1, nullptr, TN_ERR_OLD_DOWNLOAD},
        {"pass 2 download", 0xDE, 3, nullptr, TN_ERR_OLD_DOWNLOAD},
        {"erase parameters", 0xC2, 1, nullptr, TN_ERR_OLD_FORMAT_PARAMS},
        {"start erase", 0xC6, 1, nullptr, TN_ERR_OLD_START_ERASE},
        {"pass 1 result not read", 0xD0, 1, nullptr, TN_ERR_OLD_LLF_PASS1},
        {"pass 3 result not read", 0xD0, 3, nullptr, TN_ERR_OLD_LLF_PASS3},
        {"pass 2 fails", -1, 0, {{"failLlfPass", 2}}, TN_ERR_OLD_LLF_PASS2},
        {"pass 3 fails", -1, 0, {{"failLlfPass", 3}}, TN_ERR_OLD_LLF_PASS3},
        {"sector 0", 0xC4, 1, nullptr, TN_ERR_OLD_SECTOR0_READ},
        {"FDM block header", 0xD1, 1, nullptr, TN_ERR_OLD_FDM_WRITE},
        {"FDM sectors", 0xC3, 1, nullptr, TN_ERR_OLD_FDM_WRITE},
        {"restart", 0xC7, 1, nullptr, TN_ERR_OLD_RESET},
        {"settings sector", 0xD3, 1, nullptr, TN_ERR_OLD_SETTINGS_WRITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        older::ResetOlderForTesting();
        Ready();
        if (c.opcode >= 0) AddFault(static_cast<uint8_t>(c.opcode), c.occurrence);
        if (!c.older.is_null()) {
            for (const auto& [k, v] : c.older.items()) SetOlderFault(k.c_str(), v);
        }
        EXPECT_EQ(TN_LowLevelFormat(handle_), c.status);
        EXPECT_EQ(engine::LastError(), c.status);
    }
}

TEST_F(FormatTest, MissingImages) {
    struct Case {
        const char* file;
        uint32_t status;
    };
    const Case cases[] = {{"2806E_ERASE.HEX", TN_ERR_OLD_ERASE_IMAGE},
                          {"2806E_LLF.HEX", TN_ERR_OLD_LLF_IMAGE},
                          {"2806E_CODESWAP.BIN", TN_ERR_OLD_FDM_HEADER},
                          {"2806E_FDM_NOP.HEX", TN_ERR_OLD_FDM_CODE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        older::ResetOlderForTesting();
        Ready();
        const fs::path file = work_ / "CodeBank" / kDemoBank / c.file;
        const fs::path aside = work_ / c.file;
        fs::rename(file, aside);
        EXPECT_EQ(TN_LowLevelFormat(handle_), c.status);
        EXPECT_EQ(engine::LastError(), c.status);
        if (c.status == TN_ERR_OLD_ERASE_IMAGE) {
            // The patch, one mode command, and no more.
            const auto lines = Lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(Count(0xC1), PatchLines(0x28060100).size());
            EXPECT_EQ(lines.back(), Cdb({0xDF, 0, 0, 0, 0, 1, 0, 0, 1}));
        }
        fs::rename(aside, file);
    }
    // A code bank that is not selected has no images at all.
    older::ResetOlderForTesting();
    Ready();
    TN_SET_CodeBank("NoSuchBank");
    EXPECT_EQ(TN_LowLevelFormat(handle_), unsigned{TN_ERR_OLD_ERASE_IMAGE});
}

TEST_F(FormatTest, DriveThatStaysBusyEndsInBoundedTime) {
    for (const char* run : {"erase", "llf"}) {
        SCOPED_TRACE(run);
        older::ResetOlderForTesting();
        Ready(0x28060100, {{"faults", {{"busyForever", run}}}});
        const uint64_t before = host_->ClockMs();
        EXPECT_EQ(TN_LowLevelFormat(handle_), unsigned{TN_ERR_OLD_BUSY_TIMEOUT});
        EXPECT_EQ(engine::LastError(), unsigned{TN_ERR_OLD_BUSY_TIMEOUT});
        const uint64_t waited = host_->ClockMs() - before;
        // 3010 busy answers 200 ms apart, as long as the recovery engine waits.
        EXPECT_GE(waited, uint64_t{TN_OLD_BUSY_POLLS_ALLOWED - 1} * 200);
        EXPECT_LT(waited, uint64_t{TN_OLD_BUSY_POLLS_ALLOWED} * 200 + 4 * 8000);
    }
}

}  // namespace
}  // namespace trennic::testing
