// `trennic older` and its former name `legacy`: the same results, one line
// more on stderr for the old name, and only the new one offered.

#include "tests/cli/older_cli_fixture.h"

namespace trennic::testing {
namespace {

class OlderCliTest : public OlderCliFixture {};

TEST_F(OlderCliTest, FormerNameGivesTheSameResults) {
    struct Case {
        std::string globals;  // before the subcommand
        std::string args;     // after it
    };
    const Case cases[] = {
        {"", "parts E"},
        {"--json ", "banks"},
        {"--json ", "info E --part VN08G1A-DEMO"},
        {"", "lba2pba E 5000"},
        {"", "pba-write E 2 0 0 --pattern ones --count 1"},  // refused: a system block
        {"", "read Q 0 1 out.bin"},                          // refused: no drive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globals + c.args);
        const CliRun now = Trennic(c.globals + sim_ + "older " + c.args);
        const CliRun former = Trennic(c.globals + sim_ + "legacy " + c.args);
        EXPECT_EQ(former.rc, now.rc);
        EXPECT_EQ(former.out, now.out);
        // The old name's one line of its own comes first, and names the new one.
        const size_t end = former.err.find('\n');
        ASSERT_NE(end, std::string::npos) << former.err;
        EXPECT_NE(former.err.substr(0, end).find("'older'"), std::string::npos) << former.err;
        EXPECT_EQ(former.err.substr(end + 1), now.err);
        EXPECT_EQ(now.err.find("legacy"), std::string::npos) << now.err;
    }
}

TEST_F(OlderCliTest, OnlyTheNewNameIsOffered) {
    const CliRun help = Trennic("--help");
    EXPECT_NE(help.out.find("\n  older "), std::string::npos) << help.out;
    const CliRun completion = Trennic("completion bash");
    EXPECT_NE(completion.out.find("[\"trennic older\"]"), std::string::npos);
    for (const CliRun& r : {help, completion}) EXPECT_EQ(r.out.find("legacy"), std::string::npos);
}

}  // namespace
}  // namespace trennic::testing
