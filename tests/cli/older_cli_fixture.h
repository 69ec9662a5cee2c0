// The tool run as a program against a fresh copy of the older family's demo
// host: each test gets the host's `--sim` option and the run's output.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/older/older_fixture.h"

namespace trennic::testing {

struct CliRun {
    int rc;
    std::string out, err;
};

class OlderCliFixture : public OlderTest {
  protected:
    void SetUp() override {
        OlderTest::SetUp();
        CopyDemoData();
        const std::string host = (work_ / "host").string();
        ASSERT_EQ(
            Trennic("sim create " + host + " --from " + SourceDir() + "/data/hosts/older-demo.json")
                .rc,
            0);
        sim_ = "--sim " + host + " ";
    }
    CliRun Trennic(const std::string& args) const {
        const std::string out = (work_ / "run.out").string(), err = (work_ / "run.err").string();
        const std::string cmd =
            std::string(TRENNIC_CLI_PATH) + " " + args + " >" + out + " 2>" + err;
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string sim_;
};

}  // namespace trennic::testing
