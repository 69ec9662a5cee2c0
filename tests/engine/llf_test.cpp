// The patch, the erase and the LLF passes, checked against the trace.
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine_fixture.h"

namespace trennic::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the patch, erase and LLF calls on a simulated drive and compares three things: the commands
// it recorded, the status returned and the drive's state afterwards. Most tests make a drive for a
// chip, bring the shared record rec_ up to the step under test, clear the trace so that
// preparation does not show in it, then make the call. Expected sequences come from PatchClear and
// PassShape, while WithoutPolls folds the waiting so that timing does not disturb the comparison.
// The image tests swap the usual code bank for one written by hand, read into the same record.
class LlfTest : public EngineTest {};

// Gives the 80 register writes that fill 0x9000 to 0x904F with 0xFF, one command per address. The
// high address byte can stay fixed at 0x90 because the range does not cross a 256-byte boundary.
std::vector<std::string> PatchClear() {
    std::vector<std::string> out;
    for (int a = 0x9000; a < 0x9050; ++a) out.push_back(Cdb({0xc1, 0, 0x90, a & 0xFF, 0xff}));
    return out;
}

TEST_F(LlfTest, PrepareWritesThePatchOfEachChip) {
    // In the rows below the first five code bytes are the same, and r9000 repeats code[5]: 0x84
    // for the first chip, 0x46 for the second. A new row that breaks this pattern deserves a
    // second look.
    struct Case {
        uint32_t chip;
        std::array<int, 7> code;
        int r9001, r9000;
    };
    const Case cases[] = {
        {0x16031109, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x84, 0xB2}, 0x70, 0x84},
        {0x16030801, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x46, 0x62}, 0x24, 0x46},
        {0x28060100, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x38, 0xA5}, 0x9E, 0x38},
        {0x28060200, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9}, 0xA2, 0x3D},
    };
    for (const auto& c : cases) {
        Make(c.chip);
        ASSERT_EQ(Trennic_LLF_Prepare(rec_.hDevice, c.chip), 0u);
        auto expected = PatchClear();
        // Order matters here, as ElementsAreArray compares position by position. The 0x5A written
        // to 0x9050 must come before the seven code bytes at 0xFC00 to 0xFC06, and the 0xA5 after
        // them. With the four writes that follow, from 0x9003 down to 0x9000, a run has 80 + 1 + 7
        // + 1 + 4 = 93 commands.
        expected.push_back(Cdb({0xc1, 0, 0x90, 0x50, 0x5a}));
        for (int i = 0; i < 7; ++i) expected.push_back(Cdb({0xc1, 0, 0xfc, i, c.code[i]}));
        expected.push_back(Cdb({0xc1, 0, 0x90, 0x50, 0xa5}));
        expected.push_back(Cdb({0xc1, 0, 0x90, 0x03, 0x00}));
        expected.push_back(Cdb({0xc1, 0, 0x90, 0x02, 0xfc}));
        expected.push_back(Cdb({0xc1, 0, 0x90, 0x01, c.r9001}));
        expected.push_back(Cdb({0xc1, 0, 0x90, 0x00, c.r9000}));
        EXPECT_THAT(Lines(), ElementsAreArray(expected)) << std::hex << c.chip;
        // The code landed: the area was open while it was written.
        auto state = host_->State();
        // 0xFC06 is the address of the last code byte (0xFC00 + 6), so this also shows that the
        // area had not closed too early.
        EXPECT_EQ(state->Registers()[0xFC06], c.code[6]);
    }
}

TEST_F(LlfTest, PrepareOnAnotherChipOnlyClears) {
    Make(0x28060100);
    // The chip argument picks the patch, not the drive behind the handle: the drive is still
    // 0x28060100. A chip with no patch is no error, and the clear alone returns 0.
    EXPECT_EQ(Trennic_LLF_Prepare(rec_.hDevice, 0x28060300), 0u);
    EXPECT_THAT(Lines(), ElementsAreArray(PatchClear()));
}

