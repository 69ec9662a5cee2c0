// Before anything is written: a code bank with a needed file missing or
// broken stops the run before the erase and leaves the drive as it was; two
// runs on one drive at once are one run and one refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/frontend/recovery_support.h"
#include "trennic.h"

namespace {

namespace fs = std::filesystem;
using mendal::RecoveryOutcome;
using mendal::RecoveryStep;
using mendal::testing::DemoCodeBank;
using mendal::testing::ExpectCleanVolume;
using mendal::testing::kClosingLines;
using mendal::testing::RecordingReport;
using mendal::testing::Recover;
using mendal::testing::SourceDir;
using trennic::testing::Drive;
using trennic::testing::TempHost;

constexpr uint64_t kCapacity = 262144;

// What a run could have changed on the drive: registers, reserved sectors,
// the system area's first blocks and the start of the volume.
struct DriveSnapshot {
    std::vector<uint8_t> bytes;
    bool operator==(const DriveSnapshot&) const = default;
};

DriveSnapshot Snapshot(const TempHost& host) {
    auto state = host.State();
    DriveSnapshot s;
    if (!state) return s;
    const auto& registers = state->Registers();
    s.bytes.assign(registers.begin(), registers.end());
    for (int i = 0; i < 256; ++i) {
        const auto& sector = state->ReservedSector(static_cast<uint8_t>(i));
        s.bytes.insert(s.bytes.end(), sector.begin(), sector.end());
    }
    std::vector<uint8_t> area(4096 * 512);
    state->ReadSystemSectors(0, 4096, area.data());
    s.bytes.insert(s.bytes.end(), area.begin(), area.end());
    std::vector<uint8_t> volume(256 * 512);
    state->ReadLun(0, 0, 256, volume.data());
    s.bytes.insert(s.bytes.end(), volume.begin(), volume.end());
    return s;
}

enum class Damage { Missing, CutInHalf, FlippedDigit, Shortened };

void Apply(const fs::path& file, Damage damage) {
    if (damage == Damage::Missing) {
        fs::remove(file);
        return;
    }
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (damage == Damage::CutInHalf || damage == Damage::Shortened) {
        text.resize(damage == Damage::CutInHalf ? text.size() / 2 : text.size() - 1);
    } else {
        // One data digit of the second record changes: its checksum no longer holds.
        const size_t at = text.find('\n') + 12;
        text[at] = text[at] == '0' ? '1' : '0';
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(RecoveryPreflight, BrokenCodeBankFileStopsBeforeTheEraseWithTheDriveUnchanged) {
    struct Case {
        const char* file;
        Damage damage;
        uint32_t status;
    };
    const Case cases[] = {
        {"ER0100.HEX", Damage::Missing, TN_ERR_ERASE_IMAGE},
        {"ER0100.HEX", Damage::CutInHalf, TN_ERR_ERASE_IMAGE},
        {"ER0100.HEX", Damage::FlippedDigit, TN_ERR_ERASE_IMAGE},
        {"LL0100.HEX", Damage::Missing, TN_ERR_LLF_IMAGE},
        {"LL0100.HEX", Damage::CutInHalf, TN_ERR_LLF_IMAGE},
        {"LL0100.HEX", Damage::FlippedDigit, TN_ERR_LLF_IMAGE},
        {"FA0100.HEX", Damage::Missing, TN_ERR_FDM_IMAGE},
        {"FA0100.HEX", Damage::CutInHalf, TN_ERR_FDM_IMAGE},
        {"FA0100.HEX", Damage::FlippedDigit, TN_ERR_FDM_IMAGE},
        {"FH0100.BIN", Damage::Missing, TN_ERR_FDM_HEADER},
        {"FH0100.BIN", Damage::Shortened, TN_ERR_FDM_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.file << " damage " << static_cast<int>(c.damage));
        TempHost host({Drive('E', 0x28060100, kCapacity)});
        const fs::path root = fs::path(host.Dir()).parent_path() / "bank";
        fs::create_directories(root);
        fs::copy(SourceDir() + "/data/CodeBank", root / "CodeBank", fs::copy_options::recursive);
        Apply(root / "CodeBank" / "7350" / "P350A02" / c.file, c.damage);
        const DriveSnapshot before = Snapshot(host);
        host.ClearTrace();

        RecordingReport report;
        mendal::RecoveryOptions options;
        options.codeBankRoot = root.string();
        const RecoveryOutcome out = Recover(report, options);

        EXPECT_EQ(out.stoppedAt, RecoveryStep::Preflight);
        EXPECT_EQ(out.status, c.status);
        ASSERT_FALSE(report.list.empty());
        EXPECT_NE(report.list.back().find(c.file), std::string::npos) << report.list.back();
        EXPECT_TRUE(out.journalPath.empty()) << "no journal for a run that wrote nothing";
        for (const auto& line : host.Trace()) {
            EXPECT_TRUE(line.direction != trennic::Direction::Out && line.opcode() != 0x2A)
                << "a command that writes: " << trennic::testing::CdbText(line);
        }
        host.Reinstall();
        EXPECT_TRUE(Snapshot(host) == before) << "the drive changed";
    }
}

TEST(RecoveryPreflight, SoundCodeBankPassesTheCheck) {
    _SDeviceInfo_4RecoveryAndUdate info{};
    info.dwChipVer = 0x16031109;
    info.bUpdateCodeBank = 1;
    const std::string bank = SourceDir() + "/data/CodeBank/7390";
    ASSERT_EQ(Trennic_GetCodeBankFiles(&info, bank.c_str()), 0u);
    char problem[300] = {};
    for (const uint32_t alt : {0u, 1u}) {
        info.LLFParam.dwFdmAlt = alt;
        EXPECT_EQ(Trennic_CheckCodeBankFiles(&info, problem, sizeof problem), 0u) << problem;
    }
}

TEST(RecoveryPreflight, StopAskedBeforeTheEraseLeavesTheDriveAndNoJournal) {
    // Asked while reading the drive, and asked just before the erase.
    for (const char* when : {"Get LLF Parameter!!...", "Start Erase UFD!!..."}) {
        SCOPED_TRACE(when);
        TempHost host({Drive('E', 0x28060100, kCapacity)});
        const DriveSnapshot before = Snapshot(host);
        std::atomic<int> stop{0};
        mendal::RecoveryOptions options = DemoCodeBank();
        options.stopRequested = &stop;
        RecordingReport report;
        report.onEvent = [&](const mendal::testing::Event& e) {
            if (e.text == when) stop = 1;
        };
        const RecoveryOutcome out = Recover(report, options);
        EXPECT_TRUE(out.interrupted);
        EXPECT_EQ(out.stoppedAt, RecoveryStep::Interrupted);
        EXPECT_TRUE(out.journalPath.empty());
        uint32_t journals = 9;
        ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &journals), 0u);
        EXPECT_EQ(journals, 0u);
        host.Reinstall();
        // The patch registers may have been cleared; nothing else is touched.
        auto now = Snapshot(host);
        std::copy(before.bytes.begin(), before.bytes.begin() + 65536, now.bytes.begin());
        EXPECT_TRUE(now == before) << "the drive changed";
    }
}

TEST(RecoveryExclusive, SecondRunOnAClaimedDriveIsRefused) {
    TempHost host({Drive('E', 0x28060100, kCapacity)});
    TN_HANDLE claim = TN_INVALID_HANDLE_VALUE;
    ASSERT_EQ(Trennic_ClaimDrive("\\\\.\\E:", &claim), 0u);
    {
        RecordingReport report;
        const RecoveryOutcome out = Recover(report, DemoCodeBank());
        EXPECT_EQ(out.stoppedAt, RecoveryStep::ClaimDrive);
        EXPECT_EQ(out.status, uint32_t{TN_ERR_DRIVE_BUSY});
        ASSERT_FALSE(report.list.empty());
        EXPECT_NE(report.list.back().find("in use by another recovery or format"),
                  std::string::npos);
    }
    // Another drive is not held by it.
    TN_HANDLE other = TN_INVALID_HANDLE_VALUE;
    EXPECT_EQ(Trennic_ClaimDrive("\\\\.\\F:", &other), 0u);
    EXPECT_EQ(Trennic_ReleaseDrive(other), 0u);
    EXPECT_EQ(Trennic_ReleaseDrive(claim), 0u);

    RecordingReport report;
    EXPECT_TRUE(Recover(report, DemoCodeBank()).completed) << "released, the drive is free";
}

}  // namespace
