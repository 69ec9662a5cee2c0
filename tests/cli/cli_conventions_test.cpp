// What users of disk tools expect of the command line: typos answered with
// the nearest word, global options on either side of the command, results
// on stdout and progress on stderr, labels the volume cannot hold refused,
// and a verify that says what it left on the drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/tool_host.h"

namespace mendal::testing {
namespace {

nlohmann::json SmallDrive() {
    return {{"name", "drive-E"},
            {"chipId", "0x28060100"},
            {"luns", {{{"capacity", 131072}, {"letter", "E"}, {"type", "removable"}}}}};
}

TEST(Typos, TheToolSaysWhatItDoesNotKnowAndExits2) {
    ToolHost host(SmallDrive());
    ASSERT_TRUE(host.Made()) << host.err;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"reocver"}, "trennic: 'reocver' is no command; did you mean 'recover'?\n"},
        {{"recover", "--yse"},
         "trennic recover: '--yse' is no option here; did you mean '--yes'?\n"},
        {{"key", "frmat", "E"}, "trennic key: 'frmat' is no command; did you mean 'format'?\n"},
        {{"scan", "--jsno"}, "trennic scan: '--jsno' is no option here; did you mean '--json'?\n"},
        {{"format", "E", "--lable=X"},
         "trennic format: '--lable' is no option here; did you mean '--label'?\n"},
        {{"zzzz"}, "trennic: 'zzzz' is no command (trennic --help lists them)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.Run(c.args, true), 2) << c.args.front();
        EXPECT_EQ(host.err, c.err);
        EXPECT_TRUE(host.out.empty()) << host.out;
    }
    // A refusal that is no typo keeps the parser's own reason.
    EXPECT_EQ(host.Run({"format", "E", "--fs", "ntfs"}, true), 2);
    EXPECT_NE(host.err.find("ntfs"), std::string::npos) << host.err;
}

TEST(GlobalOptions, StandOnEitherSideOfTheCommand) {
    ToolHost host(SmallDrive());
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"--sim", host.HostDir(), "--json", "scan"}), 0) << host.err;
    const std::string before = host.out;
    ASSERT_EQ(host.Run({"scan", "--json", "--sim", host.HostDir()}), 0) << host.err;
    EXPECT_EQ(host.out, before);
    EXPECT_EQ(nlohmann::json::parse(host.out)[0]["letter"], "E");
    // The trace named after the command gets the command's lines.
    ASSERT_EQ(host.Run({"chipid", "E", "--trace", host.TracePath(), "--sim", host.HostDir()}), 0)
        << host.err;
    EXPECT_FALSE(ReadFile(host.TracePath()).empty()) << "the trace after the command counts";
}

TEST(Labels, ALabelTheVolumeCannotHoldIsRefusedWithTheReason) {
    ToolHost host(SmallDrive());
    ASSERT_TRUE(host.Made()) << host.err;
    struct Case {
        std::vector<std::string> args;
        std::string reason;  // empty: accepted
    };
    const Case cases[] = {
        {{"format", "E", "--label", "A.B"}, "the volume label 'A.B' cannot hold '.'"},
        {{"format", "E", "--label", "ÄB"}, "the volume label 'ÄB' cannot hold 'Ä'"},
        {{"format", "E", "--label", "TWELVE CHARS"}, "has 12 characters"},
        {{"key", "format", "E", "data=100", "--label1", "A/B"},
         "the volume label 'A/B' cannot hold '/'"},
        {{"format", "E", "--label", "MY DISK 01"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--yes");
        const int status = host.Run(args, true);
        if (c.reason.empty()) {
            EXPECT_EQ(status, 0) << host.err;
            continue;
        }
        EXPECT_EQ(status, 2) << c.reason;
        EXPECT_NE(host.err.find(c.reason), std::string::npos) << host.err;
        EXPECT_EQ(host.err.find("drive E:"), std::string::npos) << "refused before any erase";
    }
}

TEST(Verify, SaysTheDriveHoldsNoFileSystemOrPutsOneBack) {
    ToolHost host(SmallDrive());
    ASSERT_TRUE(host.Made()) << host.err;
    ASSERT_EQ(host.Run({"verify", "E", "--quick", "--yes"}, true), 0) << host.err;
    const auto plain = SplitLines(host.out);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back(), "the drive holds no file system now: trennic format E");

    ASSERT_EQ(host.Run({"verify", "E", "--quick", "--yes", "--format"}, true), 0) << host.err;
    EXPECT_EQ(host.out.find("no file system"), std::string::npos) << host.out;
    EXPECT_NE(host.out.find("\\\\.\\E:: FAT16"), std::string::npos) << host.out;
    // The volume is there: the file system check of the tool reads it.
    ASSERT_EQ(host.Run({"--json", "verify", "E", "--quick", "--yes", "--format"}, true), 0);
    const auto events = SplitLines(host.out);
    ASSERT_FALSE(events.empty());
    const auto result = nlohmann::json::parse(events.back());
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["fileSystem"], true);
    for (const auto& line : events) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST(Streams, ResultsOnStdoutProgressAndQuestionsOnStderr) {
    ToolHost host(SmallDrive());
    ASSERT_TRUE(host.Made()) << host.err;
    // What a pipe of stdout gets is the result alone, the same every run.
    ASSERT_EQ(host.Run({"format", "E", "--yes"}, true), 0) << host.err;
    EXPECT_EQ(host.out.find("drive E:"), std::string::npos) << host.out;
    EXPECT_NE(host.err.find("trennic: format: drive E: (\\\\.\\E:) 64.0 MiB"), std::string::npos)
        << host.err;
    EXPECT_EQ(host.Run({"format", "E"}, true), 2);
    EXPECT_TRUE(host.out.empty()) << host.out;
}

}  // namespace
}  // namespace mendal::testing
