// A whole engine run, from discovery to the U-block, on each chip ID.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace trennic::testing {
namespace {

// Runs the engine's exported steps in their working order on a simulated drive, once for each
// chip, code bank date, U-block state and update flag that AllCases lists. One record passes from
// step to step, and each step relies on fields that earlier ones filled, so the calls can't be
// reordered. At the end the drive is read back into a second record and its simulated sectors are
// inspected directly.
struct RunCase {
    uint32_t chip;
    const char* date;
    int state;
    uint8_t update;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << std::hex << c.chip << std::dec << " " << c.date << " state " << c.state
        << (c.update ? " update" : " keep");
}

std::string Name(const ::testing::TestParamInfo<RunCase>& info) {
    char name[64];
    // Test names must be unique and free of punctuation, so the date shrinks to old or new.
    // Six-digit dates compare correctly as text: "080101" on chip 28060100 gives
    // chip28060100_old_state1_keep.
    std::snprintf(name, sizeof name, "chip%08X_%s_state%d_%s", info.param.chip,
                  std::string(info.param.date) < "080612" ? "old" : "new", info.param.state,
                  info.param.update ? "update" : "keep");
    return name;
}

class EngineRunTest : public EngineTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(EngineRunTest, RecoversTheDrive) {
    const RunCase& c = GetParam();
    const bool family2806 = (c.chip >> 16) == 0x2806;
    Make(c.chip, {{"codeBankDate", c.date}, {"ublkState", c.state}});
    const uint8_t data[512] = {0xAB};
    host_->State()->WriteLun(0, 7, 1, data);
    // Make has already opened a handle. It is closed here so that the run starts from discovery.
    platform::ActiveHost().CloseDevice(platform::FromApi(rec_.hDevice));

    // Steps 1-3: find, open, lock.
    ASSERT_EQ(Trennic_GetDrvName(&rec_), 0u);
    // The record is packed, and the unary plus makes a copy, since the macro can't bind a
    // reference to a packed field.
    EXPECT_EQ(+rec_.dwChipVer, c.chip);
    rec_.hDevice = Trennic_OpenUsbHandle(rec_.hDevice, rec_.szDrvName);
    ASSERT_NE(rec_.hDevice, TN_INVALID_HANDLE_VALUE);
    Trennic_LockVolume(rec_.hDevice);
    // Steps 4-7.
    ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &rec_.LLFParam, &rec_.dwChipVer), 0u);
    rec_.dwEnableFixups = 1;
    rec_.bUpdateCodeBank = c.update;
    ASSERT_EQ(Trennic_GetCodeBankVer(rec_.hDevice, &rec_), 0u);
    // An old date in the 2806 family has two outcomes: with the update, parameter byte 7 ends as
    // 0x40; without it, dwOldCodeBank becomes 1.
    const bool corrected = family2806 && c.update == 1 && std::string(c.date) < "080612";
    EXPECT_EQ(+rec_.dwOldCodeBank, family2806 && c.update == 0 && std::string(c.date) < "080612");
    ASSERT_EQ(Trennic_GetUBlkParam(rec_.hDevice, &rec_), 0u);
    ASSERT_EQ(Trennic_GetCodeBankFiles(&rec_, DemoCodeBank(c.chip).c_str()), 0u);
    // Steps 8-14.
    ASSERT_EQ(Trennic_LLF_Prepare(rec_.hDevice, +rec_.dwChipVer), 0u);
    ASSERT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 0u);
    ASSERT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u);
    ASSERT_EQ(Trennic_DoFDM(rec_.hDevice, &rec_), 0u);
    // Cleared so that the trace checked below holds the reboot's commands alone.
    host_->ClearTrace();
    const TN_HANDLE beforeReboot = rec_.hDevice;
    ASSERT_EQ(Trennic_Reboot_IF_Needed(rec_.hDevice, &rec_), 0u);
    EXPECT_EQ(rec_.hDevice != beforeReboot, c.state >= 2);
    EXPECT_EQ(Trace().empty(), c.state < 2);
    ASSERT_EQ(Trennic_ValidationAfterLLF(rec_.hDevice, &rec_), 0u);
    ASSERT_EQ(Trennic_WriteUBlk(rec_.hDevice, &rec_.UBlk, rec_.dwChipVer, &rec_.bUBlkIndex), 0u);
    EXPECT_EQ(engine::LastError(), 0u);

    // The drive now: the chosen version, the U-block written back, the data gone.
    _SDeviceInfo_4RecoveryAndUdate after{};
    // A fresh record, so the values compared come from the drive and not from the run's own
    // record.
    after.dwChipVer = c.chip;
    ASSERT_EQ(Trennic_GetLLFParam(rec_.hDevice, &after.LLFParam, &after.dwChipVer), 0u);
    ASSERT_EQ(Trennic_GetCodeBankVer(rec_.hDevice, &after), 0u);
    const char* expected =
        c.update ? (family2806 ? "P350A02" : "P390A02") : (family2806 ? "P350A01" : "P390A01");
    EXPECT_STREQ(after.szCodeBankVer, expected);
    EXPECT_STREQ(after.szCodeBankDate, c.date) << "the information area is carried";
    EXPECT_EQ(+after.LLFParam.dwCapacity, 2048000u);
    EXPECT_EQ(after.LLFParam.abParamSector[7], corrected ? 0x40 : 0x00);
    auto state = host_->State();
    EXPECT_EQ(std::memcmp(state->ReservedSector(rec_.bUBlkIndex).data(), rec_.UBlk.abSector, 512),
              0);
    // Byte 59 keeps the initial state on 16030801 only; elsewhere a drive that began in state 2
    // ends with 1.
    EXPECT_EQ(state->ReservedSector(rec_.bUBlkIndex)[59], c.chip == 0x16030801 ? c.state : 1);
    // Starts as 0xEE, so a read that stored nothing would not pass for erased data.
    uint8_t back[512] = {0xEE};
    state->ReadLun(0, 7, 1, back);
    EXPECT_EQ(back[0], 0);
}

// Four chips, two dates and two states give 16 update cases; the two keep cases make 18.
std::vector<RunCase> AllCases() {
    std::vector<RunCase> out;
    for (uint32_t chip : {0x16030801u, 0x16031109u, 0x28060100u, 0x28060200u}) {
        for (const char* date : {"080101", "090315"}) {
            for (int state : {1, 2}) out.push_back({chip, date, state, 1});
        }
    }
    out.push_back({0x28060100, "080101", 1, 0});
    out.push_back({0x16031109, "090315", 2, 0});
    return out;
}

INSTANTIATE_TEST_SUITE_P(AllChips, EngineRunTest, ::testing::ValuesIn(AllCases()), Name);

}  // namespace
}  // namespace trennic::testing
