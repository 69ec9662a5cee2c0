#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <string>

#include "platform/host.h"
#include "tests/platform/fixtures.h"

namespace trennic::platform {
namespace {

using testing::TempDir;

TEST(Trace, LineFormat) {
    const uint8_t chipId[10] = {0xCA, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t write[10] = {0xD8, 0x01, 0xAB, 0x10, 0, 0, 0, 0, 0x02, 0xFF};
    EXPECT_EQ(FormatTraceLine("E:", chipId, Direction::In, 512, true),
              "E: ca 00 00 00 00 00 00 00 00 00 in 512 ok");
    EXPECT_EQ(FormatTraceLine("/dev/sdb", write, Direction::Out, 1024, false),
              "/dev/sdb d8 01 ab 10 00 00 00 00 02 ff out 1024 fail");
    EXPECT_EQ(FormatTraceLine("Z:", chipId, Direction::None, 0, true),
              "Z: ca 00 00 00 00 00 00 00 00 00 none 0 ok");
}

// Only the value byte of a write into the data-key registers is a secret;
// the rest of such a line, and every other command, shows as sent.
TEST(Trace, DataKeyValuesAreMasked) {
    struct Case {
        std::array<uint8_t, 10> cdb;
        const char* line;
    } cases[] = {
        {{0xC1, 0, 0x80, 0x10, 0xA7}, "E: c1 00 80 10 ** 00 00 00 00 00 none 0 ok"},
        {{0xC1, 0, 0x80, 0x2F, 0x3C}, "E: c1 00 80 2f ** 00 00 00 00 00 none 0 ok"},
        {{0xC1, 0, 0x01, 0xDB, 0x10}, "E: c1 00 01 db ** 00 00 00 00 00 none 0 ok"},
        {{0xC1, 0, 0x80, 0x0F, 0xA7}, "E: c1 00 80 0f a7 00 00 00 00 00 none 0 ok"},
        {{0xC1, 0, 0x80, 0x30, 0xA7}, "E: c1 00 80 30 a7 00 00 00 00 00 none 0 ok"},
        {{0xC1, 0, 0x01, 0xDA, 0x10}, "E: c1 00 01 da 10 00 00 00 00 00 none 0 ok"},
        {{0xC0, 0, 0x80, 0x10, 0xA7}, "E: c0 00 80 10 a7 00 00 00 00 00 none 0 ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTraceLine("E:", c.cdb.data(), Direction::None, 0, true), c.line);
    }
}

TEST(Trace, TwoProcessesAppendWholeLines) {
    TempDir dir;
    const std::string path = (dir.path() / "trace.txt").string();
    { std::ofstream(path) << "earlier line\n"; }
    SetTraceFile(path);
    constexpr int kLines = 400;
    const uint8_t cdb[10] = {0xCA, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            const std::string drive = p == 0 ? "E:" : "/dev/sdq";
            for (int i = 0; i < kLines; ++i) {
                // Even rounds write ok and odd ones fail, which makes 200 of each per child.
                TraceRequest(drive, cdb, Direction::In, 65536, i % 2 == 0);
            }
            ::_exit(0);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> counts;
    std::ifstream in(path);
    // Whole lines are the keys, so the order in which the processes wrote does not matter, but a
    // torn or merged line becomes a key of its own and fails the comparison. The earlier line must
    // survive, which shows that the file is not truncated.
    for (std::string line; std::getline(in, line);) ++counts[line];
    const std::string tail = " ca 01 02 03 04 05 06 07 08 09 in 65536 ";
    EXPECT_EQ(counts, (std::map<std::string, int>{
                          {"earlier line", 1},
                          {"E:" + tail + "ok", kLines / 2},
                          {"E:" + tail + "fail", kLines / 2},
                          {"/dev/sdq" + tail + "ok", kLines / 2},
                          {"/dev/sdq" + tail + "fail", kLines / 2},
                      }));
}

TEST(Trace, OffWhenNoFileIsNamed) {
    TempDir dir;
    ::setenv("TRENNIC_TRACE", "", 1);
    const uint8_t cdb[10] = {};
    TraceRequest("E:", cdb, Direction::None, 0, true);  // nothing to write to
    const std::string path = (dir.path() / "t.txt").string();
    SetTraceFile(path);
    TraceRequest("E:", cdb, Direction::None, 0, true);
    SetTraceFile("");
    TraceRequest("E:", cdb, Direction::None, 0, true);
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    // Of the three requests only the middle one had a file named; the empty name switched tracing
    // off again before the last.
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace trennic::platform
