// The "older" section of a drive description, and its round trip through
// drive.json.
#include <gtest/gtest.h>

#include "sim/firmware.h"
#include "sim/internal.h"

namespace trennic::sim {
namespace {

using nlohmann::json;

// Each section holds one bad value, and field is the dotted path the error has to name.
TEST(OlderSection, RefusesWhatItDoesNotKnow) {
    struct Case {
        json section;
        const char* field;
    };
    // The flashId cases fail by length (three entries) and by range (256 does not fit a byte). The
    // slots cases are an empty list, a repeated slot and slot 8. Setting infoBlock to 16 is
    // reported against dataStartBlock, so the named field need not be the one that was set.
    const Case cases[] = {
        {json::array(), "older"},
        {{{"chips", 2}}, "older.chips"},
        {{{"flashId", {1, 2, 3}}}, "older.flashId"},
        {{{"flashId", {1, 2, 3, 4, 256}}}, "older.flashId"},
        {{{"slots", json::array()}}, "older.slots"},
        {{{"slots", {0, 0}}}, "older.slots"},
        {{{"slots", {8}}}, "older.slots"},
        {{{"geometry", {4, 4, 4, 4, 4}}}, "older.geometry"},
        {{{"infoBlock", 16}}, "older.dataStartBlock"},
        {{{"faults", {{"failLlfPass", 0}}}}, "older.faults.failLlfPass"},
        {{{"faults", {{"infoSectorError", 4}}}}, "older.faults.infoSectorError"},
        {{{"faults", {{"busyForever", "fdm"}}}}, "older.faults.busyForever"},
        {{{"faults", {{"missingInfo", true}}}}, "older.faults.missingInfo"},
    };
    for (const auto& c : cases) {
        auto error = ValidateOlderSection(c.section, "drive.json");
        // Stops here if the section was accepted, because the next line reads through the
        // optional.
        ASSERT_TRUE(error.has_value()) << c.section.dump();
        EXPECT_EQ(error->field, c.field) << c.section.dump();
    }
    // An empty result means accepted.
    EXPECT_FALSE(ValidateOlderSection(
        {{"slots", {0, 1}}, {"geometry", {2, 2, 2, 2, 0}}, {"faults", {{"busyForever", "llf"}}}},
        "drive.json"));
}

TEST(OlderSection, KeptInTheDriveDescription) {
    DriveSpec drive;
    drive.name = "drive-E";
    drive.serial = "SERIAL1";
    drive.luns.push_back(LunSpec{4096, 'E'});
    drive.older = {{"slots", {0, 1}}};
    const json j = DriveSpecToJson(drive);
    // Compared in the JSON as well as after parsing, so a loss can be pinned to writing or to
    // reading.
    EXPECT_EQ(j["older"], drive.older);
    auto back = ParseDriveSpec(j, "drive.json");
    ASSERT_TRUE(back.value.has_value()) << back.error->Describe();
    EXPECT_EQ(back.value->older, drive.older);
    // A drive without the section keeps none.
    drive.older = nullptr;
    // A null section leaves the key out instead of writing a null.
    EXPECT_FALSE(DriveSpecToJson(drive).contains("older"));
    // Starts from the description that parsed above, so the number in place of the slot list is
    // the one reason for refusal.
    json wrong = j;
    wrong["older"] = {{"slots", 3}};
    EXPECT_FALSE(ParseDriveSpec(wrong, "drive.json").value.has_value());
}

}  // namespace
}  // namespace trennic::sim
