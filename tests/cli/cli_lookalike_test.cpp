// Look-alike drives (one model: the same chip, flash and geometry, so the
// same identity once erased) each stopped right after its erase, then
// finished by one `recover --all`: each from its own journal, its settings
// sector byte for byte what a clean run leaves on it, and no journal left.
// Then the same with nothing to tell the journals apart: nothing written.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend/recovery_support.h"
#include "trennic.h"

namespace {

using mendal::testing::DemoCodeBank;
using mendal::testing::Event;
using mendal::testing::RecordingReport;
using mendal::testing::Recover;
using trennic::testing::Drive;
using trennic::testing::TempHost;
using json = nlohmann::json;

constexpr uint64_t kCapacity = 262144;
const std::vector<char> kLetters = {'E', 'F', 'G', 'H'};

// Four drives of one model on ports 1 to 4 of a leaf hub; E and F share a
// serial, G and H have none (a serial may tell nothing apart).
trennic::sim::HostSpec OnTower() {
    trennic::sim::HostSpec spec;
    json devices = json::array();
    for (size_t i = 0; i < kLetters.size(); ++i) {
        devices.push_back(
            {{"hub", "tower"}, {"port", i + 1}, {"drive", std::string("drive-") + kLetters[i]}});
    }
    spec.usb = {{"hubs",
                 {{{"name", "root"}, {"ports", 2}},
                  {{"name", "tower"}, {"ports", 4}, {"hub", "root"}, {"port", 1}}}},
                {"devices", devices}};
    return spec;
}

std::vector<trennic::sim::DriveSpec> LookAlikes() {
    std::vector<trennic::sim::DriveSpec> drives;
    for (char letter : kLetters) {
        auto d = Drive(letter, 0x28060100, kCapacity);
        if (letter == 'E' || letter == 'F') d.serial = "SAME0001";
        if (letter == 'G' || letter == 'H') d.device["blankSerial"] = true;
        drives.push_back(d);
    }
    return drives;
}

std::map<char, std::array<uint8_t, 512>> SettingsSectors(const TempHost& host) {
    std::map<char, std::array<uint8_t, 512>> sectors;
    for (char letter : kLetters) {
        sectors[letter] = host.State(std::string("drive-") + letter)->ReservedSector(1);
    }
    return sectors;
}

// This process recovers the drive on `letter` and stops once it is erased.
void StopAfterTheErase(char letter) {
    std::atomic<int> stop{0};
    mendal::RecoveryOptions options = DemoCodeBank();
    options.driveLetter = letter;
    options.stopRequested = &stop;
    RecordingReport report;
    report.onEvent = [&](const Event& e) {
        if (e.kind == Event::Line && e.text == "Erase UFD Successfully!!") stop = 1;
    };
    const auto out = Recover(report, options);
    EXPECT_TRUE(out.interrupted) << letter;
    EXPECT_FALSE(out.journalPath.empty()) << letter;
}

int RunTool(const TempHost& host, const std::string& args, std::string& out) {
    const std::string file = host.Dir() + "/../tool.out";
    const std::string command = std::string(TRENNIC_CLI_PATH) + " --sim '" + host.Dir() + "' " +
                                args + " </dev/null >'" + file + "' 2>&1";
    const int rc = std::system(command.c_str());
    std::ifstream in(file);
    out.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Codebank() {
    return " --codebank '" + mendal::testing::SourceDir() + "/data'";
}

TEST(LookAlikes, EachStoppedDriveIsFinishedFromItsOwnJournal) {
    std::map<char, std::array<uint8_t, 512>> want;
    {
        TempHost clean(LookAlikes(), OnTower());
        std::string out;
        ASSERT_EQ(RunTool(clean, "recover --all --yes" + Codebank(), out), 0) << out;
        want = SettingsSectors(clean);
    }
    ASSERT_EQ(want['E'], want['F']) << "E and F are alike to the byte";
    ASSERT_NE(want['E'], want['G']);

    TempHost host(LookAlikes(), OnTower());
    for (char letter : kLetters) StopAfterTheErase(letter);
    uint32_t kept = 0;
    ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &kept), 0u);
    EXPECT_EQ(kept, kLetters.size()) << "one journal per drive, look-alike or not";

    std::string out;
    ASSERT_EQ(RunTool(host, "--json recover --all --yes" + Codebank(), out), 0) << out;
    std::set<std::string> resumed, journals;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto e = json::parse(line, nullptr, false);
        if (e.is_discarded() || e.value("event", "") != "message") continue;
        const std::string text = e.value("text", "");
        if (text.rfind("Finishing the interrupted recovery", 0) == 0) {
            resumed.insert(e["drive"].get<std::string>());
            journals.insert(text);
        }
    }
    EXPECT_EQ(resumed, (std::set<std::string>{"E:", "F:", "G:", "H:"})) << out;
    EXPECT_EQ(journals.size(), kLetters.size()) << "each from a journal of its own";
    host.Reinstall();
    EXPECT_EQ(SettingsSectors(host), want);
    ASSERT_EQ(Trennic_ListJournals(nullptr, 0, &kept), 0u);
    EXPECT_EQ(kept, 0u);
}

// The journals of two look-alikes with serials of their own, kept without
// places (the first journal version, or a host that cannot place drives),
// fit both drives: the run names them and writes nothing until one is given.
TEST(LookAlikes, JournalsThatNothingTellsApartStopTheRunBeforeAnyWrite) {
    TempHost host({Drive('E', 0x28060100, kCapacity), Drive('F', 0x28060100, kCapacity)},
                  OnTower());
    StopAfterTheErase('E');
    StopAfterTheErase('F');
    char list[4096] = {};
    uint32_t count = 0;
    ASSERT_EQ(Trennic_ListJournals(list, sizeof list, &count), 0u);
    ASSERT_EQ(count, 2u);
    // The places are lost: each journal saved again without one.
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) {
        TN_JOURNAL j{};
        ASSERT_EQ(Trennic_LoadJournal(p, &j), 0u);
        ASSERT_EQ(Trennic_RemoveJournal(p), 0u);
        char saved[512];
        ASSERT_EQ(Trennic_SaveJournal(&j, saved, sizeof saved), 0u);
    }
    host.ClearTrace();
    std::string out;
    EXPECT_EQ(
        RunTool(host, "--trace '" + host.TracePath() + "' recover --drive E --yes" + Codebank(),
                out),
        1);
    EXPECT_NE(out.find("more than one journal fits this drive: "), std::string::npos) << out;
    EXPECT_NE(out.find("give --journal FILE"), std::string::npos) << out;
    for (const auto& line : host.Trace()) {
        EXPECT_NE(line.opcode(), 0xD3) << "a settings sector was written";
        EXPECT_NE(line.opcode(), 0xC6) << "an erase was started";
    }
}

}  // namespace
