// `trennic recover` on a host with two drives where the one recovered
// reboots: the other drive gets no command after the reboot, and each
// settings sector in the drive files ends as its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_host.h"

namespace {

using namespace mendal::testing;

constexpr size_t kSector = 512;
constexpr size_t kStateByte = 59;  // the reboot request, cleared by a finished run

// Only a drive with `reboots` set gets the `ublkState` entry, and `rebootLetter` is left out when
// `backOn` is 0. The absence time is written either way.
nlohmann::json Drive(char letter, const std::string& serial, bool reboots, uint32_t absentMs,
                     char backOn) {
    nlohmann::json d = {
        {"name", std::string("drive-") + letter},
        {"chipId", "0x28060100"},
        {"serial", serial},
        {"luns",
         {{{"capacity", 1048576}, {"letter", std::string(1, letter)}, {"type", "removable"}}}},
        {"rebootAbsentMs", absentMs}};
    if (reboots) d["recovery"] = {{"ublkState", 2}};
    if (backOn != 0) d["rebootLetter"] = std::string(1, backOn);
    return d;
}

// The settings sector (reserved sector 1) as the drive's files keep it.
std::string SettingsSector(const ToolHost& host, char letter) {
    // Sector 1 is bytes 512 to 1023 of the file. A file shorter than 1024 bytes gives an empty
    // string, which the size checks before the run turn into a failure.
    const std::string all =
        ReadFile(host.HostDir() + "/drive-" + std::string(1, letter) + "/state/reserved.bin");
    return all.size() >= 2 * kSector ? all.substr(kSector, kSector) : std::string();
}

// Runs each case with and without a USB tree, on a new two-drive host each time. It keeps both
// settings sectors, runs the recovery, finds the reboot in the trace, then checks the lines after
// it and both sectors again.
TEST(RecoverTwoDrives, OnlyTheRebootedDriveIsTouchedAfterItsReboot) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        char rebooting;
        uint32_t absentMs;
        char backOn;
    };
    const Case cases[] = {
        {"--drive F", {"--drive", "F"}, 'F', 3000, 0},
        {"--drive F, back on D", {"--drive", "F"}, 'F', 3000, 'D'},
        {"plain, E slow to come back", {}, 'E', 20000, 0},
    };
    for (const bool usb : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (usb ? " (USB tree)" : ""));
            nlohmann::json host = nlohmann::json::object();
            if (usb) {
                host["usb"] = {{"hubs", {{{"name", "root"}, {"ports", 2}}}},
                               {"devices",
                                {{{"hub", "root"}, {"port", 1}, {"drive", "drive-E"}},
                                 {{"hub", "root"}, {"port", 2}, {"drive", "drive-F"}}}}};
            }
            // Exactly one of the two drives reboots, and only that one can be given another letter
            // to come back on.
            const bool e = c.rebooting == 'E';
            ToolHost tool(ToolHost::Description{
                {{"host", host},
                 {"drives",
                  {Drive('E', "VM2806E0000417", e, c.absentMs, e ? c.backOn : 0),
                   Drive('F', "VM2806F0000999", !e, c.absentMs, e ? 0 : c.backOn)}}}});
            ASSERT_TRUE(tool.Made()) << tool.err;
            // Both sectors have to be read before the run, as the checks at the end compare
            // against these copies.
            const std::string eBefore = SettingsSector(tool, 'E');
            const std::string fBefore = SettingsSector(tool, 'F');
            ASSERT_EQ(eBefore.size(), kSector);

            std::vector<std::string> args = {"--trace", tool.TracePath(), "recover",
                                             "--yes",   "--codebank",     SourceDir() + "/data"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ASSERT_EQ(tool.Run(args, true), 0) << tool.err;

            // The reboot: the restart jump's entry write, then the reset.
            const auto trace = SplitLines(ReadFile(tool.TracePath()));
            // The trace's size stands for "not found", which the assertion below catches. The loop
            // does not stop at a match, so the last matching line counts as the reboot.
            size_t reboot = trace.size();
            for (size_t i = 0; i < trace.size(); ++i) {
                if (trace[i].find(" c1 00 90 10 37 ") != std::string::npos) reboot = i;
            }
            ASSERT_LT(reboot, trace.size());
            const std::string other = e ? "F:" : "E:";
            for (size_t i = reboot + 1; i < trace.size(); ++i) {
                // `rfind` from position 0 can match only at the start of the line, so a result of
                // 0 means the command went to the other drive.
                EXPECT_NE(trace[i].rfind(other, 0), 0u) << "line " << i << ": " << trace[i];
            }
            std::string ownBefore = e ? eBefore : fBefore;
            // The recovered drive's sector may differ from its earlier contents in this one byte
            // alone, which must end as 1; the other drive's sector may not differ at all.
            ownBefore[kStateByte] = 1;
            EXPECT_EQ(SettingsSector(tool, c.rebooting), ownBefore);
            EXPECT_EQ(SettingsSector(tool, e ? 'F' : 'E'), e ? fBefore : eBefore);
        }
    }
}

}  // namespace
