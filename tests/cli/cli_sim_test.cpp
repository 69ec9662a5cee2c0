// The sim commands of the built tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/sim.h"
#include "tests/cli/cli_run.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// Runs the tool through Tool() and checks exit status, messages, JSON and the files left on disk.
// The fixture gives each test an empty scratch folder named after the process id, and Path() names
// entries inside it. A test usually creates a virtual host there first; later commands, including
// those run with --sim, work on the state stored in that folder, so their order matters. Images
// are also read and written directly, to check the tool against the bytes themselves.
class SimCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("trennic-simcli-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left after ending before
        // TearDown; sim create refuses a folder that is not empty.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(SimCli, CreateAddShowAndExport) {
    const std::string host = Path("host");
    auto made =
        Tool("sim create " + host + " --letter F --chip 0x16031109 --capacity 4096 --serial AB12");
    ASSERT_EQ(made.status, 0) << made.err;
    auto added = Tool("sim add " + host + " --letter G --cdrom --capacity 2048");
    ASSERT_EQ(added.status, 0) << added.err;
    auto shown = Tool("sim show " + host + " --json");
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto j = nlohmann::json::parse(shown.out);
    // sim create already makes the first drive, so one sim add brings the count to two.
    ASSERT_EQ(j["drives"].size(), 2u);
    // No --name was given, so the name is derived from the letter.
    EXPECT_EQ(j["drives"][0]["name"], "drive-F");
    EXPECT_EQ(j["drives"][0]["chipId"], "0x16031109");
    EXPECT_EQ(j["drives"][0]["serial"], "AB12");
    EXPECT_EQ(j["drives"][0]["luns"][0]["capacity"], 4096);
    EXPECT_EQ(j["drives"][1]["luns"][0]["type"], "cdrom");
    auto human = Tool("sim show " + host);
    ASSERT_EQ(human.status, 0);
    EXPECT_NE(human.out.find("drive-F: chip 0x16031109"), std::string::npos) << human.out;

    // Put a sector into the image and export it.
    const std::string image = j["drives"][0]["images"][0];
    {
        // Opening for both reading and writing keeps the existing image; out alone would truncate
        // it. The surrounding block closes the stream, so the bytes are flushed before the export
        // reads them.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        // Sector 100 starts at byte 51200, and the same offset is read back from the export.
        f.seekp(100 * 512);
        f.write("recovered", 9);
    }
    auto exported = Tool("sim export " + host + " F: " + Path("out.img"));
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The export covers the full capacity, 4096 * 512 = 2097152 bytes, not just the part that was
    // written.
    EXPECT_EQ(fs::file_size(Path("out.img")), 4096u * 512);
    std::ifstream in(Path("out.img"), std::ios::binary);
    in.seekg(100 * 512);
    // Nine characters are read into ten zeroed bytes, which leaves the terminator that
    // EXPECT_STREQ needs.
    char text[10] = {};
    in.read(text, 9);
    EXPECT_STREQ(text, "recovered");
}

TEST_F(SimCli, FromTheDemoDescription) {
    const char* source = std::getenv("TRENNIC_SOURCE_DIR");
    // The variable has to be set by whoever starts the tests. The check is fatal because building
    // a std::string from a null pointer is undefined.
    ASSERT_NE(source, nullptr);
    const std::string host = Path("demo");
    auto made =
        Tool("sim create " + host + " --from " + std::string(source) + "/data/hosts/demo.json");
    ASSERT_EQ(made.status, 0) << made.err;
    auto shown = Tool("sim show --json " + host);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto j = nlohmann::json::parse(shown.out);
    EXPECT_EQ(j["drives"][0]["luns"][0]["letter"], "E");
    EXPECT_EQ(j["drives"][0]["chipId"].get<std::string>().substr(0, 6), "0x2806");
    // The kit runs against it through --sim.
    auto chip = Tool("--sim " + host + " --trace " + Path("trace") + " chipid E");
    EXPECT_EQ(chip.status, 0) << chip.err;
    std::ifstream trace(Path("trace"));
    std::string line;
    std::getline(trace, line);
    // A trace line holds the drive letter, the ten command bytes, the direction, the length and
    // the outcome.
    EXPECT_EQ(line, "E: ca 00 00 00 00 00 00 00 00 00 in 512 ok");
}

