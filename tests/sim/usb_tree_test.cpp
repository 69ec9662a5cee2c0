// The virtual host's USB tree: what a "usb" section may not say, and the
// tree the simulated host builds from one.
#include <gtest/gtest.h>

#include <string>

#include "sim/internal.h"
#include "sim/usb_tree.h"

namespace trennic::sim {
namespace {

using nlohmann::json;

// Each case wraps one broken "usb" section in a host description, parses its text and checks which
// field the error blames. Indexes in field paths count from 0, so the second of two equal hubs is
// "host.usb.hubs[1].name".
TEST(UsbTreeSection, RefusalsNameTheField) {
    // Shared by most cases. With two ports, 1 and 2 are valid, so 0 and 3 probe just past either
    // end.
    const json root = {{"name", "root"}, {"ports", 2}};
    struct Case {
        const char* name;
        json usb;
        std::string field;
        std::string says;
    };
    // Brace depth matters here: a list whose items are all pairs starting with a string becomes a
    // JSON object, and one more brace pair around it makes an array of objects. Dropping a level
    // would change the section's shape, and the case would fail for another reason.
    const Case cases[] = {
        {"unknown key",
         {{"hubs", {{{"name", "r"}, {"speed", 3}}}}},
         "host.usb.hubs[0].speed",
         "unknown key"},
        {"name twice", {{"hubs", {root, root}}}, "host.usb.hubs[1].name", "used twice"},
        {"parent listed later",
         {{"hubs", {{{"name", "a"}, {"hub", "b"}, {"port", 1}}, {{"name", "b"}}}}},
         "host.usb.hubs[0].hub",
         "no hub \"b\""},
        {"port beyond the hub",
         {{"hubs", {root}}, {"devices", {{{"hub", "root"}, {"port", 3}}}}},
         "host.usb.devices[0].port",
         "ports 1 to 2"},
        {"port 0",
         {{"hubs", {root}}, {"devices", {{{"hub", "root"}, {"port", 0}}}}},
         "host.usb.devices[0].port",
         "ports 1 to 2"},
        {"port taken twice",
         {{"hubs", {root, {{"name", "t"}, {"hub", "root"}, {"port", 1}}}},
          {"devices", {{{"hub", "root"}, {"port", 1}, {"drive", "drive-E"}}}}},
         "host.usb.devices[0].port",
         "already holds hub \"t\""},
        {"drive twice",
         {{"hubs", {root}},
          {"devices",
           {{{"hub", "root"}, {"port", 1}, {"drive", "d"}},
            {{"hub", "root"}, {"port", 2}, {"drive", "d"}}}}},
         "host.usb.devices[1].drive",
         "plugged twice"},
        {"too many ports",
         {{"hubs", {{{"name", "r"}, {"ports", 256}}}}},
         "host.usb.hubs[0].ports",
         "out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json description = {{"host", {{"usb", c.usb}}}};
        auto parsed = ParseHostDescription(description.dump(), "d.json");
        // Ends the whole test, not just this case, because the checks below read the error, which
        // a successful parse would not supply.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error->file, "d.json");
        EXPECT_EQ(parsed.error->field, c.field);
        // Matches only a fragment, so the rest of the message can be reworded freely.
        EXPECT_NE(parsed.error->message.find(c.says), std::string::npos) << parsed.error->message;
    }
}

// Parses a valid section, writes it back, then builds the tree with a callback standing in for the
// drives.
TEST(UsbTreeSection, TreeFollowsTheSectionAndTheDrives) {
    // "root" and "second" name no parent hub, so each becomes the root hub of its own controller;
    // "dead" hangs off port 2 of "root".
    const json usb = {
        {"hubs",
         {{{"name", "root"}, {"ports", 3}},
          {{"name", "dead"}, {"ports", 4}, {"hub", "root"}, {"port", 2}, {"answers", false}},
          {{"name", "second"}, {"ports", 1}, {"controllerOpens", false}}}},
        {"devices",
         {{{"hub", "root"}, {"port", 1}, {"drive", "away"}},
          {{"hub", "root"}, {"port", 3}, {"drive", "two"}, {"notReady", {1}}, {"opens", false}}}}};
    auto spec = ParseUsbSpec(usb, "f", "usb");
    ASSERT_TRUE(spec) << spec.error->Describe();
    // The comparison also requires defaults to stay out of the output: an added "answers": true on
    // "root" would break it.
    EXPECT_EQ(UsbSpecToJson(*spec.value), usb);  // written back as read

    const auto tree =
        BuildUsbTree(*spec.value, [](const std::string& name) -> std::optional<PluggedDrive> {
            if (name != "two") return std::nullopt;  // "away" is rebooting
            // Two letter types and two paths describe two units, matched by position: unit 0 is
            // the CD-ROM with "/l0", unit 1 the removable disk with "/l1".
            return PluggedDrive{{LetterType::CdRom, LetterType::Removable}, {"/l0", "/l1"}};
        });
    ASSERT_EQ(tree.controllers.size(), 2u);
    EXPECT_FALSE(tree.controllers[1].opens);
    const auto& root = *tree.controllers[0].rootHub;
    ASSERT_EQ(root.ports.size(), 3u);
    // Ports are stored from index 0, so this is port 1. Its drive "away" got no answer from the
    // callback, and the port reads as empty rather than as an error.
    EXPECT_EQ(root.ports[0].content, platform::UsbPortContent::Empty);
    EXPECT_FALSE(root.ports[1].hub->answers);
    // The section gives this hub 4 ports, but a hub that does not answer cannot list them.
    EXPECT_TRUE(root.ports[1].hub->ports.empty());
    const auto& two = root.ports[2].device;
    ASSERT_EQ(two.units.size(), 2u);
    EXPECT_EQ(two.units[0].kind, platform::UsbUnitKind::CdRom);
    EXPECT_TRUE(two.units[0].ready);
    // The section's "notReady" list holds unit index 1, so only the second unit is affected.
    EXPECT_FALSE(two.units[1].ready);
    // The device is listed with "opens" false; the expected path is the callback's "/l0" with
    // "?held" appended.
    EXPECT_EQ(two.units[0].interfacePaths, std::vector<std::string>{"/l0?held"});
}

}  // namespace
}  // namespace trennic::sim