TEST_F(LlfTest, PrepareStopsAtAFailedWrite) {
    // The edges of the 93-command sequence: the first and the last clear write, the write of 0x5A
    // that follows them, and the final write to 0x9000. The refused command is in the trace too,
    // so the trace length equals the number of the failed write.
    for (uint32_t occurrence : {1u, 80u, 81u, 93u}) {
        Make(0x28060100);
        AddFault(0xC1, occurrence);
        EXPECT_EQ(Trennic_LLF_Prepare(rec_.hDevice, 0x28060100), 81u) << occurrence;
        EXPECT_EQ(Lines().size(), occurrence);
    }
}

// Replaces a run of consecutive capacity commands (opcode 0x25) by one "polls" entry and counts
// them in *polls, which must not be null. The count is a total over all runs, while runs parted by
// another command keep an entry of their own.
std::vector<std::string> WithoutPolls(const std::vector<std::string>& lines, int* polls) {
    std::vector<std::string> out;
    *polls = 0;
    for (const auto& l : lines) {
        // rfind with position 0 can match at the start of the line alone, so this is a prefix
        // test.
        if (l.rfind("25 ", 0) == 0) {
            if (out.empty() || out.back() != "polls") out.push_back("polls");
            ++*polls;
        } else {
            out.push_back(l);
        }
    }
    return out;
}

TEST_F(LlfTest, EraseRunsTheDownloadedCode) {
    for (uint32_t chip : {0x28060200u, 0x16030801u}) {
        // 7000 ms lies between the third poll at 6 s and the fourth at 8 s, so the poll count does
        // not depend on a tie between the two clocks.
        Make(chip, {{"eraseMs", 7000}});
        ReadDrive();
        ChooseFiles();
        // Something to wipe: user data.
        const uint8_t data[512] = {1, 2, 3};
        // The sector goes straight into the drive's state, not through a command. It must hold
        // something other than zero, or the check after the erase would pass without an erase.
        host_->State()->WriteLun(0, 100, 1, data);
        host_->ClearTrace();
        ASSERT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 0u);
        int polls = 0;
        EXPECT_THAT(WithoutPolls(Lines(), &polls),
                    ElementsAre(Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1}), Cdb({0xde}),
                                Cdb({0xdf, 0, 0, 0, 0, 0, 0, 0, 1}), Cdb({0xc2, 0, 0, 2}),
                                Cdb({0xc6}), "polls", Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1})));
        EXPECT_EQ(polls, 4) << "busy at 2, 4 and 6 s; done at 8 s";
        // Index 1 is the download, because the mode command comes first. The length depends on the
        // chip family: 7168 is 14 sectors of 512 bytes, 8192 is 16.
        EXPECT_EQ(Trace()[1].length, (chip >> 16) == 0x2806 ? 7168u : 8192u);
        uint8_t back[512] = {};
        host_->State()->ReadLun(0, 100, 1, back);
        EXPECT_EQ(back[0], 0) << "user data gone";
        // Erased user data reads as 0 through ReadLun, but a reserved block is looked at raw and
        // shows the erased value 0xFF.
        EXPECT_EQ(host_->State()->ReservedSector(rec_.bUBlkIndex)[0], 0xFF) << "U-block gone";
    }
}

TEST_F(LlfTest, FormatParamCommandCarriesBytes509And511) {
    // The two settings must turn up in bytes 2 and 3 of the 0xC2 command, here 0x12 and 4. The
    // erase inside UpToLlf is what sends it.
    Make(0x28060100, {{"paramByte509", 0x12}, {"chips", 4}});
    UpToLlf();
    bool seen = false;
    for (const auto& l : Lines()) {
        if (l.rfind("c2", 0) == 0) {
            EXPECT_EQ(l, Cdb({0xc2, 0, 0x12, 0x04}));
            seen = true;
        }
    }
    // Without this flag the loop would also pass on a trace that holds no 0xC2 command.
    EXPECT_TRUE(seen);
    Make(0x28060100);
    UpToLlf();
    for (const auto& l : Lines()) {
        if (l.rfind("c2", 0) == 0) {
            // With no settings given the bytes are 0 and 2. The line is spelled out as text, which
            // also pins the ten-byte form of the trace lines.
            EXPECT_EQ(l, "c2 00 00 02 00 00 00 00 00 00");
        }
    }
}

