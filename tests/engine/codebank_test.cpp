// Choosing the version and the files from a catalogue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "trennic.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a temporary directory of its own and a zeroed record. A test writes a catalogue
// there, then calls Run and inspects the record that Trennic_GetCodeBankFiles filled.
class CodeBankDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/trennic-cb-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::memset(&rec_, 0, sizeof rec_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A second call with the same name replaces the earlier catalogue. The temporary stream closes
    // at the end of the statement, so the text is on disk before Run reads it.
    void Catalogue(const std::string& text, const std::string& name = "CBVer.ini") {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Puts the drive's version into the record first, as the function takes it from there when
    // update is 0. The copy leaves the last byte of the field alone, so the terminator depends on
    // the record having been zeroed beforehand.
    uint32_t Run(uint8_t update, const char* driveVersion = "") {
        rec_.bUpdateCodeBank = update;
        std::strncpy(rec_.szCodeBankVer, driveVersion, sizeof rec_.szCodeBankVer - 1);
        return Trennic_GetCodeBankFiles(&rec_, dir_.c_str());
    }

    fs::path dir_;
    _SDeviceInfo_4RecoveryAndUdate rec_;
};

// The newest version is the last one in the VER run. E1.HEX has two spaces before it to show that
// more than one is skipped.
const char kTwoVersions[] =
    "[MAIN]\nVER00=A1B2C3D\nVER01=A1B2C4E\n"
    "[A1B2C3D]\nCB00=ERASE, OLD.HEX\n"
    "[A1B2C4E]\nCB00=ERASE,  E1.HEX\nCB01=LLF,L1.HEX\n";

TEST_F(CodeBankDir, TakesTheNewestVersionWhenUpdating) {
    Catalogue(kTwoVersions);
    // The drive version is not in the catalogue, yet the call succeeds: when updating, the VER run
    // decides and the drive's own version is replaced.
    EXPECT_EQ(Run(1, "ZZZZZZZ"), 0u);
    EXPECT_STREQ(rec_.szCodeBankVer, "A1B2C4E");
    EXPECT_EQ(+rec_.dwCodeBankFileCount, 2u);
    EXPECT_STREQ(rec_.szCodeBankFile[0], "E1.HEX") << "spaces after the comma skipped";
    EXPECT_STREQ(rec_.szCodeBankFile[1], "L1.HEX");
    // The folder is joined with a backslash even when the directory was given with slashes.
    EXPECT_EQ(std::string(rec_.szCodeBankDir), dir_.string() + "\\A1B2C4E");
}

TEST_F(CodeBankDir, KeepsTheDriveVersionWithoutUpdate) {
    Catalogue(kTwoVersions);
    EXPECT_EQ(Run(0, "A1B2C3D"), 0u);
    EXPECT_STREQ(rec_.szCodeBankVer, "A1B2C3D");
    EXPECT_STREQ(rec_.szCodeBankFile[0], "OLD.HEX");
    EXPECT_EQ(+rec_.dwCodeBankFileCount, 1u);
}

// Status 79 means that no version could be chosen, and the record keeps the drive's version.
// Status 80 means that a version was chosen but its section gives no CB00. With update 0 the
// version is already known, so an empty catalogue gives 80 and not 79.
TEST_F(CodeBankDir, VersionRunsAndSlotRuns) {
    struct Case {
        const char* name;
        std::string text;
        uint8_t update;
        uint32_t status;
        const char* version;
        uint32_t count;
    };
    std::string twenty = "[MAIN]\nVER00=V1\n[V1]\n";
    // Writes 21 entries, one more than the 20 slots. The key numbers are hexadecimal, so slot 10
    // is CB0A and the surplus entry is CB14.
    for (int n = 0; n < 21; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "CB%02X=L, F%d.BIN\n", n, n);
        twenty += line;
    }
    const Case cases[] = {
        {"gap ends the version run", "[MAIN]\nVER00=V1\nVER01=V2\nVER03=V4\n[V2]\nCB00=a,b\n", 1, 0,
         "V2", 1},
        {"nine characters cut to seven", "[MAIN]\nVER00=ABCDEFGHI\n[ABCDEFG]\nCB00=a,b\n", 1, 0,
         "ABCDEFG", 1},
        {"gap ends the slot run", "[MAIN]\nVER00=V1\n[V1]\nCB00=a,A\nCB02=c,C\n", 1, 0, "V1", 1},
        {"twenty slots at most", twenty, 1, 0, "V1", 20},
        {"no VER00 while updating", "[MAIN]\nVER01=V2\n[V2]\nCB00=a,b\n", 1, 79, "DRIVE", 0},
        {"no MAIN while updating", "[V1]\nCB00=a,b\n", 1, 79, "DRIVE", 0},
        {"no CB00", "[MAIN]\nVER00=V1\n[V1]\nCB01=a,b\n", 1, 80, "V1", 0},
        {"version section missing", "[MAIN]\nVER00=V1\n", 1, 80, "V1", 0},
        {"empty catalogue", "", 1, 79, "DRIVE", 0},
        {"empty catalogue, drive version", "", 0, 80, "DRIVE", 0},
        {"NONE ends the run", "[MAIN]\nVER00=V1\nVER01=NONE\n[V1]\nCB00=a,b\nCB01=NONE\n", 1, 0,
         "V1", 1},
    };
    for (const auto& c : cases) {
        // Zeroed each time so that a version or count left by the previous case cannot satisfy
        // this one.
        std::memset(&rec_, 0, sizeof rec_);
        Catalogue(c.text);
        EXPECT_EQ(Run(c.update, "DRIVE"), c.status) << c.name;
        EXPECT_STREQ(rec_.szCodeBankVer, c.version) << c.name;
        EXPECT_EQ(+rec_.dwCodeBankFileCount, c.count) << c.name;
    }
    std::memset(&rec_, 0, sizeof rec_);
    Catalogue(twenty);
    Run(1);
    // Slot 19 is the key CB13, so the right name here shows that the keys are counted in
    // hexadecimal up to the last slot.
    EXPECT_STREQ(rec_.szCodeBankFile[19], "F19.BIN");
}

