// Volumes written by Trennic_DoFormat on virtual drives, checked by the
// tools the world uses: fsck.fat, mtools and sfdisk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "format/fat_layout.h"
#include "tests/format/tool_support.h"
#include "tests/support/sim_fixture.h"
#include "trennic.h"

namespace trennic::format {
namespace {

struct Case {
    uint32_t total;
    int choice;
    uint32_t fixups = 1;
    uint8_t updateCodeBank = 1;
    uint32_t oldCodeBank = 0;
    const char* label = "";
};

std::string Describe(const Case& c) {
    return "T=" + std::to_string(c.total) + " choice=" + std::to_string(c.choice) +
           " fixups=" + std::to_string(c.fixups) + " update=" + std::to_string(c.updateCodeBank) +
           " old=" + std::to_string(c.oldCodeBank) + " label='" + c.label + "'";
}

// Formats one virtual drive and puts every tool to its volume.
void CheckWithTools(const Case& c, const std::string& payload) {
    SCOPED_TRACE(Describe(c));
    testing::TempHost host({testing::Drive('E', 0x28060100, c.total)});
    _SDeviceInfo_4RecoveryAndUdate record{};
    record.dwEnableFixups = c.fixups;
    record.bUpdateCodeBank = c.updateCodeBank;
    record.dwOldCodeBank = c.oldCodeBank;
    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    ASSERT_NE(h, TN_INVALID_HANDLE_VALUE);
    ASSERT_EQ(Trennic_DoFormat(h, c.label, c.choice, 0, c.total, &record), 0u);

    const FatRules rules = RulesFor(c.fixups, c.updateCodeBank, c.oldCodeBank);
    const auto plan = PlanFatLayout(c.total, c.choice, rules);
    ASSERT_TRUE(plan);
    auto state = host.State("drive-E");
    ASSERT_TRUE(state);
    const std::string image = state->LunImagePath(0);
    const uint32_t p = plan->partitionStart;

    // sfdisk: one partition at P with the type byte of the file system.
    const ToolRun table = RunTool("sfdisk --json " + Quote(image));
    ASSERT_EQ(table.status, 0) << table.output;
    const auto json = nlohmann::json::parse(table.output, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << table.output;
    const auto& parts = json["partitiontable"]["partitions"];
    ASSERT_EQ(parts.size(), 1u) << table.output;
    EXPECT_EQ(parts[0]["start"].get<uint64_t>(), p);
    EXPECT_EQ(parts[0]["size"].get<uint64_t>(), c.total - p);
    const char* expectedType = plan->type == FatType::Fat32 ? "b"
                               : plan->mbr[0x1C2] == 0x04   ? "4"
                                                            : "6";
    EXPECT_EQ(parts[0]["type"].get<std::string>(), expectedType);

    const std::string part = host.Dir() + "/part.img";
    const uint64_t partSectors = c.total - p;
    auto fsck = [&](uint64_t used) {
        ASSERT_TRUE(
            ExtractSparse(image, p, std::min<uint64_t>(used, partSectors), partSectors, part));
        const ToolRun run = RunTool("fsck.fat -n " + Quote(part));
        EXPECT_EQ(run.status, 0) << run.output;
        const auto complaints = FsckComplaints(run.output);
        EXPECT_TRUE(complaints.empty()) << run.output;
        ::unlink(part.c_str());
    };
    fsck(plan->ImageSectors() - p);

    // mtools reads the volume as the type the boot sector names.
    const std::string at = Quote(image + "@@" + std::to_string(uint64_t{p} * 512));
    const ToolRun info = RunTool("minfo -i " + at + " ::");
    ASSERT_EQ(info.status, 0) << info.output;
    const std::string typeText = plan->type == FatType::Fat32   ? "FAT32   "
                                 : plan->type == FatType::Fat16 ? "FAT16   "
                                                                : "FAT12   ";
    EXPECT_NE(info.output.find("disk type=\"" + typeText + "\""), std::string::npos) << info.output;
    EXPECT_NE(
        info.output.find("cluster size: " + std::to_string(plan->sectorsPerCluster) + " sectors"),
        std::string::npos)
        << info.output;
    const ToolRun dir = RunTool("mdir -i " + at + " ::");
    EXPECT_EQ(dir.status, 0) << dir.output;

    // A file copied in reads back identical, and the volume stays clean.
    const std::string in = host.Dir() + "/payload.bin";
    const std::string out = host.Dir() + "/back.bin";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    }
    const ToolRun copy = RunTool("mcopy -i " + at + " " + Quote(in) + " ::/PAYLOAD.BIN");
    ASSERT_EQ(copy.status, 0) << copy.output;
    const ToolRun back = RunTool("mcopy -n -i " + at + " ::/PAYLOAD.BIN " + Quote(out));
    ASSERT_EQ(back.status, 0) << back.output;
    std::ifstream f(out, std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(read == payload) << "read back " << read.size() << " bytes";
    // Checking again after the copy shows the tools agree on the FAT's width.
    // Above 64 GiB the FATs alone take seconds to read: the first check suffices.
    if (c.total <= 0x8000000) {
        const uint64_t payloadSectors = (payload.size() + 511) / 512;
        fsck(plan->ImageSectors() - p + payloadSectors + 2 * plan->sectorsPerCluster);
    }
}

// TRENNIC_SWEEP_THINNING=N keeps every N-th sample between the band edges:
// the sanitizer run walks the same paths with fewer capacities, while the
// normal run checks them all.
int SweepThinning() {
    const char* env = std::getenv("TRENNIC_SWEEP_THINNING");
    const int n = env != nullptr ? std::atoi(env) : 1;
    return n > 1 ? n : 1;
}

// The sweep's capacities in [from, to].
std::vector<Case> SweepCases(uint64_t from, uint64_t to) {
    std::vector<Case> cases;
    auto app = [&](uint64_t t) {
        if (t < 32768 || t > 0xFFFFFFFFull || t < from || t > to) return;
        const auto total = static_cast<uint32_t>(t);
        cases.push_back({total, total < 0x400000 ? 1 : 0});
    };
    // Band edges of the cluster tables (in MiB), one sector either side.
    const uint64_t edges[] = {16,    127,   128,   255,   256,   511,     512,    1023, 1024,
                              2047,  2048,  2049,  4095,  4096,  4097,    8191,   8192, 16383,
                              16384, 32767, 32768, 65535, 65536, 2097151, 2097152};
    for (const uint64_t m : edges) {
        app(m * 2048 - 1);
        app(m * 2048);
        app(m * 2048 + 2047);
    }
    // Where the FAT16 estimate meets 65525 clusters.
    for (const uint64_t t : {262096ull, 262097ull, 4193536ull, 4193537ull, 4194303ull}) app(t);
    // Spread over each band: uniform inside the smaller bands, log-uniform
    // across the last one, which spans 32 GiB to 2 TiB.
    std::mt19937_64 rng(20261218);
    const uint64_t bands[][2] = {
        {16, 127},        {128, 255},       {256, 511},        {512, 1023},       {1024, 2047},
        {2048, 8191},     {8192, 16383},    {16384, 32767},    {32768, 65535},    {65536, 131071},
        {131072, 262143}, {262144, 524287}, {524288, 1048575}, {1048576, 2097151}};
    for (const auto& band : bands) {
        std::uniform_int_distribution<uint64_t> pick(band[0] * 2048, band[1] * 2048 + 2047);
        const int samples = band[0] >= 262144 ? 4 : band[0] >= 32768 ? 10 : 30;
        for (int i = 0; i < samples; ++i) {
            const uint64_t t = pick(rng);
            if (i % SweepThinning() == 0) app(t);
        }
    }
    return cases;
}

class FormatTools : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"fsck.fat", "minfo", "mdir", "mcopy", "sfdisk"}) {
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        std::mt19937 rng(7);
        payload_.resize(150000);
        for (auto& ch : payload_) ch = static_cast<char>(rng());
    }
    std::string payload_;

