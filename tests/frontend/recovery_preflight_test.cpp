// Before anything is written: a code bank with a needed file missing or
// broken stops the run before the erase and leaves the drive as it was; two
// runs on one drive at once are one run and one refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "frontend/next_step.h"
#include "frontend/texts.h"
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

// Checks that a recovery run turns down a drive or code bank it cannot use before it writes, and
// that a claimed drive turns a second run away. The refusal tests share one path: set up a virtual
// drive in a TempHost, take a Snapshot, clear the trace, run Recover, then check the outcome and
// the last list line. WritingCommands shows from the trace that no changing command was sent, and
// a second Snapshot that the bytes are the same. Snapshot and ClearTrace must come after the setup
// and before the run.
constexpr uint64_t kCapacity = 262144;

// What a run could have changed on the drive: registers, reserved sectors,
// the system area's first blocks and the start of the volume.
struct DriveSnapshot {
    std::vector<uint8_t> bytes;
    bool operator==(const DriveSnapshot&) const = default;
};

// A copy of the demo code bank beside the host, for a test to damage.
fs::path CopyOfDemoBank(const TempHost& host) {
    // The returned path is the parent of CodeBank, which is what codeBankRoot expects. The copy
    // has no overwrite option and throws on files that already exist, so call this once for each
    // host.
    const fs::path root = fs::path(host.Dir()).parent_path() / "bank";
    fs::create_directories(root);
    fs::copy(SourceDir() + "/data/CodeBank", root / "CodeBank", fs::copy_options::recursive);
    return root;
}

// Joins all parts into one byte string in a fixed order. The registers must stay first, because
// the stop test overwrites the first 65536 bytes before it compares.
DriveSnapshot Snapshot(const TempHost& host) {
    auto state = host.State();
    DriveSnapshot s;
    if (!state) return s;
    const auto& registers = state->Registers();
    s.bytes.assign(registers.begin(), registers.end());
    // The index is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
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

// The commands of the trace that change the drive: sector, register,
// system-area, reserved-sector and code writes, runs, resets and switches.
std::vector<std::string> WritingCommands(const TempHost& host) {
    static const std::set<uint8_t> kWriting = {0x2A, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6,
                                               0xC7, 0xD1, 0xD3, 0xDE, 0xDF};
    std::vector<std::string> found;
    for (const auto& line : host.Trace()) {
        // Commands with opcode 0xD8 differ by their second byte, and these three count as writes.
        // Another 0xD8 command is listed only if it sends data out.
        const bool vendorWrite =
            line.opcode() == 0xD8 &&
            (line.cdb[1] == 0x08 || line.cdb[1] == 0x0D || line.cdb[1] == 0x10);
        if (kWriting.count(line.opcode()) != 0 || vendorWrite ||
            line.direction == trennic::Direction::Out) {
            found.push_back(trennic::testing::CdbText(line));
        }
    }
    return found;
}

enum class Damage { Missing, CutInHalf, FlippedDigit, Shortened };

// Missing deletes the file and is done. The other kinds read it whole, change it in memory and
// write it back, so it must exist and not be empty. FlippedDigit also needs a HEX text of at least
// two records, as it counts from the first line end.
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
        // A 0 becomes 1 and any other digit becomes 0, so the text differs whatever it held.
        text[at] = text[at] == '0' ? '1' : '0';
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Damages one file at a time on a new host and bank, so nothing carries over to the next case. The
// status depends on the file and not on the kind of damage, and the last line must name the file.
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
        const fs::path root = CopyOfDemoBank(host);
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
        EXPECT_EQ(WritingCommands(host), std::vector<std::string>{});
        host.Reinstall();
        EXPECT_TRUE(Snapshot(host) == before) << "the drive changed";
    }
}

// Reads in binary so that CR LF line ends stay as they are. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole content or creates the file. The temporary stream closes at the end of the
// statement, so a ReadFile right after it sees all the bytes.
void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void Swap(const fs::path& a, const fs::path& b) {
    const std::string first = ReadFile(a);
    WriteFile(a, ReadFile(b));
    WriteFile(b, first);
}