TEST_F(LlfTest, BusyForeverEndsAfter301AnswersWithTheClosingModeCommand) {
    Make(0x28060100, {{"faults", {{"busyForever", "erase"}}}});
    ReadDrive();
    ChooseFiles();
    host_->ClearTrace();
    const uint64_t start = host_->ClockMs();
    // Giving up on a busy drive is status 87. 301 polls with 2000 ms before each make 602000 ms on
    // the host's clock.
    EXPECT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 87u);
    int polls = 0;
    auto lines = WithoutPolls(Lines(), &polls);
    EXPECT_EQ(polls, 301);
    // The erase still sends its closing mode command after the timeout. DoLLF differs: there a
    // timeout returns straight from the last poll.
    EXPECT_EQ(lines.back(), Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(lines[lines.size() - 2], "polls");
    EXPECT_EQ(host_->ClockMs() - start, 301u * 2000u) << "one 2 s wait before each poll";
}

TEST_F(LlfTest, EraseFailures) {
    struct Case {
        const char* name;
        int opcode;
        uint32_t occurrence;
        uint32_t status;
        // 0 leaves the count unchecked, as for the closing mode command, whose position depends on
        // how many polls came before it.
        size_t commands;  // sent, the failed one included
    };
    // The occurrence counts commands of the same opcode, so 0xDF number 1, 2 and 3 are mode on,
    // mode off and the closing command. The capacity row fails the second poll: five commands, one
    // poll that finds the drive busy and the failed one make 7.
    const Case cases[] = {
        {"mode on", 0xDF, 1, 82, 1},      {"download", 0xDE, 1, 85, 2},
        {"mode off", 0xDF, 2, 83, 3},     {"format params", 0xC2, 1, 1280, 4},
        {"start", 0xC6, 1, 1286, 5},      {"capacity", 0x25, 2, 86, 7},
        {"closing mode", 0xDF, 3, 82, 0},
    };
    for (const auto& c : cases) {
        Make(0x16031109);
        ReadDrive();
        ChooseFiles();
        // The fault is set after the drive was read and the files chosen, so their commands cannot
        // trip it.
        AddFault(static_cast<uint8_t>(c.opcode), c.occurrence);
        host_->ClearTrace();
        EXPECT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), c.status) << c.name;
        if (c.commands) {
            EXPECT_EQ(Lines().size(), c.commands) << c.name;
        }
        // The failed command is the last one sent. After a refused command, unlike after a
        // timeout, the erase does not add the closing mode command.
        EXPECT_FALSE(Trace().back().ok) << c.name;
    }
}

TEST_F(LlfTest, UnsupportedChipSendsTheModeCommandOnly) {
    Make(0x28060100);
    // Changes the chip in the record alone, since that is the value both calls go by. The erase
    // sends its mode command before it finds no support for the chip, whereas the LLF refuses
    // before sending anything.
    rec_.dwChipVer = 0x28060300;
    EXPECT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 67u);
    EXPECT_THAT(Lines(), ElementsAre(Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1})));
    host_->ClearTrace();
    EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 67u);
    EXPECT_TRUE(Lines().empty());
}

// A version folder with hand-made images, for the bad-input cases.
class BadImageTest : public LlfTest {
  protected:
    // Slot 0 of the record (CB00) gets the erase image and slot 1 (CB01) the LLF image. The folder
    // is the same on every call, and opening the files again replaces the text of the case before.
    void WriteBank(const std::string& eraseText, const std::string& llfText) {
        dir_ = host_->Dir() + "/../bank";
        std::filesystem::create_directories(dir_ + "/V1");
        std::ofstream(dir_ + "/CBVer.ini")
            << "[MAIN]\nVER00=V1\n[V1]\nCB00=E, E.HEX\nCB01=L, L.HEX\n";
        // The unnamed streams close at the end of their statements, so the files are complete on
        // disk before the catalogue and the images are read.
        std::ofstream(dir_ + "/V1/E.HEX") << eraseText;
        std::ofstream(dir_ + "/V1/L.HEX") << llfText;
        ASSERT_EQ(Trennic_GetCodeBankFiles(&rec_, dir_.c_str()), 0u);
    }
    std::string dir_;
};