TEST_F(CodeBankDir, ValueWithoutCommaLeavesTheSlotButCounts) {
    Catalogue("[MAIN]\nVER00=V1\n[V1]\nCB00=NOCOMMA\nCB01=a, B.HEX\n");
    // Seeds the slot to show that a value without a comma leaves it as it was. The count still
    // includes that slot, so callers should clear the record first if they do not want to meet an
    // old name there.
    std::strcpy(rec_.szCodeBankFile[0], "KEPT");
    EXPECT_EQ(Run(1), 0u);
    EXPECT_STREQ(rec_.szCodeBankFile[0], "KEPT");
    EXPECT_STREQ(rec_.szCodeBankFile[1], "B.HEX");
    EXPECT_EQ(+rec_.dwCodeBankFileCount, 2u);
}

TEST_F(CodeBankDir, FindsTheCatalogueIgnoringLetterCase) {
    Catalogue(kTwoVersions, "cbver.INI");
    EXPECT_EQ(Run(1), 0u);
    EXPECT_STREQ(rec_.szCodeBankVer, "A1B2C4E");
}

TEST_F(CodeBankDir, MissingDirectoryOrCatalogue) {
    // An existing directory without a catalogue gives 78; an absent directory or a null path gives
    // 77.
    EXPECT_EQ(Run(1), 78u) << "directory without catalogue";
    std::memset(&rec_, 0, sizeof rec_);
    // A count from an earlier call must not survive a failure, so it starts at 7 and has to come
    // back as 0.
    rec_.dwCodeBankFileCount = 7;
    EXPECT_EQ(Trennic_GetCodeBankFiles(&rec_, (dir_ / "absent").c_str()), 77u);
    EXPECT_EQ(+rec_.dwCodeBankFileCount, 0u);
    EXPECT_EQ(Trennic_GetCodeBankFiles(&rec_, nullptr), 77u);
}