// One data byte of the third record changed and its checksum made right again.
void ChangeByteKeepChecksum(const fs::path& file) {
    std::string text = ReadFile(file);
    size_t line = 0;
    for (int i = 0; i < 2; ++i) line = text.find('\n', line) + 1;
    // The record must end in CR LF, with its two checksum digits just before the CR.
    const size_t eol = text.find('\r', line);
    auto byteAt = [&](size_t at) { return std::stoi(text.substr(at, 2), nullptr, 16); };
    auto put = [&](size_t at, int value) {
        char digits[3];
        // The mask brings a negative value into one byte too: -9 becomes F7. Two digits and the
        // closing zero fill the buffer of three.
        std::snprintf(digits, sizeof digits, "%02X", value & 0xFF);
        text.replace(at, 2, digits);
    };
    // One colon, two count, four address and two type digits make 9, the place of the first data
    // byte. Flipping its lowest bit gives another value and keeps the length of the record.
    put(line + 9, byteAt(line + 9) ^ 0x01);
    int sum = 0;
    for (size_t at = line + 1; at < eol - 2; at += 2) sum += byteAt(at);
    // In Intel HEX all bytes of a record, checksum included, add up to 0 modulo 256. The sum above
    // leaves the old checksum out, so its negation is the new one.
    put(eol - 2, -sum);
    WriteFile(file, text);
}

// Files that read well and are not this drive's: each is refused before
// the erase, with its name, and the drive keeps all it held.
TEST(RecoveryPreflight, FileMadeForAnotherDriveStopsBeforeTheErase) {
    const fs::path other = fs::path(SourceDir()) / "data/CodeBank/7390/P390A02";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> edit;
        uint32_t status;
        const char* file;
    };
    const Case cases[] = {
        {"LL0100 and LL0200 swapped",
         [](const fs::path& d) { Swap(d / "LL0100.HEX", d / "LL0200.HEX"); }, TN_ERR_LLF_IMAGE,
         "LL0100.HEX"},
        {"LL0801 copied in",
         [&](const fs::path& d) { WriteFile(d / "LL0100.HEX", ReadFile(other / "LL0801.HEX")); },
         TN_ERR_LLF_IMAGE, "LL0100.HEX"},
        {"one LLF byte changed, checksum fixed",
         [](const fs::path& d) { ChangeByteKeepChecksum(d / "LL0100.HEX"); }, TN_ERR_LLF_IMAGE,
         "LL0100.HEX"},
        {"a start-address record added",
         [](const fs::path& d) {
             // The added record is valid by itself: type 05, four zero data bytes, and 04 + 05 =
             // 09, whose negation is F7. The file's own records follow unchanged.
             WriteFile(d / "ER0100.HEX", ":0400000500000000F7\r\n" + ReadFile(d / "ER0100.HEX"));
         },
         TN_ERR_ERASE_IMAGE, "ER0100.HEX"},
        {"an extended-address record added",
         [](const fs::path& d) {
             // Type 04 sets the upper 16 address bits, here to 1, which moves the data records
             // after it up by 0x10000. The checksum holds: 02 + 04 + 01 = 07 gives F9.
             WriteFile(d / "ER0100.HEX", ":020000040001F9\r\n" + ReadFile(d / "ER0100.HEX"));
         },
         TN_ERR_ERASE_IMAGE, "ER0100.HEX"},
        {"ER0801 copied in",
         [&](const fs::path& d) { WriteFile(d / "ER0100.HEX", ReadFile(other / "ER0801.HEX")); },
         TN_ERR_ERASE_IMAGE, "ER0100.HEX"},
        {"FH0100 and FH0200 swapped",
         [](const fs::path& d) { Swap(d / "FH0100.BIN", d / "FH0200.BIN"); }, TN_ERR_FDM_HEADER,
         "FH0100.BIN"},
        {"FDM header without its magic",
         [](const fs::path& d) {
             std::string h = ReadFile(d / "FH0100.BIN");
             // Zeroes the first four bytes in place; the length stays the same, so a size check
             // alone would not refuse the file.
             h.replace(0, 4, 4, '\0');
             WriteFile(d / "FH0100.BIN", h);
         },
         TN_ERR_FDM_HEADER, "FH0100.BIN"},
        {"FDM header of another version",
         [](const fs::path& d) {
             WriteFile(d / "FH0100.BIN", ReadFile(d / ".." / "P350A01" / "FH0100.BIN"));
         },
         TN_ERR_FDM_HEADER, "FH0100.BIN"},
        {"FA0100 and FA0200 swapped",
         [](const fs::path& d) { Swap(d / "FA0100.HEX", d / "FA0200.HEX"); }, TN_ERR_FDM_IMAGE,
         "FA0100.HEX"},
        {"image B in the slot of image A",
         [](const fs::path& d) { WriteFile(d / "FA0100.HEX", ReadFile(d / "FB0100.HEX")); },
         TN_ERR_FDM_IMAGE, "FA0100.HEX"},
        {"the catalogue names another variant's file",
         [](const fs::path& d) {
             std::string ini = ReadFile(d / ".." / "CBVer.ini");
             // The section header is part of the search text so that the edit hits this version's
             // entry and not a like one in another section. If it is not found, replace throws,
             // and the case cannot pass on an unchanged catalogue.
             const std::string from = "[P350A02]\r\nCB00=ERASE, ER0100.HEX";
             ini.replace(ini.find(from), from.size(), "[P350A02]\r\nCB00=ERASE, ER0200.HEX");
             WriteFile(d / ".." / "CBVer.ini", ini);
         },
         TN_ERR_ERASE_IMAGE, "ER0200.HEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHost host({Drive('E', 0x28060100, kCapacity)});
        const fs::path root = CopyOfDemoBank(host);
        c.edit(root / "CodeBank" / "7350" / "P350A02");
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
        EXPECT_EQ(WritingCommands(host), std::vector<std::string>{});
        host.Reinstall();
        EXPECT_TRUE(Snapshot(host) == before) << "the drive changed";
    }
}