TEST_F(BadImageTest, ImagesThatDoNotLoadWriteNothing) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The second row is a well-formed record of four bytes at address 0, and even that counts as
    // not loaded. In the third, the second record starts at 0x5400, which is 21504 or three parts
    // of 7168 bytes.
    const Case cases[] = {
        {"empty file", ""},
        {"only address 0", ":0400000001020304F2\n:00000001FF\n"},
        {"record past the buffer",
         ":04000000010203040A\n:1054000000000000000000000000000000000000D0\n"},
        {"end record only", ":00000001FF\n"},
        {"no records", "this is not a hex file\n"},
        {"odd digits at the end", ":0300100001020"},
    };
    for (const auto& c : cases) {
        Make(0x28060100);
        ReadDrive();
        WriteBank(c.text, c.text);
        host_->ClearTrace();
        // A load failure is 84 in the erase and 90 in the LLF. The erase loads its image after the
        // mode command, so one command is in the trace, while the LLF loads first and sends none.
        EXPECT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 84u) << c.name;
        EXPECT_THAT(Lines(), ElementsAre(Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1}))) << c.name;
        host_->ClearTrace();
        EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 90u) << c.name;
        EXPECT_TRUE(Lines().empty()) << c.name;
    }
    // The LLF image is larger: a record that fits its buffer but not the
    // erase buffer loads there.
    Make(0x28060100);
    ReadDrive();
    // One byte at 0x2000, which is 8192: the first address after an 8192-byte part. There is no
    // end record, and the LLF image loads without one.
    WriteBank(":0120000001DE\n", ":0120000001DE\n");
    EXPECT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 84u);
    host_->ClearTrace();
    // 90 would mean that the image was refused. What the LLF returns after a good load of this
    // one-byte image is left open.
    EXPECT_NE(Trennic_DoLLF(rec_.hDevice, &rec_), 90u);
}

TEST_F(BadImageTest, OverlongCatalogueValueIsCutAndFailsToLoad) {
    Make(0x28060100);
    ReadDrive();
    dir_ = host_->Dir() + "/../bank";
    std::filesystem::create_directories(dir_ + "/V1");
    // The reader keeps 99 characters of the value. "E, " takes three of them, so 96 of the 150
    // letters reach the slot, and no file has that name.
    std::ofstream(dir_ + "/CBVer.ini")
        << "[MAIN]\nVER00=V1\n[V1]\nCB00=E, " << std::string(150, 'F') << "\n";
    ASSERT_EQ(Trennic_GetCodeBankFiles(&rec_, dir_.c_str()), 0u);
    EXPECT_EQ(std::string(rec_.szCodeBankFile[0]), std::string(96, 'F')) << "99 characters read";
    host_->ClearTrace();
    EXPECT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 84u);
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(BadImageTest, MissingImageFileAndOverlongPath) {
    Make(0x28060100);
    ReadDrive();
    WriteBank(":0120000001DE\n", ":0120000001DE\n");
    // The name is replaced after the catalogue was read, so the failure comes from opening the
    // image when the erase needs it.
    std::strcpy(rec_.szCodeBankFile[0], "ABSENT.HEX");
    host_->ClearTrace();
    EXPECT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 84u);
    EXPECT_EQ(Lines().size(), 1u);
    // A slot that fills its whole field leaves no room for the terminator:
    // the path is refused rather than read past the field.
    std::memset(rec_.szCodeBankFile[1], 'L', sizeof rec_.szCodeBankFile[1]);
    host_->ClearTrace();
    EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 90u);
    EXPECT_TRUE(Lines().empty());
}