TEST_F(SimCli, RefusalsNameTheFieldAndExitNonzero) {
    const std::string host = Path("host");
    struct Case {
        std::string args;
        std::string mention;
    };
    // The capacity 3932200 lies between 15360 * 256 = 3932160 and 15361 * 256 = 3932416, the two
    // sizes the refusal must offer. The temporary stream closes at the end of the statement,
    // before the tool reads the file.
    std::ofstream(Path("odd.json"))
        << R"({"host": {}, "drives": [{"name": "odd", "chipId": "0x16030801", "luns": [)"
        << R"({"capacity": 3932200, "letter": "E", "type": "removable"}]}]})";
    // Refused capacities get the neighbouring multiples of 256: 1000 lies between 3 * 256 = 768
    // and 4 * 256 = 1024. For 100, less than one block, only the start of the message is checked.
    for (const auto& c :
         {Case{"sim create " + host + " --chip 0x2806zz", "--chip"},
          Case{"sim create " + host + " --capacity 0", "--capacity"},
          Case{"sim create " + host + " --letter 7", "--letter"},
          Case{"sim create " + host + " --serial 12345678901234567890123456", "--serial"},
          Case{"sim create " + host + " --from " + Path("missing.json"), "missing.json"},
          // the LLF rebuilds whole flash blocks (256 sectors unless the geometry says otherwise)
          Case{"sim create " + host + " --capacity 1000", "use 768 or 1024"},
          Case{"sim create " + host + " --capacity 100", "--capacity: 100 sectors"},
          Case{"sim create " + host + " --from " + Path("odd.json"), "use 3932160 or 3932416"},
          Case{"sim show " + Path("nothing"), "host.json"}}) {
        auto run = Tool(c.args);
        EXPECT_NE(run.status, 0) << c.args;
        EXPECT_NE(run.err.find(c.mention), std::string::npos) << c.args << ": " << run.err;
        // A refused create must leave no folder behind, which also lets the next case start from
        // the same path.
        EXPECT_FALSE(fs::exists(host)) << c.args;
    }
    ASSERT_EQ(Tool("sim create " + host).status, 0);
    // The new name differs from drive-E, so the clash is over the letter alone: sim create without
    // --letter has already taken E.
    auto twice = Tool("sim add " + host + " --letter E --name other");
    EXPECT_NE(twice.status, 0);
    EXPECT_NE(twice.err.find("letter E is used twice"), std::string::npos) << twice.err;
    auto again = Tool("sim create " + host);
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("not empty"), std::string::npos) << again.err;
    // The block rule holds for sim add as well: 4097 lies between 16 * 256 = 4096 and 17 * 256 =
    // 4352.
    auto odd = Tool("sim add " + host + " --letter F --capacity 4097");
    EXPECT_NE(odd.status, 0);
    EXPECT_NE(odd.err.find("use 4096 or 4352"), std::string::npos) << odd.err;
    // other families keep any size
    EXPECT_EQ(Tool("sim add " + host + " --letter G --chip 0x02010100 --capacity 4097").status, 0);
    auto noLun = Tool("sim export " + host + " E --lun 3 " + Path("x.img"));
    EXPECT_NE(noLun.status, 0);
    // Asking for a LUN that does not exist must not leave an empty output file.
    EXPECT_FALSE(fs::exists(Path("x.img")));
}

TEST_F(SimCli, UsbTreeCommandsAndThePortsTheyMake) {
    const std::string host = Path("host");
    ASSERT_EQ(Tool("sim create " + host).status, 0);
    ASSERT_EQ(Tool("sim add " + host + " --letter F --chip 0x16030801").status, 0);
    // The order is needed: root has to exist before tower is attached to it, and both before
    // drives are plugged in.
    for (const std::string& step :
         {"hub " + host + " root --ports 2", "hub " + host + " tower --ports 4 --hub root --port 1",
          "plug " + host + " E --hub tower --port 2", "plug " + host + " F: --hub root --port 2"}) {
        auto run = Tool("sim " + step);
        ASSERT_EQ(run.status, 0) << step << ": " << run.err;
    }
    // Drive E is already plugged in and the target port is taken by F. The message must name the
    // place where E sits now, since that is what has to be unplugged.
    auto taken = Tool("sim plug " + host + " E --hub root --port 2");
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("drive-E is on port 2 of hub \"tower\" (unplug it first)"),
              std::string::npos)
        << taken.err;

    auto ports = Tool("--sim " + host + " --json ports");
    ASSERT_EQ(ports.status, 0) << ports.err;
    const auto positions = nlohmann::json::parse(ports.out)["positions"];
    // The list has 24 entries whatever is connected; this tree fills only the first five, four for
    // the ports of tower and one for port 2 of root.
    ASSERT_EQ(positions.size(), 24u);
    // Port 2 of tower is position 1. Port 1 of root carries the hub and gets no position of its
    // own.
    EXPECT_EQ(positions[1]["present"], true);
    EXPECT_EQ(positions[1]["hub"], "tower");
    EXPECT_EQ(positions[1]["chipId"], "0x28060100");
    EXPECT_EQ(positions[4]["present"], true);  // after the four leaf ports
    EXPECT_EQ(positions[4]["port"], 2);
    EXPECT_EQ(positions[4]["chipId"], "0x16030801");
    for (int i : {0, 2, 3}) EXPECT_EQ(positions[i]["present"], false) << i;
    // Positions past the ports of the tree are listed, but without a hub field.
    EXPECT_FALSE(positions[5].contains("hub"));

    ASSERT_EQ(Tool("sim unplug " + host + " E").status, 0);
    auto watch = Tool("--sim " + host + " ports --watch --polls 1");
    ASSERT_EQ(watch.status, 0) << watch.err;
    // With E unplugged a single poll reports F alone, still at position 4: removing a drive does
    // not renumber the ports. The path is made canonical to match the tool's output where the
    // temporary folder is reached through a link.
    EXPECT_EQ(watch.out, "position 4: drive " + fs::canonical(host).string() +
                             "/drive-F/state/lun0.img (hub root port 2), chip 0x16030801\n");
}

