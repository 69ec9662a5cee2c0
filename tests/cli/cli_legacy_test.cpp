// `trennic legacy ...` as a program: a whole older-family sequence, its JSON
// output, files in and out, and exit statuses.

#include "tests/cli/older_cli_fixture.h"

namespace trennic::testing {
namespace {

// Adds two ways of running a `legacy` command to the shared fixture: one hands back the raw run,
// the other the JSON parsed from its output.
class LegacyCliTest : public OlderCliFixture {
  protected:
    CliRun Legacy(const std::string& args) const { return Trennic(sim_ + "legacy " + args); }
    // `--json` is a global option, so it goes before the subcommand. Output that does not parse
    // comes back as a discarded value, not as an exception from here, and a non-zero status is
    // recorded without ending the test.
    nlohmann::json Json(const std::string& args) const {
        const CliRun r = Trennic("--json " + sim_ + "legacy " + args);
        EXPECT_EQ(r.rc, 0) << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    }
};

TEST_F(LegacyCliTest, WholeSequence) {
    EXPECT_EQ(Json("parts E")["parts"], (nlohmann::json{"VN08G1A-DEMO", "VN08G1W-DEMO"}));
    EXPECT_EQ(Json("banks")["codeBanks"], (nlohmann::json{"2806E"}));
    const auto info = Json("info E --part VN08G1A-DEMO");
    EXPECT_EQ(info["chipId"], "0x28060100");
    EXPECT_EQ(info["capacity"], 4194304);

    const auto llf = Json("llf E --part VN08G1A-DEMO --bank 2806E --serial CLI-0007");
    EXPECT_EQ(llf["formatted"], true);
    EXPECT_EQ(Json("info E --part VN08G1A-DEMO")["fdmNumber"], "01 02");

    const std::string data = (work_ / "data.bin").string();
    {
        // The inner block closes the stream, so all 1,536,000 bytes are written out before the
        // tool opens the file.
        std::ofstream f(data, std::ios::binary);
        for (int i = 0; i < 3000 * 512; ++i) f.put(static_cast<char>(i * 13));
    }
    EXPECT_EQ(Json("write E 5000 --from " + data)["count"], 3000);
    const std::string back = (work_ / "back.bin").string();
    EXPECT_EQ(Legacy("read E 5000 3000 " + back).rc, 0);
    EXPECT_EQ(Slurp(back), Slurp(data));

    const auto place = Json("lba2pba E 5000");
    // LBA 5000 falls in block 94: 5000 / 64 is 78 in whole numbers, plus 16.
    EXPECT_EQ(place["block"], 16 + 5000 / 64);
    const std::string phys = (work_ / "phys.bin").string();
    EXPECT_EQ(Legacy("pba-read E " + std::to_string(place["block"].get<int>()) + " " +
                     std::to_string(place["unit"].get<int>()) + " " +
                     std::to_string(place["sector"].get<int>()) + " 1 " + phys)
                  .rc,
              0);
    // The write began at LBA 5000, so the one sector read at its translated place must equal the
    // first 512 bytes of the data.
    EXPECT_EQ(Slurp(phys), Slurp(data).substr(0, 512));
}

TEST_F(LegacyCliTest, RefusalsSayWhy) {
    struct Case {
        std::string args;
        int rc;
        std::string err;
    };
    const std::string odd = (work_ / "odd.bin").string();
    // 12 bytes, so no multiple of 512; the temporary stream closes at the end of the statement.
    std::ofstream(odd) << "not a sector";
    // Status 2 goes to arguments wrong in themselves, such as 0x12345, which is above 0xFFFF;
    // status 1 goes to well-formed requests that are then refused.
    const Case cases[] = {
        {"pba-write E 2 0 0 --pattern ones --count 1", 1, "controller system block"},
        {"pba-erase E 4", 1, "controller system block"},
        {"write E 0 --pattern stripes --count 2", 2, "'stripes' is no pattern"},
        {"write E 0 --pattern ones --from " + odd, 2, "either --from FILE or --pattern"},
        {"write E 0 --from " + odd, 2, "not a whole number of 512-byte sectors"},
        {"info E --part vn08g1a-demo", 1, "no catalogue row was chosen"},
        {"llf E --part VN08G1A-DEMO --bank 2806E --vid 0x12345", 2, "no 16-bit vendor ID"},
        {"read Q 0 1 " + odd, 1, "no supported drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = Legacy(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace trennic::testing
