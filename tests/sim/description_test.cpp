// Descriptions: what is refused names the file and the field, and a refused
// host or drive leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/internal.h"
#include "tests/support/sim_fixture.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// Feeds host and drive descriptions to the loader and checks both the error and what is left on
// disk. Most cases are rows of one table: each row's text is written to desc.json in a fresh
// TempDir, a host is created beside it, and the error must name that file and the expected field.
// The later tests cover accepted spellings of values, a target folder already in use, adding a
// drive to an existing host, and a drive file edited by hand. TempDir removes its folder when the
// test ends, also after a failed ASSERT.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // folders within one process apart.
        path = fs::temp_directory_path() /
               ("trennic-desc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    static inline int counter = 0;
};

// The stream is a temporary, so it is flushed and closed at the end of its statement. The file is
// therefore complete before its path is handed to a loader.
std::string Write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    return file.string();
}

// It has no name, so the drive is named after its letter, drive-E. Rows that expect a field such
// as drive-E.luns[0].letter rely on this, and so does the row that refers to a drive-F that does
// not exist.
const char* kGoodDrive = R"({"chipId": "0x28060100", "luns": [{"capacity": 1000, "letter": "E"}]})";

// One row of the table. The name becomes the suffix of the test name, so it must be unique and
// hold only letters, digits and underscores.
struct Refusal {
    const char* name;
    std::string description;
    // A path from the top of the description, with list positions in brackets, as in
    // drives[0].luns[0].size. Registry keys and class names appear in it as written, backslashes
    // and braces included. A letter clash is reported under the drive's name instead of its
    // position, as in b.luns[0].letter.
    std::string field;  // the field the error must name
};

// GoogleTest finds this by argument lookup when it prints a parameter, so it must stay in the
// namespace of Refusal. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

class RefusedDescription : public ::testing::TestWithParam<Refusal> {};

// The description lies next to the host folder, not in it, so the host folder must be absent after
// a refusal and the parent must hold nothing but the description.
TEST_P(RefusedDescription, NamesFileAndFieldAndLeavesNothing) {
    TempDir dir;
    const std::string file = Write(dir.path / "desc.json", GetParam().description);
    const fs::path hostDir = dir.path / "host";
    auto made = sim::CreateHostFromFile(hostDir.string(), file);
    ASSERT_FALSE(made);
    ASSERT_TRUE(made.error);
    EXPECT_EQ(made.error->file, file);
    EXPECT_EQ(made.error->field, GetParam().field) << made.error->Describe();
    EXPECT_FALSE(made.error->message.empty());
    // The folder did not exist before the call, so even an empty one left here counts as a
    // leftover.
    EXPECT_FALSE(fs::exists(hostDir));
    // No temporary folder left beside it either.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().filename(), "desc.json") << entry.path();
    }
}

// Wraps drive objects, separated by commas if there are several, into a full description.
// Drives("X") gives {"host": {}, "drives": [X]}, so a row can spell out just the part it breaks.
std::string Drives(const std::string& drives, const std::string& host = "{}") {
    return R"({"host": )" + host + R"(, "drives": [)" + drives + "]}";
}