TEST_F(CodeBankDir, PathsThatWouldNotFitAreRefused) {
    Catalogue(kTwoVersions);
    // The catalogue path would pass 259 characters.
    const std::string tooLong = dir_.string() + std::string(260, '/');
    // The added slashes still name the same directory, so it is the length that causes the
    // refusal.
    EXPECT_EQ(Trennic_GetCodeBankFiles(&rec_, tooLong.c_str()), 77u);
    // The catalogue fits, the version folder does not: refused, not cut.
    const std::string name = "CBVer.ini";  // 9 characters, like the version names
    std::string fits = dir_.string();
    while (fits.size() + 1 + name.size() < 259) fits += '/';
    // The directory takes 249 characters, one goes to the separator and 9 to the file name, which
    // gives 259, the longest path accepted.
    ASSERT_EQ(fits.size() + 1 + name.size(), 259u);
    std::memset(&rec_, 0, sizeof rec_);
    Catalogue("[MAIN]\nVER00=ABCDEFGHIJ\n[ABCDEFG]\nCB00=a,b\n");
    rec_.bUpdateCodeBank = 1;
    EXPECT_EQ(Trennic_GetCodeBankFiles(&rec_, fits.c_str()), 0u) << "7-character version fits";
    // The ten-character version is cut to seven, so the folder takes 249 + 1 + 7 = 257 characters.
    // The 8 is the separator plus those seven.
    EXPECT_EQ(strnlen(rec_.szCodeBankDir, sizeof rec_.szCodeBankDir), fits.size() + 8);
    // A drive version that fills its whole field (no terminator): the folder
    // path would take 260 characters.
    std::memset(&rec_, 0, sizeof rec_);
    Catalogue("[AAAAAAAAAA]\nCB00=a,b\n");
    // Set directly, because Run would leave room for a terminator. The field holds ten characters,
    // giving 249 + 1 + 10 = 260. The section name matches all ten, so the refusal does not come
    // from a missing section.
    std::memset(rec_.szCodeBankVer, 'A', sizeof rec_.szCodeBankVer);
    EXPECT_EQ(Trennic_GetCodeBankFiles(&rec_, fits.c_str()), 77u);
    // A refused folder path is left empty, not shortened to a path that names something else.
    EXPECT_EQ(rec_.szCodeBankDir[0], '\0');
    EXPECT_EQ(+rec_.dwCodeBankFileCount, 0u);
}

// Runs on the catalogues in the source tree, so TRENNIC_SOURCE_DIR must be set in the environment.
// It also checks that the listed files exist.
TEST(DemoCodeBank, ListsTenSlotsOfTheNewestVersion) {
    const char* source = std::getenv("TRENNIC_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    for (const auto& [folder, newest] : {std::pair{"7350", "P350A02"}, {"7390", "P390A02"}}) {
        _SDeviceInfo_4RecoveryAndUdate rec;
        std::memset(&rec, 0, sizeof rec);
        rec.bUpdateCodeBank = 1;
        // Built with backslashes on purpose: the function has to accept Windows separators on the
        // system running the test.
        const std::string dir = std::string(source) + "\\data\\CodeBank\\" + folder;
        ASSERT_EQ(Trennic_GetCodeBankFiles(&rec, dir.c_str()), 0u) << folder;
        EXPECT_STREQ(rec.szCodeBankVer, newest);
        EXPECT_EQ(+rec.dwCodeBankFileCount, 10u);
        for (int slot = 0; slot < 10; ++slot) {
            const std::string path =
                std::string(rec.szCodeBankDir) + "\\" + rec.szCodeBankFile[slot];
            // The file system calls here would take a backslash as part of a name, so the path is
            // converted before the existence check.
            std::string native = path;
            for (char& ch : native) {
                if (ch == '\\') ch = '/';
            }
            EXPECT_TRUE(fs::exists(native)) << native;
        }
    }
}

}  // namespace
