// The topology match on the virtual host: numbering across calls, the port
// outcomes, and what the walk sends and opens.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "device/topology.h"
#include "sim/usb_tree.h"
#include "topology_fixture.h"

namespace trennic::testing {
namespace {

sim::DriveSpec NamedDrive(char letter, uint32_t chip, json device = json::object()) {
    return Drive(letter, chip, std::move(device));
}

TEST_F(TopologySim, NoControllerOrNoAnsweringHubReportsNothing) {
    const std::vector<json> trees = {
        json::array(),
        json::array({{{"name", "root"}, {"ports", 4}, {"controllerOpens", false}}}),
        json::array({{{"name", "root"}, {"ports", 4}, {"answers", false}}}),
    };
    for (size_t i = 0; i < trees.size(); ++i) {
        SCOPED_TRACE(i);
        TearDown();
        SetUp();
        json devices = json::array();
        if (!trees[i].empty()) devices.push_back(Plug("root", 1, "drive-E"));
        Make({NamedDrive('E', 0x28060100)}, trees[i], devices);
        EXPECT_TRUE(Present(CallGetDiskList2()).empty());
        EXPECT_TRUE(Trace().empty());
    }
}

TEST_F(TopologySim, NumbersStayUntilTheHubsChange) {
    Make({NamedDrive('E', 0x28060100), NamedDrive('F', 0x16031109), NamedDrive('G', 0x28060200)},
         json::array({Hub("root", 4), Hub("tower", 4, "root", 1)}),
         json::array({Plug("tower", 2, "drive-E"), Plug("tower", 4, "drive-F")}));
    const std::string e = Path("drive-E"), f = Path("drive-F"), g = Path("drive-G");

    // First call: the leaf hub's ports are 0 to 3; the root hub's carry no number.
    EXPECT_EQ(Present(CallGetDiskList2()), (std::map<int, std::string>{{1, e}, {3, f}}));
    EXPECT_EQ(PortNumbers(1), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(PortNumbers(0), (std::vector<int>{-1, -1, -1, -1}));

    // Same hubs: the numbers stay, position 1 empties.
    ASSERT_TRUE(sim::UnplugDrive(hostDir_, 'E'));
    EXPECT_EQ(Present(CallGetDiskList2()), (std::map<int, std::string>{{3, f}}));
    EXPECT_EQ(PortNumbers(1), (std::vector<int>{0, 1, 2, 3}));

    // A drive straight on the root hub takes the next number, after every leaf port.
    ASSERT_TRUE(sim::PlugDrive(hostDir_, 'G', "root", 3));
    EXPECT_EQ(Present(CallGetDiskList2()), (std::map<int, std::string>{{3, f}, {4, g}}));
    ASSERT_TRUE(sim::PlugDrive(hostDir_, 'E', "tower", 2));
    EXPECT_EQ(Present(CallGetDiskList2()), (std::map<int, std::string>{{1, e}, {3, f}, {4, g}}));
    EXPECT_EQ(PortNumbers(0), (std::vector<int>{-1, -1, 4, -1}));

    // A new hub: numbering starts over, its ports come before the root hub's drive.
    sim::UsbHubSpec second;
    second.name = "second";
    second.parent = "root";
    second.port = 2;
    ASSERT_TRUE(sim::AddHub(hostDir_, second));
    EXPECT_EQ(Present(CallGetDiskList2()), (std::map<int, std::string>{{1, e}, {3, f}, {8, g}}));
    EXPECT_EQ(PortNumbers(2), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(PortNumbers(0), (std::vector<int>{-1, -1, 8, -1}));
}

TEST_F(TopologySim, DeepestLeafHubsFirstAndWideHubsWhole) {
    // root: A on port 1 (B below it on A's port 1), C with ten ports on port 2.
    Make({NamedDrive('E', 0x28060100), NamedDrive('F', 0x28060100), NamedDrive('G', 0x28060100),
          NamedDrive('H', 0x28060100)},
         json::array({Hub("root", 2), Hub("A", 4, "root", 1), Hub("B", 7, "A", 1),
                      Hub("C", 10, "root", 2)}),
         json::array({Plug("B", 7, "drive-E"), Plug("C", 9, "drive-F"), Plug("C", 10, "drive-G"),
                      Plug("A", 3, "drive-H")}));
    // B (depth 2) is 0-6, C 7-16, then A's drive 17. Only 0 to 15 are reported.
    EXPECT_EQ(Present(CallGetDiskList2()),
              (std::map<int, std::string>{{6, Path("drive-E")}, {15, Path("drive-F")}}));
    EXPECT_EQ(PortNumbers(2), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(PortNumbers(3), (std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(PortNumbers(1), (std::vector<int>{-1, -1, 17, -1}));
    // A second call finds the same hubs and gives the same answer.
    EXPECT_EQ(Present(CallGetDiskList2()),
              (std::map<int, std::string>{{6, Path("drive-E")}, {15, Path("drive-F")}}));
}

TEST_F(TopologySim, PortOutcomesAndTheCommandsBehindThem) {
    auto twoLuns = [](char letter, bool secondReady, sim::LetterType firstType) {
        sim::DriveSpec d = Drive(letter, 0x28060100);
        d.luns[0].type = firstType;
        d.luns.push_back(sim::LunSpec{0x8000, 0});
        d.name = std::string("two-") + letter + (secondReady ? "-ready" : "-not-ready");
        return d;
    };
    struct Case {
        sim::DriveSpec drive;
        json plug;  // extra keys of the device entry
        bool reported;
        bool examined;  // opened and asked the two questions
    };
    std::vector<Case> cases = {
        {NamedDrive('E', 0x16030801), {}, true, true},
        {NamedDrive('F', 0x16030801, {{"portMarker", false}}), {}, false, true},
        {NamedDrive('G', 0x16031109, {{"portMarker", false}}), {}, true, true},
        {NamedDrive('H', 0x28060100), {}, true, true},
        {NamedDrive('I', 0x28060200), {}, true, true},
        {NamedDrive('J', 0x28060100), {{"serialString", false}}, false, false},
        {twoLuns('K', false, sim::LetterType::Removable), {{"notReady", {1}}}, false, false},
        {twoLuns('L', true, sim::LetterType::CdRom), {}, true, true},
        {NamedDrive('M', 0x28060100), {{"opens", false}}, true, false},
        {NamedDrive('N', 0x02010000), {}, false, true},
    };
    std::vector<sim::DriveSpec> drives;
    json devices = json::array();
    for (size_t i = 0; i < cases.size(); ++i) {
        drives.push_back(cases[i].drive);
        const std::string name = cases[i].drive.name.empty()
                                     ? std::string("drive-") + cases[i].drive.luns[0].letter
                                     : cases[i].drive.name;
        json d = Plug("tower", static_cast<int>(i) + 1, name);
        for (auto it = cases[i].plug.begin(); it != cases[i].plug.end(); ++it) {
            d[it.key()] = it.value();
        }
        devices.push_back(d);
    }
    devices.push_back(Plug("tower", 12, ""));  // a device without storage
    Make(drives, json::array({Hub("root", 2), Hub("tower", 12, "root", 1)}), devices);
    ClearTrace();

    const auto present = Present(CallGetDiskList2());
    const auto sent = CommandsByDrive();
    size_t examined = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string name =
            c.drive.name.empty() ? std::string("drive-") + c.drive.luns[0].letter : c.drive.name;
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        EXPECT_EQ(present.count(static_cast<int>(i)), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(present.at(static_cast<int>(i)).rfind(path, 0), 0u);
            EXPECT_EQ(device::Topology().hubs[1].ports[i].state,
                      c.examined ? device::PortState::Found : device::PortState::OpenFailed);
        }
        const auto it = sent.find(path);
        if (!c.examined) {
            EXPECT_EQ(it, sent.end());
            continue;
        }
        ++examined;
        ASSERT_NE(it, sent.end());
        EXPECT_EQ(it->second, (std::vector<std::string>{"ca 00 00 00 00 00 00 00 00 00",
                                                        "c0 00 01 78 00 00 00 00 00 00"}));
    }
    EXPECT_EQ(sent.size(), examined);             // nothing went anywhere else
    EXPECT_EQ(counting_->Opens(), examined + 1);  // and the path that did not open
    EXPECT_EQ(counting_->StillOpen(), 0u);
}

// The hubs of host.json replaced in place, as when a hub is swapped for another.
void ReplaceHubs(const std::string& hostDir, const json& hubs, const json& devices) {
    const std::string file = hostDir + "/host.json";
    std::ifstream in(file);
    json host = json::parse(in);
    host["usb"] = {{"hubs", hubs}, {"devices", devices}};
    std::ofstream(file) << host.dump(2);
}

// Whether the numbering starts over between two calls: a hub swapped for
// one of another port count or name at the same place must start it over
// (else the new hub's ports keep the old one's numbers, or none); a hub that
// stays dead must not (else the drives on numbered-by-drive ports move at
// every call).
TEST_F(TopologySim, StartsOverForASwappedHubNotForOneThatStaysDead) {
    struct Case {
        const char* name;
        json hubs, devices;            // first call
        json hubsAfter, devicesAfter;  // second call
        std::map<int, std::string> first, second;
    };
    const json root4 = Hub("root", 4);
    const json dead = {
        {"name", "dead"}, {"ports", 4}, {"hub", "root"}, {"port", 4}, {"answers", false}};
    const std::string e = "drive-E", f = "drive-F", g = "drive-G";
    const std::vector<Case> cases = {
        {"two ports become four",
         json::array({root4, Hub("tower", 2, "root", 1)}),
         json::array({Plug("tower", 1, e), Plug("root", 3, f)}),
         json::array({root4, Hub("tower", 4, "root", 1)}),
         json::array({Plug("tower", 1, e), Plug("tower", 3, g), Plug("root", 3, f)}),
         {{0, e}, {2, f}},
         {{0, e}, {2, g}, {4, f}}},
        {"another hub of the same size",
         json::array({root4, Hub("tower", 4, "root", 1)}),
         json::array({Plug("tower", 1, e), Plug("root", 3, f)}),
         json::array({root4, Hub("other", 4, "root", 1)}),
         json::array({Plug("other", 1, e), Plug("root", 2, g), Plug("root", 3, f)}),
         {{0, e}, {4, f}},
         {{0, e}, {4, g}, {5, f}}},
        {"a hub that stays dead",
         json::array({root4, Hub("tower", 4, "root", 1), dead}),
         json::array({Plug("tower", 1, e), Plug("root", 3, f)}),
         json::array({root4, Hub("tower", 4, "root", 1), dead}),
         json::array({Plug("tower", 1, e), Plug("root", 2, g), Plug("root", 3, f)}),
         {{0, e}, {4, f}},
         {{0, e}, {4, f}, {5, g}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Make(
            {NamedDrive('E', 0x28060100), NamedDrive('F', 0x28060100), NamedDrive('G', 0x28060100)},
            c.hubs, c.devices);
        auto paths = [&](const std::map<int, std::string>& byName) {
            std::map<int, std::string> byPath;
            for (const auto& [position, drive] : byName) byPath[position] = Path(drive);
            return byPath;
        };
        EXPECT_EQ(Present(CallGetDiskList2()), paths(c.first));
        ReplaceHubs(hostDir_, c.hubsAfter, c.devicesAfter);
        EXPECT_EQ(Present(CallGetDiskList2()), paths(c.second));
    }
}

}  // namespace
}  // namespace trennic::testing
