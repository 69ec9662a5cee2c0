// Every command that changes a drive holds it: while another process holds
// the drive through any of its letters, each is refused before it writes to
// the drive, and the drive next to it stays free.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// E with a second LUN on G, and F beside it.
std::vector<sim::DriveSpec> TwoDrives() {
    sim::DriveSpec e = Drive('E', 0x16031109, 600064);
    sim::LunSpec second;
    second.letter = 'G';
    second.capacitySectors = 20000;
    e.luns.push_back(second);
    return {e, Drive('F', 0x16031109, 600064)};
}

TEST(DriveClaims, EveryCommandThatChangesADriveIsRefusedWhileAnotherHoldsIt) {
    TempHost host(TwoDrives());
    const std::string secrets = host.Dir() + "/secrets.txt";
    std::ofstream(secrets) << "1234\n5678\n";
    // Held through the other LUN's letter: the claim is the drive's.
    TN_HANDLE claim = TN_INVALID_HANDLE_VALUE;
    ASSERT_EQ(Trennic_ClaimDrive("\\\\.\\G:", &claim), 0u);

    const std::vector<std::string> commands = {
        "key format E data=100 --yes",
        "key readonly E on",
        "key reset E",
        "key passwd E --password-file " + secrets,
        "key access-key E --key-file " + secrets,
        "older llf E --part P --bank B --yes",
        "older write E 0 --pattern zeros --count 1",
        "older pba-write E 10 0 0 --pattern zeros --count 1",
        "older pba-erase E 10",
        "legacy pba-erase E 10",
        "format E --yes",
        "recover --drive E --yes",
        "verify E --yes",
        "probe E",
    };
    const std::string trace = host.Dir() + "/cli-trace.txt";
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        fs::remove(trace);
        const auto run = Tool("--sim " + host.Dir() + " --trace " + trace + " " + command);
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_TRUE(run.err.find("in use by another recovery or format") != std::string::npos ||
                    run.err.find("another run holds") != std::string::npos)
            << run.err;
        // At most the look for the drive's controller, which changes nothing.
        const std::string sent = ReadAll(trace);
        EXPECT_EQ(sent.find(" out "), std::string::npos) << sent;
        EXPECT_EQ(sent.find("F:"), std::string::npos) << sent;
    }
    // The drive beside it is no part of the claim.
    const auto beside = Tool("--sim " + host.Dir() + " key reset F");
    EXPECT_NE(beside.status, 5) << beside.err;
    EXPECT_EQ(beside.err.find("in use"), std::string::npos) << beside.err;

    EXPECT_EQ(Trennic_ReleaseDrive(claim), 0u);
    const auto released = Tool("--sim " + host.Dir() + " key reset E");
    EXPECT_EQ(released.err.find("in use"), std::string::npos) << released.err;
}

}  // namespace
}  // namespace trennic::testing
