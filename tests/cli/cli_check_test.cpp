// `trennic probe`, `trennic verify` and `recover --verify` as programs on
// virtual drives: what they find, what they refuse, what they leave behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tool_host.h"

namespace {

using namespace mendal::testing;

// Builds a one-drive host description with a single LUN on E. The keys in lunExtra are merged over
// the defaults, so a test adds a fault or replaces a default such as the capacity without
// repeating the rest.
nlohmann::json Drive(uint64_t capacity, nlohmann::json lunExtra = nlohmann::json::object()) {
    nlohmann::json lun = {{"capacity", capacity}, {"letter", "E"}, {"type", "removable"}};
    // A `{}` in the case table of RefusesWhatItMustNotErase arrives here as JSON null, and
    // update() throws on anything but an object.
    if (lunExtra.is_object()) lun.update(lunExtra);
    return {{"name", "drive-E"}, {"chipId", "0x28060100"}, {"luns", {lun}}};
}

// Asks the simulator itself for the path of the first drive's first image. This is a tool run of
// its own and replaces host.out, so parse the output of an earlier command before calling it.
std::string Image(ToolHost& host) {
    host.Run({"sim", "show", host.HostDir(), "--json"});
    return nlohmann::json::parse(host.out)["drives"][0]["images"][0];
}

// Bytes that differ everywhere, cheap enough for the sanitizer builds.
std::vector<uint64_t> Noise(uint64_t sectors, uint64_t seed) {
    // 64 words of 8 bytes make one 512-byte sector.
    std::vector<uint64_t> words(sectors * 64);
    // An xorshift state of zero stays zero for ever; the + 1 gives even seed 0 a usable start.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& w : words) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
    }
    return words;
}

// Writes noise over the first `sectors` of the image.
void FillImage(const std::string& image, uint64_t sectors) {
    const auto words = Noise(sectors, 7);
    // Opening for both in and out keeps the file's length and everything past the noise. With out
    // alone the image would be truncated.
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(words.data()),
              static_cast<std::streamsize>(words.size() * 8));
}

// Parses JSON output as one document per line, in the order printed. A line that is not JSON
// throws and so fails the test.
std::vector<nlohmann::json> Events(const std::string& out) {
    std::vector<nlohmann::json> events;
    for (const auto& line : SplitLines(out)) events.push_back(nlohmann::json::parse(line));
    return events;
}

TEST(ProbeCommand, HealthyDriveKeepsEveryByte) {
    const uint64_t sectors = 32768;  // 16 MiB
    ToolHost host(Drive(sectors));
    ASSERT_TRUE(host.Made()) << host.err;
    FillImage(Image(host), sectors);
    const std::string before = ReadFile(Image(host));

    ASSERT_EQ(host.Run({"probe", "E"}, true), 0) << host.err;
    EXPECT_NE(host.out.find("verdict  healthy"), std::string::npos) << host.out;
    // No letter is given this time: the tool has to settle on the host's one drive, which the
    // device name below confirms.
    ASSERT_EQ(host.Run({"--json", "probe"}, true), 0) << host.err;
    const auto j = nlohmann::json::parse(host.out);
    EXPECT_EQ(j["device"], "\\\\.\\E:");
    EXPECT_EQ(j["claimedSectors"], sectors);
    EXPECT_EQ(j["realSectors"], sectors);
    EXPECT_EQ(j["counterfeit"], false);
    EXPECT_EQ(j["granuleSectors"], 1024);
    // Compared after both probes. EXPECT_TRUE on the comparison keeps a failure from printing 16
    // MiB of noise twice.
    EXPECT_TRUE(ReadFile(Image(host)) == before);
}