// An export never lands on the host's own files: not on the LUN's image
// (by its name, a link or a second name), not on any other state file.
TEST_F(SimCli, ExportOntoTheHostItselfIsRefused) {
    const std::string host = Path("host");
    ASSERT_EQ(Tool("sim create " + host + " --capacity 4096").status, 0);
    const auto shown = nlohmann::json::parse(Tool("sim show --json " + host).out);
    const std::string image = shown["drives"][0]["images"][0];
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(7 * 512);
        // A marker in sector 7 shows at the end whether a refused export has touched the image.
        f.write("keep", 4);
    }
    fs::create_symlink(image, Path("link.img"));
    // A symbolic link resolves to a path inside the host, but a hard link is an equally real name
    // outside it. Only comparing the files themselves reveals it, hence the different message.
    fs::create_hard_link(image, Path("second.img"));
    // The refused targets include a file that does not exist yet and a path with dot segments, so
    // comparing plain strings or existing files would not be enough.
    struct Case {
        std::string out;
        std::string mention;
    } cases[] = {
        {image, "inside the virtual host"},
        {Path("link.img"), "inside the virtual host"},
        {Path("second.img"), "own image"},
        {host + "/host.json", "inside the virtual host"},
        {host + "/drive-E/new.img", "inside the virtual host"},
        {host + "/./drive-E/../drive-E/state/lun0.img", "inside the virtual host"},
    };
    for (const auto& c : cases) {
        auto run = Tool("sim export " + host + " E " + c.out);
        EXPECT_NE(run.status, 0) << c.out;
        EXPECT_NE(run.err.find(c.mention), std::string::npos) << c.out << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(host + "/drive-E/new.img"));
    // The size shows that the refusal comes before the output is opened for writing, which would
    // have cut the image to zero bytes.
    EXPECT_EQ(fs::file_size(image), 4096u * 512);
    std::ifstream in(image, std::ios::binary);
    in.seekg(7 * 512);
    char text[5] = {};
    in.read(text, 4);
    EXPECT_STREQ(text, "keep");
    // host.json was a target too, and it must still parse and list its drives.
    EXPECT_NE(nlohmann::json::parse(Tool("sim show --json " + host).out)["drives"].size(), 0u);
}

TEST_F(SimCli, TraceThatCannotBeWrittenIsAnError) {
    const std::string host = Path("host");
    ASSERT_EQ(Tool("sim create " + host).status, 0);
    fs::create_directories(Path("a-folder"));
    // Two ways to fail: a parent folder that does not exist, and a path that is itself a folder.
    for (const std::string& trace : {Path("no/such/folder/trace"), Path("a-folder")}) {
        auto run = Tool("--sim " + host + " --trace " + trace + " chipid E");
        EXPECT_NE(run.status, 0) << trace;
        EXPECT_NE(run.err.find("cannot write the trace to " + trace), std::string::npos) << run.err;
        // The trace file has to be opened before the command runs, so a bad path leaves stdout
        // empty.
        EXPECT_TRUE(run.out.empty()) << "nothing ran: " << run.out;
    }
    auto ok = Tool("--sim " + host + " --trace " + Path("trace") + " chipid E");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_GT(fs::file_size(Path("trace")), 0u);
}

TEST_F(SimCli, JsonInfoOfAFactoryDrive) {
    const std::string host = Path("host");
    // 3932160 sectors are 15360 whole blocks of 256, so the size is accepted as given, and
    // 2013265920 bytes are expected below.
    ASSERT_EQ(Tool("sim create " + host + " --capacity 3932160").status, 0);
    auto run = Tool("--sim " + host + " --json info E");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["capacitySectors"], 3932160);
    EXPECT_EQ(j["capacityBytes"], 3932160ull * 512);
    EXPECT_EQ(j["geometry"]["factors"].size(), 5u);
    EXPECT_EQ(j["geometry"]["blockSectors"], 256);
    EXPECT_EQ(j["chipId"].get<std::string>().substr(0, 6), "0x2806");
}

}  // namespace
}  // namespace trennic::testing