// Builds the commands of one LLF pass, with the waiting folded to "polls" as WithoutPolls does.
// The optional write to register 0x1533 sits between the mode command and the download. 0xD0 reads
// the result after the polls, and the closing mode command follows a good result.
std::vector<std::string> PassShape(bool withRegister) {
    std::vector<std::string> out = {Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1})};
    if (withRegister) out.push_back(Cdb({0xc1, 0, 0x15, 0x33, 0x01}));
    for (const auto& l : {Cdb({0xde}), Cdb({0xdf, 0, 0, 0, 0, 0, 0, 0, 1}), Cdb({0xc2, 0, 0, 2}),
                          std::string("polls"), Cdb({0xd0}), Cdb({0xdf, 0, 0, 0, 0, 1, 0, 0, 1})}) {
        out.push_back(l);
    }
    return out;
}

TEST_F(LlfTest, PassesOfEachFamily) {
    for (uint32_t chip : {0x28060100u, 0x28060200u, 0x16030801u, 0x16031109u}) {
        Make(chip);
        UpToLlf();
        host_->ClearTrace();
        ASSERT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 0u) << std::hex << chip;
        const bool three = (chip >> 16) == 0x2806;
        std::vector<std::string> expected;
        for (int pass = 0; pass < (three ? 3 : 2); ++pass) {
            for (const auto& l : PassShape(pass == 2)) expected.push_back(l);
        }
        // Then the parameter sector the last pass laid out is read back.
        const uint32_t at = rec_.LLFParam.dwParamSector;
        expected.push_back(
            Cdb({0xc4, 0, static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16),
                 static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), 0, 0, 1}));
        int polls = 0;
        EXPECT_THAT(WithoutPolls(Lines(), &polls), ElementsAreArray(expected)) << std::hex << chip;
        // Each pass downloads its own part of the image.
        for (const auto& l : Trace()) {
            if (l.opcode() == 0xDE) {
                EXPECT_EQ(l.length, three ? 7168u : 8192u);
            }
        }
        // The LLF rebuilt the system area: the parameters read again.
        _SDeviceInfo_LLF_Param after{};
        uint32_t id = 0;
        EXPECT_EQ(Trennic_GetLLFParam(rec_.hDevice, &after, &id), 0u);
        EXPECT_EQ(+after.dwCapacity, +rec_.LLFParam.dwCapacity);
        EXPECT_EQ(std::memcmp(after.abParamSector, rec_.LLFParam.abParamSector, 512), 0);
    }
}

TEST_F(LlfTest, ResultBytes) {
    struct Case {
        int b0, b1;
        uint32_t status;
    };
    // Either byte alone can report success, each with its own value: 0x65 in the first or 0x67 in
    // the second. The last case swaps the two values and must fail, so a check that accepts both
    // values in both places would be caught.
    for (const Case& c :
         {Case{0x65, 0x00, 0}, Case{0x00, 0x67, 0}, Case{0x00, 0x00, 89}, Case{0x67, 0x65, 89}}) {
        Make(0x16030801, {{"faults", {{"resultBytes", {c.b0, c.b1}}}}});
        UpToLlf();
        host_->ClearTrace();
        EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), c.status) << c.b0 << "," << c.b1;
        if (c.status == 89) {
            EXPECT_EQ(Lines().back(), Cdb({0xd0})) << "no closing mode command";
        }
    }
}