// What a sparse image holds: its sectors that are not all zero, by offset
// (however the file keeps its zeros, as holes or as written blocks).
std::map<off_t, std::string> DataOf(const std::string& path) {
    std::map<off_t, std::string> data;
    const int fd = ::open(path.c_str(), O_RDONLY);
    // A file that cannot be opened looks like one without data, so a caller should check that its
    // first map is not empty before comparing two of them.
    if (fd < 0) return data;
    std::string sector(512, '\0');
    // Jumps from one stored extent to the next. Past the last one SEEK_DATA fails with -1, which
    // ends the loop, so a 64 GiB image costs only as much reading as it holds data.
    for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0; at = ::lseek(fd, at, SEEK_DATA)) {
        const off_t end = ::lseek(fd, at, SEEK_HOLE);
        for (; at < end; at += 512) {
            if (::pread(fd, sector.data(), sector.size(), at) != 512) break;
            // A sector that was written and then put back to zeros must compare equal to a hole
            // that was never touched.
            if (sector.find_first_not_of('\0') != std::string::npos) data[at] = sector;
        }
        // Moves past the extent even when a short read left the inner loop early; otherwise the
        // same extent would be found again without end.
        at = end;
    }
    ::close(fd);
    return data;
}

TEST(ProbeCommand, FindsTheRealSizeOfCounterfeitDrivesAndKeepsTheirData) {
    constexpr uint64_t k64GiB = 134217728;
    struct Case {
        const char* name;
        uint64_t real;
        const char* writes;
    };
    // Sizes are in sectors of 512 bytes. 37748737 is 576 * 65536 + 1, one sector past a multiple
    // of the granule expected below, so a probe that only resolved whole granules would report the
    // wrong size.
    const Case cases[] = {{"half", k64GiB / 2, "wrap"},       {"eighth", k64GiB / 8, "wrap"},
                          {"sixteenth", k64GiB / 16, "wrap"}, {"odd", 37748737, "wrap"},
                          {"odd, lost", 37748737, "drop"},    {"healthy", k64GiB, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json lun = nlohmann::json::object();
        // The healthy case leaves lun an empty object, so its drive gets no fake keys at all.
        if (c.real < k64GiB) lun = {{"fakeCapacity", c.real}, {"fakeWrites", c.writes}};
        ToolHost host(Drive(k64GiB, lun));
        ASSERT_TRUE(host.Made()) << host.err;
        const std::string image = Image(host);
        // 4096 sectors are 2 MiB, well inside the smallest real size of 8388608 sectors, so this
        // data lies where even the worst counterfeit really stores it.
        FillImage(image, 4096);
        const auto before = DataOf(image);
        // Two empty maps would be equal and the comparison at the end would prove nothing.
        ASSERT_FALSE(before.empty());

        const int status = host.Run({"--json", "probe", "E"}, true);
        EXPECT_EQ(status, c.real < k64GiB ? 3 : 0) << host.err;
        const auto j = nlohmann::json::parse(host.out);
        EXPECT_EQ(j["realSectors"], c.real);
        EXPECT_EQ(j["counterfeit"], c.real < k64GiB);
        EXPECT_EQ(j["granuleSectors"], 65536);
        EXPECT_TRUE(j["notRestored"].empty());
        EXPECT_TRUE(DataOf(image) == before) << "the probe changed what the drive holds";
    }
}

// The drive stops answering halfway through a probe: its undo file stays,
// no other probe starts over it, and --restore gives everything back.
TEST(ProbeCommand, CutShortProbeIsUndoneFromItsFile) {
    const uint64_t sectors = 2097152;  // 1 GiB: 2049 places
    ToolHost host(Drive(sectors));
    ASSERT_TRUE(host.Made()) << host.err;
    const std::string image = Image(host);
    FillImage(image, 4096);
    const auto before = DataOf(image);
    const std::string driveFile = host.HostDir() + "/drive-E/drive.json";
    auto description = nlohmann::json::parse(ReadFile(driveFile));
    description["failAfter"] = 3000;  // in the middle of the probe's first writes
    // The temporary stream is closed at the end of this statement, so the next run of the tool
    // reads the complete description.
    std::ofstream(driveFile) << description.dump();

    EXPECT_EQ(host.Run({"probe", "E"}, true), 1);
    const std::string marker = "what they held is kept in ";
    const size_t at = host.err.find(marker);
    ASSERT_NE(at, std::string::npos) << host.err;
    // The path is the rest of the line after the marker: the newline's position less the start and
    // length of the marker.
    const std::string undo =
        host.err.substr(at + marker.size(), host.err.find('\n', at) - at - marker.size());
    ASSERT_TRUE(fs::exists(undo)) << undo;
    // The cut-short probe must really have left changes behind, or the restore below would have
    // nothing to prove.
    EXPECT_FALSE(DataOf(image) == before);

    description.erase("failAfter");  // plugged in again
    std::ofstream(driveFile) << description.dump();
    // The drive answers again, so what stops this probe is the undo file alone. The order matters:
    // refused while the file exists, restored from it, file gone, and then a probe runs through.
    EXPECT_EQ(host.Run({"probe", "E"}, true), 1);
    EXPECT_NE(host.err.find("did not give back all it wrote"), std::string::npos) << host.err;
    EXPECT_EQ(host.Run({"probe", "E", "--restore", undo}, true), 0) << host.err;
    EXPECT_TRUE(DataOf(image) == before);
    EXPECT_FALSE(fs::exists(undo));
    EXPECT_EQ(host.Run({"probe", "E"}, true), 0) << host.err;
}

TEST(VerifyCommand, FullPassFindsEveryListedBadRangeAndNothingElse) {
    // The Description wrapper passes a whole host from the data folder, not a single drive as in
    // the other tests.
    ToolHost host(ToolHost::Description{
        nlohmann::json::parse(ReadFile(SourceDir() + "/data/hosts/bad-sectors.json"))});
    ASSERT_TRUE(host.Made()) << host.err;
    host.Run({"sim", "show", host.HostDir(), "--json"});
    const auto listed = nlohmann::json::parse(host.out)["drives"][0]["luns"][0]["badSectors"];
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(host.Run({"--json", "verify", "E", "--yes"}, true), 3) << host.err;
    // The result is the last event. It is copied out, because the vector that Events returns is
    // gone after this statement.
    const auto result = Events(host.out).back();
    // Equal counts rule out extra ranges and keep the index loop below in bounds. The loop also
    // expects both lists in the same order.
    ASSERT_EQ(result["badRanges"].size(), listed.size()) << result.dump();
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(result["badRanges"][i]["first"], listed[i]["first"]);
        EXPECT_EQ(result["badRanges"][i]["count"], listed[i]["count"]);
        // A fault of "fail" shows up as a read error; every other listed fault must be noticed by
        // comparing the data.
        EXPECT_EQ(result["badRanges"][i]["kind"],
                  listed[i]["fault"] == "fail" ? "read failed" : "wrong data");
    }

    ToolHost healthy(Drive(524288));
    ASSERT_TRUE(healthy.Made()) << healthy.err;
    ASSERT_EQ(healthy.Run({"verify", "E", "--yes"}, true), 0) << healthy.err;
    EXPECT_NE(healthy.out.find("result   no bad sectors"), std::string::npos) << healthy.out;
}

