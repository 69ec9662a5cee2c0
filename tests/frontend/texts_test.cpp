// The texts' formats, and the opening look for a drive.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <vector>

#include "frontend/recovery.h"
#include "frontend/texts.h"
#include "tests/support/sim_fixture.h"

namespace {

using trennic::testing::Drive;
using trennic::testing::TempHost;

TEST(Texts, FillPutsTheValuesInOrder) {
    struct Case {
        std::string_view format;
        std::initializer_list<std::string_view> values;
        std::string_view filled;
    };
    const Case cases[] = {
        // The window's no-drive line: an empty label leaves its leading blank.
        {mendal::texts::kWindowNoDrive, {""}, " 無發現任何Velmora隨身碟 !!"},
        {mendal::texts::kDriveFound,
         {"\\\\.\\E:", mendal::texts::kLabelRecovery},
         "於磁碟 [\\\\.\\E:] 磁碟修復精靈偵測到 Velmora 隨身碟!!"},
        {"%s%s.", {"a", "b"}, "ab."},
        // A value is taken as it is, never as a format.
        {"[%s] %s", {"%s", "x"}, "[%s] x"},
        // Slots past the values stay empty; values past the slots are dropped.
        {"a %s b %s", {"x"}, "a x b "},
        {"no slot", {"x"}, "no slot"},
        {"100% %", {}, "100% %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(mendal::Fill(c.format, c.values), c.filled);
    }
}

// Whether a drive was found is the detection's own answer, whatever the line says.
TEST(Texts, DetectDriveSaysWhetherItFoundOne) {
    {
        TempHost host(std::vector<trennic::sim::DriveSpec>{});
        const mendal::Detection d = mendal::DetectDrive();
        EXPECT_FALSE(d.found);
        EXPECT_EQ(d.text, mendal::Fill(mendal::texts::kWindowNoDrive, {""}));
    }
    {
        TempHost host({Drive('G')});
        const mendal::Detection d = mendal::DetectDrive();
        EXPECT_TRUE(d.found);
        EXPECT_EQ(d.text, mendal::DetectionLine());
    }
}

}  // namespace