    void Sweep(uint64_t from, uint64_t to) {
        const auto cases = SweepCases(from, to);
        RecordProperty("capacities", static_cast<int>(cases.size()));
        for (const Case& c : cases) {
            CheckWithTools(c, payload_);
            if (HasFatalFailure()) return;
        }
    }
};

// The recovery's own choice: FAT16 below 2 GiB, FAT32 from there on.
TEST_F(FormatTools, RecoveryChoiceFat16Range) {
    Sweep(0, 0x3FFFFF);
}
TEST_F(FormatTools, RecoveryChoiceFat32Below32GiB) {
    Sweep(0x400000, 0x3FFFFFF);
}
TEST_F(FormatTools, RecoveryChoiceFat32From32GiB) {
    Sweep(0x4000000, 0xFFFFFFFF);
}

TEST_F(FormatTools, OtherChoicesAndRules) {
    // Choice 2, the older rule, and FAT32 just above 512 MiB.
    const Case cases[] = {
        {614400, 2},
        {1048576, 2},
        {1048576, 0},
        {1050000, 0},
        {1048576, 0, 0, 1, 0},
        {4194304, 0, 0, 1, 0},
        {40000, 1, 0, 1, 0},
        {300000, 1, 0, 1, 0},
        {4000000, 1, 1, 0, 5},
        {16777216, 0, 1, 0, 5},
        {70000000, 0, 0, 1, 0},
        {8000000, 1, 1, 1, 0},
        {614400, 1, 1, 1, 0, "my disk!"},
        {4194304, 0, 1, 1, 0, "RECOVERED1"},
        {100000000, 0, 1, 1, 0, "Velmora"},
    };
    for (const Case& c : cases) {
        CheckWithTools(c, payload_);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace trennic::format
