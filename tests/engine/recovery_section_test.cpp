// The "recovery" section of a drive description.
#include <gtest/gtest.h>

#include "sim/firmware.h"

namespace trennic::sim {
namespace {

// Feeds faulty and sound recovery sections to ValidateRecoverySection, which returns an error or
// nothing. An error names the file and the dotted path of the offending field, and the tests
// compare that path exactly.
TEST(RecoverySection, RefusesWhatItDoesNotKnow) {
    using nlohmann::json;
    struct Case {
        json section;
        const char* field;
    };
    // An unknown key is reported under its own name: busyForEver, with a capital E, is refused as
    // a key, while the correct busyForever is refused for its value. Several rows sit just outside
    // a limit, such as 0 and 9 for chips or 3 for failLlfPass.
    const Case cases[] = {
        {json::array(), "recovery"},
        {{{"chip", 1}}, "recovery.chip"},
        {{{"faults", {{"busyForEver", "llf"}}}}, "recovery.faults.busyForEver"},
        {{{"faults", {{"busyForever", "format"}}}}, "recovery.faults.busyForever"},
        {{{"faults", {{"resultBytes", {1}}}}}, "recovery.faults.resultBytes"},
        {{{"faults", {{"badSignature", 1}}}}, "recovery.faults.badSignature"},
        {{{"faults", {{"failLlfPass", 3}}}}, "recovery.faults.failLlfPass"},
        {{{"geometry", {1, 2, 3}}}, "recovery.geometry"},
        {{{"geometry", {1, 2, 3, 4, 8}}}, "recovery.geometry"},
        {{{"chips", 0}}, "recovery.chips"},
        {{{"chips", 9}}, "recovery.chips"},
        {{{"codeBankVersion", "TOOLONGV"}}, "recovery.codeBankVersion"},
        {{{"partNumber", std::string(33, 'P')}}, "recovery.partNumber"},
        {{{"fdmImage", "C"}}, "recovery.fdmImage"},
        {{{"infoBlock", -1}}, "recovery.infoBlock"},
        {{{"fdmNumber", 10000}}, "recovery.fdmNumber"},
    };
    for (const auto& c : cases) {
        auto error = ValidateRecoverySection(c.section, "drive.json");
        // Must be an ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(error.has_value()) << c.section.dump();
        EXPECT_EQ(error->file, "drive.json");
        EXPECT_EQ(error->field, c.field) << c.section.dump();
    }
    const json sound = {
        {"geometry", {2, 0, 0, 0, 6}},
        {"infoBlock", 3},
        {"chips", 4},
        {"codeBankDate", "080101"},
        {"fdmImage", "B"},
        {"faults",
         {{"busyForever", "erase"}, {"resultBytes", {0x65, 0}}, {"capacityShortAfterLlf", true}}}};
    EXPECT_FALSE(ValidateRecoverySection(sound, "drive.json").has_value());
    // An empty object is valid, so all fields are optional; an empty array is refused above for
    // its type.
    EXPECT_FALSE(ValidateRecoverySection(json::object(), "drive.json").has_value());
}

}  // namespace
}  // namespace trennic::sim
