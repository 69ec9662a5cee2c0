/*
 * Checks the library's process-wide settings: their start values, how the exported setters store
 * and cut text, and that null arguments are ignored. Tests write through the setters and look at
 * the result through the getters or directly in KitSettings. Nothing restores the settings
 * afterwards, so StartValues holds only while no setter has run in the process, which makes the
 * order of the tests matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/settings.h"
#include "trennic.h"

using trennic::device::KitSettings;

TEST(Settings, StartValues) {
    unsigned char mask = 0;
    gGetControllerType(&mask);
    EXPECT_EQ(mask, 0xFF);
    // Nonzero starts prove that the getter writes both zeros.
    unsigned short vid = 1, pid = 1;
    gGetCheckVidPid(&vid, &pid);
    EXPECT_EQ(vid, 0);
    EXPECT_EQ(pid, 0);
    EXPECT_STREQ(KitSettings().defaultLabel, "NONAME");
    EXPECT_STREQ(KitSettings().lun0Label, "NONAME");
    EXPECT_STREQ(KitSettings().lun1Label, "NONAME");
    EXPECT_STREQ(KitSettings().imagePath, "");
}

TEST(Settings, MaskAndIdentifiersAreStoredAsGiven) {
    gSetControllerType(0x04);
    gSetCheckVidPid(0x1234, 0xABCD);
    unsigned char mask = 0;
    unsigned short vid = 0, pid = 0;
    gGetControllerType(&mask);
    gGetCheckVidPid(&vid, &pid);
    EXPECT_EQ(mask, 0x04);
    EXPECT_EQ(vid, 0x1234);
    EXPECT_EQ(pid, 0xABCD);
}

TEST(Settings, LabelsAreCutToElevenAndStayTerminated) {
    struct Case {
        void (*set)(const char*);
        char* field;
    } cases[] = {{gSetDefaultLabel, KitSettings().defaultLabel},
                 {gSetLUN0Label, KitSettings().lun0Label},
                 {gSetLUN1Label, KitSettings().lun1Label}};
    for (auto& c : cases) {
        // Fourteen characters are cut to the first eleven, FOURTEENCHA, which leaves index 11 for
        // the terminator.
        c.set("FOURTEENCHARSX");
        EXPECT_STREQ(c.field, "FOURTEENCHA");
        EXPECT_EQ(c.field[11], 0);
        c.set("AB");
        EXPECT_STREQ(c.field, "AB");
        for (int i = 2; i < 12; ++i) EXPECT_EQ(c.field[i], 0) << i;  // old bytes cleared
        c.set("");
        EXPECT_STREQ(c.field, "");
        c.set("ELEVENCHARS");
        EXPECT_STREQ(c.field, "ELEVENCHARS");
    }
}

TEST(Settings, PathsAreCutTo260) {
    struct Case {
        void (*set)(const char*);
        char* field;
    } cases[] = {{gSetImagePath, KitSettings().imagePath},
                 {gSetHiddenPath, KitSettings().hiddenPath},
                 {gSetLUN0Path, KitSettings().lun0Path},
                 {gSetLUN1Path, KitSettings().lun1Path}};
    // Exactly 260 characters must survive whole, so the fields need at least 261 bytes to hold the
    // terminator at index 260.
    const std::string exact(260, 'p');
    const std::string longer(300, 'q');
    for (auto& c : cases) {
        c.set(exact.c_str());
        EXPECT_EQ(std::string(c.field), exact);
        EXPECT_EQ(c.field[260], 0);
        c.set(longer.c_str());
        EXPECT_EQ(std::string(c.field), longer.substr(0, 260));
        c.set("short");
        EXPECT_STREQ(c.field, "short");
        // The terminator of "short" sits at index 5. A zero at 6, where a 'q' stood before, shows
        // that the old text was cleared beyond it.
        EXPECT_EQ(c.field[6], 0);
    }
}

TEST(Settings, NullTextChangesNothing) {
    gSetLUN0Label("KEEP");
    gSetLUN0Label(nullptr);
    gSetImagePath(nullptr);
    gGetControllerType(nullptr);
    gGetCheckVidPid(nullptr, nullptr);
    EXPECT_STREQ(KitSettings().lun0Label, "KEEP");
}