// Calls the kit directly, with no drive: the files are looked up for the chip in info, then
// checked for both dwFdmAlt values. This shows that the check does not simply turn everything
// down. The path includes the family directory, unlike codeBankRoot.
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
        // Starts at a value other than the expected 0, so the check shows that the call filled it
        // in. The null list asks for the count alone.
        uint32_t journals = 9;
        ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &journals), 0u);
        EXPECT_EQ(journals, 0u);
        host.Reinstall();
        // The patch registers may have been cleared; nothing else is touched.
        auto now = Snapshot(host);
        // Puts the old first 65536 bytes over the new ones, which takes the registers out of the
        // comparison; the rest must match byte for byte.
        std::copy(before.bytes.begin(), before.bytes.begin() + 65536, now.bytes.begin());
        EXPECT_TRUE(now == before) << "the drive changed";
    }
}

// Tries four chips with two forms of protection, a read-only device and a LUN status byte, eight
// runs in all. Both forms must give the same step, status and line.
TEST(RecoveryPreflight, WriteProtectedDriveIsRefusedBeforeAnythingIsWritten) {
    enum class Protect { Switch, LunStatus };
    for (const uint32_t chip : {0x16030801u, 0x16031109u, 0x28060100u, 0x28060200u}) {
        for (const Protect how : {Protect::Switch, Protect::LunStatus}) {
            SCOPED_TRACE(::testing::Message() << std::hex << chip << " by "
                                              << (how == Protect::Switch ? "switch" : "status"));
            trennic::sim::DriveSpec drive = Drive('E', chip, kCapacity);
            if (how == Protect::Switch) {
                drive.device["readOnly"] = true;
            } else {
                drive.luns[0].statusByte = 0x80;
            }
            TempHost host({drive});
            const DriveSnapshot before = Snapshot(host);
            host.ClearTrace();

            RecordingReport report;
            const RecoveryOutcome out = Recover(report, DemoCodeBank());
            EXPECT_EQ(out.stoppedAt, RecoveryStep::WriteProtected);
            EXPECT_EQ(out.status, uint32_t{TN_ERR_DRIVE_READ_ONLY});
            ASSERT_FALSE(report.list.empty());
            EXPECT_EQ(report.list.back(),
                      mendal::Fill(mendal::texts::kWriteProtected, {"\\\\.\\E:"}));
            EXPECT_TRUE(out.journalPath.empty());
            EXPECT_EQ(WritingCommands(host), std::vector<std::string>{});
            host.Reinstall();
            EXPECT_TRUE(Snapshot(host) == before) << "the drive changed";
        }
    }
    // The same drive with its protection off is recovered.
    trennic::sim::DriveSpec drive = Drive('E', 0x16031109, kCapacity);
    TempHost host({drive});
    RecordingReport report;
    // Without this run the refusals above could also come from a drive setup that no run can
    // recover.
    EXPECT_TRUE(Recover(report, DemoCodeBank()).completed);
}