TEST_F(LlfTest, LlfFailures) {
    // The occurrence also tells which pass is hit. A pass sends 0xDF three times, so numbers 1 to
    // 3 lie in the first pass, while 0xDE number 2 is the second pass and 0xC2 number 3 the third.
    // failLlfPass counts from 0, so 1 is the second pass. An opcode of -1 means that no command is
    // refused.
    const FaultCase cases[] = {
        {"second pass fails", {{"failLlfPass", 1}}, -1, 0, 89},
        {"busy forever", {{"busyForever", "llf"}}, -1, 0, 87},
        {"result read", {}, 0xD0, 1, 88},
        {"register before pass 2", {}, 0xC1, 1, 81},
        {"download", {}, 0xDE, 2, 85},
        {"mode on", {}, 0xDF, 1, 82},
        {"mode off", {}, 0xDF, 2, 83},
        {"closing mode", {}, 0xDF, 3, 82},
        {"format params", {}, 0xC2, 3, 1280},
        {"capacity", {}, 0x25, 1, 86},
    };
    for (const auto& c : cases) {
        Make(0x28060100);
        UpToLlf();
        if (!c.faults.is_null()) {
            // The faults go in after UpToLlf, so the erase and the other steps before the LLF run
            // undisturbed.
            EditDrive([&](sim::DriveSpec& s) { s.recovery["faults"] = c.faults; });
        }
        if (c.opcode >= 0) AddFault(static_cast<uint8_t>(c.opcode), c.occurrence);
        host_->ClearTrace();
        EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), c.status) << c.name;
        if (c.status == 87) {
            int polls = 0;
            auto lines = WithoutPolls(Lines(), &polls);
            EXPECT_EQ(polls, 301) << c.name;
            EXPECT_EQ(lines.back(), "polls") << c.name << ": returned at once";
        }
    }
}

TEST_F(LlfTest, AnotherChipsImageFails) {
    // Pass 0 of one chip's image on the other chip of the family.
    Make(0x28060100);
    ReadDrive();
    ChooseFiles();
    ASSERT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 0u);
    // Slot 1 is the image DoLLF loads. The replacement is a sound file and loads, so the failure
    // shows in the result bytes (89), not as a load error (90).
    std::snprintf(rec_.szCodeBankFile[1], sizeof rec_.szCodeBankFile[1], "%s",
                  rec_.szCodeBankFile[6]);
    EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 89u);
}

TEST_F(LlfTest, HalfWrittenImageFailsItsPass) {
    // A copy of the demo code bank whose LLF images stop halfway (an end
    // record added, so that the file itself loads): the first pass's part
    // is whole, the second's is cut.
    for (uint32_t chip : {0x28060100u, 0x16030801u}) {
        SCOPED_TRACE(chip);
        Make(chip);
        ReadDrive();
        namespace fs = std::filesystem;
        const fs::path bank = fs::path(host_->Dir()) / ".." / "half-bank";
        // Clears what an interrupted run may have left, because the copy below does not overwrite
        // existing files and would throw.
        fs::remove_all(bank);
        fs::copy(fs::path(SourceDir()) / "data" / "CodeBank" /
                     ((chip >> 16) == 0x2806 ? "7350" : "7390"),
                 bank, fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(bank)) {
            // Files whose names do not begin with LL stay whole, which is why the erase further
            // down still succeeds.
            if (entry.path().filename().string().rfind("LL", 0) != 0) continue;
            std::ifstream in(entry.path());
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            // The file is read to its end and closed before it is opened again with trunc, which
            // empties it.
            in.close();
            std::ofstream out(entry.path(), std::ios::trunc);
            for (size_t i = 0; i < lines.size() / 2; ++i) out << lines[i] << "\n";
            out << ":00000001FF\n";
        }
        ASSERT_EQ(Trennic_GetCodeBankFiles(&rec_, bank.string().c_str()), 0u);
        ASSERT_EQ(Trennic_LLF_Prepare(rec_.hDevice, rec_.dwChipVer), 0u);
        ASSERT_EQ(Trennic_DoErase(rec_.hDevice, &rec_), 0u);
        host_->ClearTrace();
        EXPECT_EQ(Trennic_DoLLF(rec_.hDevice, &rec_), 89u);
        // the first pass ran; the cut one stopped the LLF at its result
        EXPECT_EQ(Lines().back(), Cdb({0xd0}));
        size_t downloads = 0;
        // The comparison adds 1 for each download. Two are expected for both chips: on the
        // three-pass chip the third pass must not start after the second has failed.
        for (const auto& l : Trace()) downloads += l.opcode() == 0xDE;
        EXPECT_EQ(downloads, 2u);
        fs::remove_all(bank);
    }
}

}  // namespace
}  // namespace trennic::testing