// Each row breaks one rule and keeps the rest valid, so that the named field can have one cause.
// Several sit right on a limit: capacity 4294967296 is 2^32, one more than 32 bits hold; bad
// sectors from 8 with count 3 cover 8, 9 and 10, while a LUN of 10 sectors ends at 9; a
// fakeCapacity of "10" equals the real capacity, and it has to be smaller. The letter "e:" clashes
// with "E" because case and colon do not count. A new rule in the loader needs a row here.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedDescription,
    ::testing::Values(
        Refusal{"UnknownTopKey", R"({"hosts": {}})", "hosts"},
        Refusal{"UnknownHostKey", Drives(kGoodDrive, R"({"colour": 1})"), "host.colour"},
        Refusal{"UnknownDriveKey",
                Drives(R"({"chip": 1, "luns": [{"capacity": 10, "letter": "E"}]})"),
                "drives[0].chip"},
        Refusal{"UnknownLunKey",
                Drives(R"({"luns": [{"capacity": 10, "letter": "E", "size": 3}]})"),
                "drives[0].luns[0].size"},
        Refusal{"BadChipText", Drives(R"({"chipId": "0x28G6", "luns": [{"capacity": 10}]})"),
                "drives[0].chipId"},
        Refusal{"ChipTooLarge", Drives(R"({"chipId": "0x128060100", "luns": [{"capacity": 10}]})"),
                "drives[0].chipId"},
        Refusal{"ChipWrongType", Drives(R"({"chipId": true, "luns": [{"capacity": 10}]})"),
                "drives[0].chipId"},
        Refusal{"CapacityZero", Drives(R"({"luns": [{"capacity": 0, "letter": "E"}]})"),
                "drives[0].luns[0].capacity"},
        Refusal{"CapacityTooLarge",
                Drives(R"({"luns": [{"capacity": 4294967296, "letter": "E"}]})"),
                "drives[0].luns[0].capacity"},
        Refusal{"CapacityNegative", Drives(R"({"luns": [{"capacity": -5, "letter": "E"}]})"),
                "drives[0].luns[0].capacity"},
        Refusal{"NoLuns", Drives(R"({"name": "x"})"), "drives[0].luns"},
        Refusal{"EmptyLuns", Drives(R"({"name": "x", "luns": []})"), "drives[0].luns"},
        Refusal{"BadLetter", Drives(R"({"luns": [{"capacity": 10, "letter": "EE"}]})"),
                "drives[0].luns[0].letter"},
        Refusal{"DigitLetter", Drives(R"({"luns": [{"capacity": 10, "letter": "4"}]})"),
                "drives[0].luns[0].letter"},
        Refusal{"LetterTwice", Drives(R"({"name": "a", "luns": [{"capacity": 10, "letter": "E"}]},
                          {"name": "b", "luns": [{"capacity": 10, "letter": "e:"}]})"),
                "b.luns[0].letter"},
        Refusal{"LetterTwiceWithExtra", Drives(kGoodDrive, R"({"extraLetters": {"E": "cdrom"}})"),
                "drive-E.luns[0].letter"},
        Refusal{"BadLetterType",
                Drives(R"({"luns": [{"capacity": 10, "letter": "E", "type": "floppy"}]})"),
                "drives[0].luns[0].type"},
        Refusal{"NameTwice", Drives(R"({"name": "a", "luns": [{"capacity": 10, "letter": "E"}]},
                          {"name": "a", "luns": [{"capacity": 10, "letter": "F"}]})"),
                "drives[1].name"},
        Refusal{"NameLeavesFolder",
                Drives(R"({"name": "../x", "luns": [{"capacity": 10, "letter": "E"}]})"),
                "drives[0].name"},
        Refusal{"NoNameNoLetter", Drives(R"({"luns": [{"capacity": 10}]})"), "drives[0].name"},
        Refusal{
            "SerialTooLong",
            Drives(
                R"({"serial": "12345678901234567890123456", "luns": [{"capacity": 10, "letter": "E"}]})"),
            "drives[0].serial"},
        Refusal{
            "SubWithoutD8",
            Drives(
                R"({"faults": [{"opcode": "0xCA", "sub": 2}], "luns": [{"capacity": 10, "letter": "E"}]})"),
            "drives[0].faults[0].sub"},
        Refusal{
            "OccurrenceZero",
            Drives(
                R"({"faults": [{"opcode": 202, "occurrence": 0}], "luns": [{"capacity": 10, "letter": "E"}]})"),
            "drives[0].faults[0].occurrence"},
        Refusal{
            "OpcodeTooLarge",
            Drives(R"({"faults": [{"opcode": 256}], "luns": [{"capacity": 10, "letter": "E"}]})"),
            "drives[0].faults[0].opcode"},
        Refusal{"AspiUnknownDrive",
                Drives(kGoodDrive,
                       R"({"aspi": {"present": true, "adapters": [{"drive": "drive-F"}]}})"),
                "host.aspi.adapters[0].drive"},
        Refusal{"AspiBadCompletion", Drives(kGoodDrive, R"({"aspi": {"completion": "soon"}})"),
                "host.aspi.completion"},
        Refusal{"VersionWrongType", Drives(kGoodDrive, R"({"version": {"major": "ten"}})"),
                "host.version.major"},
        Refusal{"RegistryValueNotText",
                Drives(kGoodDrive, R"({"registry": {"Enum\\SCSI\\X": {"values": {"Driver": 3}}}})"),
                "host.registry.Enum\\SCSI\\X.values.Driver"},
        Refusal{"ClassDeviceUnknownKey",
                Drives(kGoodDrive, R"({"classDevices": {"{G}": [{"colour": "red"}]}})"),
                "host.classDevices.{G}[0].colour"},
        Refusal{"RecoveryNotObject",
                Drives(R"({"recovery": 5, "luns": [{"capacity": 10, "letter": "E"}]})"),
                "drives[0].recovery"},
        Refusal{"DeviceNotObject",
                Drives(R"({"device": [], "luns": [{"capacity": 10, "letter": "E"}]})"),
                "drives[0].device"},
        // Counterfeit sizes, bad sectors and the transfer speed.
        Refusal{"FakeCapacityZero",
                Drives(R"({"luns": [{"capacity": 10, "letter": "E", "fakeCapacity": 0}]})"),
                "drives[0].luns[0].fakeCapacity"},
        Refusal{"FakeCapacityNotBelowCapacity",
                Drives(R"({"luns": [{"capacity": 10, "letter": "E", "fakeCapacity": "10"}]})"),
                "drives[0].luns[0].fakeCapacity"},
        Refusal{"FakeCapacityWrongType",
                Drives(R"({"luns": [{"capacity": 10, "letter": "E", "fakeCapacity": [4]}]})"),
                "drives[0].luns[0].fakeCapacity"},
        Refusal{"FakeWritesWithoutFakeCapacity",
                Drives(R"({"luns": [{"capacity": 10, "letter": "E", "fakeWrites": "wrap"}]})"),
                "drives[0].luns[0].fakeWrites"},
        Refusal{
            "FakeWritesUnknownWord",
            Drives(
                R"({"luns": [{"capacity": 10, "letter": "E", "fakeCapacity": 5, "fakeWrites": "skip"}]})"),
            "drives[0].luns[0].fakeWrites"},
        Refusal{
            "BadSectorsOutsideCapacity",
            Drives(
                R"({"luns": [{"capacity": 10, "letter": "E", "badSectors": [{"first": 8, "count": 3}]}]})"),
            "drives[0].luns[0].badSectors[0].first"},
        Refusal{
            "BadSectorsCountZero",
            Drives(
                R"({"luns": [{"capacity": 10, "letter": "E", "badSectors": [{"first": 1, "count": 0}]}]})"),
            "drives[0].luns[0].badSectors[0].count"},
        Refusal{
            "BadSectorsUnknownFault",
            Drives(
                R"({"luns": [{"capacity": 10, "letter": "E", "badSectors": [{"first": 1}, {"first": 2, "fault": "slow"}]}]})"),
            "drives[0].luns[0].badSectors[1].fault"},
        Refusal{
            "BadSectorsWithoutFirst",
            Drives(R"({"luns": [{"capacity": 10, "letter": "E", "badSectors": [{"count": 2}]}]})"),
            "drives[0].luns[0].badSectors[0].first"},
        Refusal{
            "BadSectorsUnknownKey",
            Drives(
                R"({"luns": [{"capacity": 10, "letter": "E", "badSectors": [{"first": 1, "last": 2}]}]})"),
            "drives[0].luns[0].badSectors[0].last"},
        Refusal{"BadSectorsNotList",
                Drives(R"({"luns": [{"capacity": 10, "letter": "E", "badSectors": 3}]})"),
                "drives[0].luns[0].badSectors"},
        Refusal{"TransferSpeedWrongType",
                Drives(R"({"transferSpeed": true, "luns": [{"capacity": 10, "letter": "E"}]})"),
                "drives[0].transferSpeed"},
        Refusal{"TransferSpeedNegative",
                Drives(R"({"transferSpeed": -1, "luns": [{"capacity": 10, "letter": "E"}]})"),
                "drives[0].transferSpeed"}),
    [](const auto& p) { return std::string(p.param.name); });