TEST(VerifyCommand, QuickPassFindsARangeLongerThanItsStep) {
    const uint64_t step = 2048;  // 256 MiB over 256 samples
    // A run of bad sectors at least as long as the step cannot fall between two samples. Here 147
    // * 2048 = 301056 lies within 300001 to 302049.
    ToolHost host(Drive(524288, {{"badSectors", {{{"first", 300001}, {"count", step + 1}}}}}));
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"--json", "verify", "E", "--yes", "--quick"}, true), 3) << host.err;
    const auto result = Events(host.out).back();
    EXPECT_EQ(result["sampleStep"], step);
    ASSERT_FALSE(result["badRanges"].empty());
    // Sampling need not hit the first bad sector, so the reported start may lie later than 300001
    // but not before it.
    EXPECT_GE(result["badRanges"][0]["first"].get<uint64_t>(), 300001u);
    // Fewer than 65536 sectors tested, an eighth of the drive, shows that the pass really was a
    // quick one.
    EXPECT_LT(result["testedSectors"].get<uint64_t>(), 524288u / 8);
}

TEST(VerifyCommand, RefusesWhatItMustNotErase) {
    struct Case {
        const char* name;
        nlohmann::json lun;
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    // Status 2 stands for a command line that is refused as given, 1 for a drive that is missing
    // or cannot be used.
    const std::vector<Case> cases = {
        {"no terminal to ask on", {}, {"verify", "E"}, 2, "give --yes"},
        {"mounted", {{"volumeHeld", true}}, {"verify", "E", "--yes"}, 1, "is in use"},
        {"write-protected", {{"status", 128}}, {"verify", "E", "--yes"}, 1, "is write-protected"},
        {"probe of a mounted drive", {{"volumeHeld", true}}, {"probe", "E"}, 1, "is in use"},
        {"no such pattern",
         {},
         {"verify", "E", "--yes", "--pattern", "stripes"},
         2,
         "'stripes' is no pattern"},
        {"no drive there", {}, {"verify", "G", "--yes"}, 1, "no supported drive"},
        {"quick and full", {}, {"verify", "E", "--yes", "--quick", "--full"}, 2, "excludes"},
    };
    for (const Case& c : cases) {
        ToolHost host(Drive(2048, c.lun));
        ASSERT_TRUE(host.Made()) << host.err;
        const std::string image = Image(host);
        // The noise covers all 2048 sectors, so a write anywhere on the drive would show in the
        // comparison below.
        FillImage(image, 2048);
        const std::string before = ReadFile(image);
        EXPECT_EQ(host.Run(c.args, true), c.exit) << c.name << ": " << host.err;
        EXPECT_NE(host.err.find(c.says), std::string::npos) << c.name << ": " << host.err;
        EXPECT_TRUE(ReadFile(image) == before) << c.name << ": the drive was written";
    }
}

TEST(VerifyCommand, JsonEventsOfAFullPass) {
    ToolHost host(Drive(65536));
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"--json", "verify", "E", "--yes"}, true), 0) << host.err;
    const auto events = Events(host.out);
    ASSERT_FALSE(events.empty());
    // Starting at -1 lets a first value of 0 count as a rise.
    int lastWrite = -1, lastRead = -1;
    for (const auto& e : events) {
        if (e["event"] != "progress") continue;
        int& last = e["phase"] == "write" ? lastWrite : lastRead;
        // Strictly rising within each phase: a percentage that is repeated or falls back fails
        // here.
        EXPECT_GT(e["value"].get<int>(), last);
        last = e["value"];
        if (e["phase"] == "read") {
            EXPECT_EQ(lastWrite, 100) << "reads come after the writes";
        }
    }
    EXPECT_EQ(lastRead, 100);
    const auto& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["mode"], "full");
    EXPECT_EQ(result["testedSectors"], 65536);
    EXPECT_EQ(result["badSectors"], 0);
    EXPECT_GT(result["writeBytesPerSecond"].get<double>(), 0);
}