void HoldVolume(const TempHost& host, bool held) {
    host.EditSpec("drive-E",
                  [&](trennic::sim::DriveSpec& drive) { drive.luns[0].volumeHeld = held; });
}

// A held volume is refused like a mounted one: a fresh drive and one only its
// journal can finish keep all they hold, the journal among it, and recover
// once the volume is free.
TEST(RecoveryPreflight, HeldVolumeIsRefusedBeforeAnythingIsWritten) {
    for (const bool halfDone : {false, true}) {
        SCOPED_TRACE(halfDone ? "a drive stopped after its erase" : "a sound drive");
        TempHost host({Drive('E', 0x28060100, kCapacity)});
        std::string journal;
        if (halfDone) {
            std::atomic<int> stop{0};
            mendal::RecoveryOptions options = DemoCodeBank();
            options.stopRequested = &stop;
            RecordingReport report;
            report.onEvent = [&](const mendal::testing::Event& e) {
                // Sets the flag at the line that follows a good erase, so the run stops with the
                // drive erased and its journal kept.
                if (e.text == "Erase UFD Successfully!!") stop = 1;
            };
            journal = Recover(report, options).journalPath;
            ASSERT_FALSE(journal.empty());
        }
        const std::string journalBytes = journal.empty() ? "" : ReadFile(journal);
        HoldVolume(host, true);
        host.Reinstall();
        const DriveSnapshot before = Snapshot(host);
        host.ClearTrace();

        RecordingReport report;
        const RecoveryOutcome out = Recover(report, DemoCodeBank());
        EXPECT_FALSE(out.completed);
        // The lock is refused before the journal is taken up, so even the half-done drive does not
        // count as resumed.
        EXPECT_FALSE(out.resumed);
        EXPECT_EQ(out.stoppedAt, RecoveryStep::LockVolume);
        EXPECT_EQ(out.status, uint32_t{TN_ERR_LOCK_VOLUME});
        const std::string line = mendal::Fill(mendal::texts::kVolumeInUse, {"\\\\.\\E:"});
        EXPECT_EQ(out.failureLine, line);
        ASSERT_FALSE(report.list.empty());
        EXPECT_EQ(report.list.back(), line);
        EXPECT_EQ(report.progress, (std::vector<int>{4, 7}));
        EXPECT_EQ(mendal::NextStepLine(out), mendal::texts::kNextFreeDrive);
        // A trace with entries gives the next check its meaning: commands were sent, and none of
        // them writes.
        EXPECT_FALSE(host.Trace().empty()) << "the drive was looked at";
        EXPECT_EQ(WritingCommands(host), std::vector<std::string>{});
        uint32_t journals = 9;
        ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &journals), 0u);
        EXPECT_EQ(journals, halfDone ? 1u : 0u);
        EXPECT_EQ(journal.empty() ? "" : ReadFile(journal), journalBytes) << "the journal changed";
        host.Reinstall();
        EXPECT_TRUE(Snapshot(host) == before) << "the drive changed";

        HoldVolume(host, false);
        host.Reinstall();
        RecordingReport freed;
        const RecoveryOutcome again = Recover(freed, DemoCodeBank());
        EXPECT_TRUE(again.completed)
            << mendal::StepName(again.stoppedAt) << " status " << again.status;
        // Resumed just when a journal was waiting: the half-done drive goes on from it and the
        // sound one starts anew.
        EXPECT_EQ(again.resumed, halfDone);
        EXPECT_EQ(freed.list, kClosingLines);
        ExpectCleanVolume(host);
    }
}

// The test itself holds the claim in place of another run, so no second thread is needed. The run
// is refused as busy while the claim is held and completes once it is released.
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
    // The host has no drive F:, so this claim succeeds on the name alone.
    EXPECT_EQ(Trennic_ClaimDrive("\\\\.\\F:", &other), 0u);
    EXPECT_EQ(Trennic_ReleaseDrive(other), 0u);
    EXPECT_EQ(Trennic_ReleaseDrive(claim), 0u);

    RecordingReport report;
    EXPECT_TRUE(Recover(report, DemoCodeBank()).completed) << "released, the drive is free";
}

}  // namespace