// The text stops after the colon, so parsing fails before there is a field to name; the file is
// checked and the field is not.
TEST(Description, NotJsonIsRefusedNamingTheFile) {
    TempDir dir;
    const std::string file = Write(dir.path / "desc.json", "{\"host\": ");
    auto made = sim::CreateHostFromFile((dir.path / "host").string(), file);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error->file, file);
    EXPECT_FALSE(fs::exists(dir.path / "host"));
}

// The specs are read back from the created host folder, not taken from the creation result, so
// this covers what is written to disk as well as what is parsed.
TEST(Description, NumbersAsTextOrIntegersAndRoundTrip) {
    TempDir dir;
    const std::string file = Write(dir.path / "desc.json", Drives(R"(
        {"name": "a", "chipId": "0x16031109", "luns": [{"capacity": "0x400", "letter": "f:", "status": "0x81"}],
         "faults": [{"opcode": "0xD8", "sub": "0x10", "occurrence": 2, "always": true}],
         "failAfter": 30, "rebootAbsentMs": "never"},
        {"name": "b", "chipId": 671482112, "luns": [{"capacity": 2048, "letter": "G", "type": "cdrom"}]})"));
    auto made = sim::CreateHostFromFile((dir.path / "host").string(), file);
    ASSERT_TRUE(made) << made.error->Describe();
    auto a = sim::LoadDriveSpec((dir.path / "host").string(), "a");
    ASSERT_TRUE(a) << a.error->Describe();
    EXPECT_EQ(a.value->chipId, 0x16031109u);
    // Hexadecimal text is accepted for a capacity too: "0x400" is 1024 sectors.
    EXPECT_EQ(a.value->luns[0].capacitySectors, 0x400u);
    // "f:" is stored as a bare capital letter.
    EXPECT_EQ(a.value->luns[0].letter, 'F');
    EXPECT_EQ(a.value->luns[0].statusByte, 0x81);
    ASSERT_EQ(a.value->faults.size(), 1u);
    // The opcode matters for the next check: sub is accepted with 0xD8, while the table above has
    // it refused with 0xCA.
    EXPECT_EQ(a.value->faults[0].opcode, 0xD8);
    EXPECT_EQ(a.value->faults[0].sub, std::optional<uint8_t>(0x10));
    EXPECT_EQ(a.value->faults[0].occurrence, 2u);
    EXPECT_TRUE(a.value->faults[0].always);
    EXPECT_EQ(a.value->failAfter, std::optional<uint32_t>(30));
    // The word "never" is accepted in place of a number of milliseconds and is kept as a special
    // value.
    EXPECT_EQ(a.value->rebootAbsentMs, sim::kRebootNever);
    // The description gives no serial, so one must have been filled in.
    EXPECT_FALSE(a.value->serial.empty());
    auto b = sim::LoadDriveSpec((dir.path / "host").string(), "b");
    ASSERT_TRUE(b);
    // 671482112 is 0x28060100 in decimal, so a plain JSON integer and hexadecimal text lead to the
    // same kind of id.
    EXPECT_EQ(b.value->chipId, 0x28060100u);
    EXPECT_EQ(b.value->luns[0].type, sim::LetterType::CdRom);
}

// The refusal has to come before anything is written or cleared: the file already there survives,
// and no host.json joins it.
TEST(Description, HostFolderThatIsNotEmptyIsRefused) {
    TempDir dir;
    fs::create_directories(dir.path / "host");
    Write(dir.path / "host" / "mine.txt", "keep");
    auto made = sim::CreateHost((dir.path / "host").string(), {});
    ASSERT_FALSE(made);
    EXPECT_TRUE(fs::exists(dir.path / "host" / "mine.txt"));
    EXPECT_FALSE(fs::exists(dir.path / "host" / "host.json"));
}

// Each case is added to a host that already has drive-E. After all four refusals the drive list
// and the folder must look as they did before.
TEST(Description, RefusedDriveLeavesTheHostAsItWas) {
    TempHost host({Drive('E')});
    const auto before = sim::ListDrives(host.Dir());
    struct Case {
        sim::DriveSpec drive;
        std::string field;
    };
    // Same letter as the existing drive but another name, so the letter alone can clash.
    sim::DriveSpec twice = Drive('E');
    twice.name = "other";
    sim::DriveSpec zero = Drive('F', 0x28060100, 0);
    // The reverse case: a free letter, but a name already taken.
    sim::DriveSpec sameName = Drive('G');
    sameName.name = "drive-E";
    sim::DriveSpec badSection = Drive('H');
    // A number where the section has to be an object. A spec built in code can carry this, so
    // AddDrive has to check it just as the file loader does.
    badSection.recovery = 7;
    // A single drive is added here, so fields have no drives[n] prefix: luns[0].capacity, not
    // drives[0].luns[0].capacity. The letter clash still carries the drive's name.
    for (const auto& c : {Case{twice, "other.luns[0].letter"}, Case{zero, "luns[0].capacity"},
                          Case{sameName, "name"}, Case{badSection, "recovery"}}) {
        auto added = sim::AddDrive(host.Dir(), c.drive);
        ASSERT_FALSE(added) << c.field;
        EXPECT_EQ(added.error->field, c.field) << added.error->Describe();
        // No description file was passed in, yet the error still names a file: the drive.json of
        // the drive being added.
        EXPECT_NE(added.error->file.find("drive.json"), std::string::npos) << added.error->file;
    }
    EXPECT_EQ(sim::ListDrives(host.Dir()), before);
    // The folder is read directly as well, so a hidden entry left by a refused drive is noticed
    // even if ListDrives does not report it.
    for (const auto& entry : fs::directory_iterator(host.Dir())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

// Opening a drive checks its file again and does not rely on the check made at creation.
TEST(Description, DriveFileChangedByHandIsCheckedOnOpen) {
    TempHost host({Drive('E')});
    const std::string file = host.Dir() + "/drive-E/drive.json";
    // Replaces the whole file. Everything but "extra" is valid, so the unknown key is the one
    // possible reason for the refusal.
    Write(file, R"({"name": "drive-E", "luns": [{"capacity": 100, "letter": "E"}], "extra": 1})");
    auto state = sim::DriveState::Open(host.Dir(), "drive-E");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error->file, file);
    EXPECT_EQ(state.error->field, "extra");
}

}  // namespace
}  // namespace trennic::testing