TEST(RecoverCommand, VerifyAfterTheRunChecksAndLeavesAFileSystem) {
    ToolHost host(Drive(131072));
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"--json", "recover", "--yes", "--codebank", SourceDir() + "/data",
                        "--verify=full"},
                       true),
              0)
        << host.err;
    const auto events = Events(host.out);
    std::vector<std::string> list;
    for (const auto& e : events) {
        // Replays the message list as a user would see it: a clear event empties it, so only the
        // messages after the last clear are checked.
        if (e["event"] == "clear") list.clear();
        if (e["event"] == "message") list.push_back(e["text"]);
    }
    // Must hold before list[0] and list.back() are read.
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0], "磁碟修復更新精靈執行完畢!!");
    EXPECT_EQ(list.back(), "Formatting UDF Successfully!!");
    const auto& result = events.back();
    EXPECT_EQ(result["ok"], true);
    // No separate probe was asked for; the recover run reports one in its result together with the
    // verify.
    EXPECT_EQ(result["probe"]["counterfeit"], false);
    EXPECT_EQ(result["verify"]["badSectors"], 0);
    EXPECT_EQ(result["verify"]["testedSectors"], 131072);
    // Formatted again after the verify wrote over everything.
    ASSERT_EQ(host.Run({"format", "E", "--yes"}, true), 0) << host.err;
    EXPECT_NE(host.out.find("Partition"), std::string::npos) << host.out;

    EXPECT_EQ(host.Run({"recover", "--codebank", SourceDir() + "/data", "--verify=slow"}, true), 2);
}

}  // namespace
