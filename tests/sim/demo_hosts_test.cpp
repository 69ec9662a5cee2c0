// The demo host descriptions in data/hosts do what they are there for.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/host.h"
#include "sim/sim.h"
#include "sim/simulated_host.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

// Builds hosts from the JSON descriptions under data/hosts and runs library calls against them. A
// test calls Make first: it creates a host folder in the temp directory and installs a simulated
// host over it, so that later library calls reach the described drives. TearDown resets the
// platform before it deletes the folder the host works on. The sweep test stands apart and only
// creates and opens each description, without installing it.
class DemoHost : public ::testing::Test {
  protected:
    void Make(const std::string& name) {
        const char* source = std::getenv("TRENNIC_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        dir = fs::temp_directory_path() / ("trennic-demo-" + std::to_string(::getpid()));
        // Host creation refuses a folder that is not empty, so leftovers of an earlier process
        // with the same id must go first.
        fs::remove_all(dir);
        auto made =
            sim::CreateHostFromFile(dir.string(), std::string(source) + "/data/hosts/" + name);
        ASSERT_TRUE(made) << made.error->Describe();
        platform::InstallHost(sim::MakeSimulatedHost(dir.string()));
    }
    void TearDown() override {
        platform::ResetHost();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST(DemoHosts, EveryDescriptionInDataMakesAHost) {
    const char* source = std::getenv("TRENNIC_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(source) / "data/hosts")) {
        if (entry.path().extension() != ".json") continue;
        ++seen;
        const fs::path dir =
            fs::temp_directory_path() /
            ("trennic-demos-" + std::to_string(::getpid()) + "-" + entry.path().stem().string());
        fs::remove_all(dir);
        auto made = sim::CreateHostFromFile(dir.string(), entry.path().string());
        EXPECT_TRUE(made) << (made.error ? made.error->Describe() : "");
        EXPECT_TRUE(sim::MakeSimulatedHost(dir.string()) != nullptr) << entry.path();
        fs::remove_all(dir);
    }
    // Without this count an empty or wrongly located folder would pass, as the loop would check
    // nothing.
    EXPECT_GE(seen, 2);
}

TEST_F(DemoHost, MainDemoShowsOneRecoveryDriveOnE) {
    Make("demo.json");
    _SDeviceInfo_4RecoveryAndUdate record;
    std::memset(&record, 0, sizeof record);
    ASSERT_EQ(Trennic_GetDrvName(&record), 0u);
    EXPECT_STREQ(record.szDrvName, "\\\\.\\E:");
    // The shift drops the low 16 bits: 0x28060100, for example, gives 0x2806.
    EXPECT_EQ(record.dwChipVer >> 16, 0x2806u);
}

TEST_F(DemoHost, Windows98HostIsScannedThroughAspi) {
    Make("win98-aspi.json");
    EXPECT_EQ(LoadWin98(), 1);
    DiskList list[24];
    std::memset(list, 0, sizeof list);
    uint32_t result = 1;
    ASSERT_EQ(Trennic_ScanDiskInfo(list, &result), 1u);
    EXPECT_STREQ(list[0].DevicePath, "\\\\.\\E:");
    EXPECT_STREQ(reinterpret_cast<const char*>(list[0].SerialNumber), "VM2806E0000417");
    EXPECT_EQ(list[0].LunIndex, 0);
    UnloadWin98();
}

}  // namespace
}  // namespace trennic::testing
