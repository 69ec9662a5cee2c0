// Formats virtual drives of 32 GiB and 2 TiB - 1 sector with the kit and
// image files of the same sizes with mkfs.fat (same cluster size, reserved
// sectors and FAT count), each run in a process of its own, and reports wall
// times, their ratio and the peak resident memory of both.
//
//   bench_format [--runs N] [--dir DIR] [SECTORS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "format/fat_layout.h"
#include "platform/host.h"
#include "sim/sim.h"
#include "sim/simulated_host.h"
#include "trennic.h"

namespace {

namespace fs = std::filesystem;
using trennic::bench::InChild;
using trennic::bench::Median;
using trennic::bench::RunMkfs;
using trennic::bench::Sample;

// Meant to run in the child that InChild forks: the host it installs and the handle it opens
// belong to that child and end with it, so no reset is needed and the next run starts clean. A
// false result from any step becomes exit status 1, which the parent sees as a sample that is not
// ok.
bool FormatVirtualDrive(const std::string& dir, uint32_t sectors) {
    trennic::sim::DriveSpec drive;
    drive.name = "drive-E";
    trennic::sim::LunSpec lun;
    lun.capacitySectors = sectors;
    lun.letter = 'E';
    drive.luns.push_back(lun);
    if (!trennic::sim::CreateHost(dir, {}) || !trennic::sim::AddDrive(dir, drive)) return false;
    auto host = trennic::sim::MakeSimulatedHost(dir);
    if (!host) return false;
    trennic::platform::InstallHost(std::move(host));
    _SDeviceInfo_4RecoveryAndUdate rec{};
    rec.dwEnableFixups = 1;
    rec.bUpdateCodeBank = 1;
    TN_HANDLE h = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, "\\\\.\\E:");
    if (h == TN_INVALID_HANDLE_VALUE) return false;
    // The boundary is 0x400000 sectors of 512 bytes, or 2 GiB: 32 GiB (67108864 sectors) gives 0.
    // main() applies the same rule when it plans the layout, so change both together, or mkfs.fat
    // will be given the cluster size of a different layout.
    const int choice = sectors < 0x400000 ? 1 : 0;
    return Trennic_DoFormat(h, "", choice, 0, sectors, &rec) == TN_OK;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string base = fs::temp_directory_path().string();
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            // Text that is not a number reads as 0 and is raised to 1, so the run loop is entered
            // at least once.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else {
            // Base 0 lets a size be written in decimal or as hex with 0x, for example 0x400000.
            sizes.push_back(static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 0)));
        }
    }
    if (sizes.empty()) sizes = {67108864u, 0xFFFFFFFFu};  // 32 GiB, 2 TiB - 1 sector

    // The process id keeps two benchmarks that share a base directory out of each other's files.
    const std::string root = base + "/bench-format-" + std::to_string(::getpid());
    fs::create_directories(root);
    std::printf("%-12s %-6s %4s | %10s %10s | %10s %10s | %6s\n", "sectors", "type", "spc", "kit s",
                "kit KiB", "mkfs s", "mkfs KiB", "ratio");
    int failures = 0;
    for (const uint32_t sectors : sizes) {
        const int choice = sectors < 0x400000 ? 1 : 0;
        // Planned in the parent, outside the timed work, to learn the FAT type and cluster size
        // that mkfs.fat must copy. A size without a plan counts as a failure, but the remaining
        // sizes still run.
        const auto plan = trennic::format::PlanFatLayout(sectors, choice, {true, false});
        if (!plan) {
            std::printf("%-12u no layout\n", sectors);
            ++failures;
            continue;
        }
        const bool fat32 = plan->type == trennic::format::FatType::Fat32;
        std::vector<double> kitTimes, mkfsTimes;
        long kitPeak = 0, mkfsPeak = 0;
        for (int r = 0; r < runs; ++r) {
            const std::string hostDir = root + "/host";
            // The lambda may capture by reference because the forked child has its own copy of
            // this stack. The host directory is deleted after the clock has stopped, and the next
            // run can create it afresh.
            const Sample kit = InChild([&] { return FormatVirtualDrive(hostDir, sectors); });
            fs::remove_all(hostDir);
            const std::string image = root + "/mkfs.img";
            const Sample mkfs =
                InChild([&] { return RunMkfs(image, sectors, plan->sectorsPerCluster, fat32); });
            fs::remove(image);
            // A failure on either side drops the whole pair, so both medians cover the same runs.
            // It ends this size, yet samples from earlier runs are kept and still printed.
            if (!kit.ok || !mkfs.ok) {
                std::printf("%-12u run %d failed (kit %s, mkfs.fat %s)\n", sectors, r,
                            kit.ok ? "ok" : "failed", mkfs.ok ? "ok" : "failed");
                ++failures;
                break;
            }
            kitTimes.push_back(kit.seconds);
            mkfsTimes.push_back(mkfs.seconds);
            kitPeak = std::max(kitPeak, kit.peakKiB);
            mkfsPeak = std::max(mkfsPeak, mkfs.peakKiB);
        }
        // Empty when the first run failed; there is nothing to take a median of.
        if (kitTimes.empty()) continue;
        const double kitWall = Median(kitTimes), mkfsWall = Median(mkfsTimes);
        // A ratio above 1 means the kit was slower: 3.0 s against 2.0 s prints 1.50. A zero
        // mkfs.fat time prints 0.00 instead of dividing by zero.
        std::printf("%-12u %-6s %4u | %10.3f %10ld | %10.3f %10ld | %6.2f\n", sectors,
                    fat32 ? "FAT32" : "FAT16", plan->sectorsPerCluster, kitWall, kitPeak, mkfsWall,
                    mkfsPeak, mkfsWall > 0 ? kitWall / mkfsWall : 0.0);
    }
    fs::remove_all(root);
    std::printf(
        "wall: median of %d runs per side; peak: largest resident set of a run "
        "(the kit's includes creating the virtual drive)\n",
        runs);
    return failures == 0 ? 0 : 1;
}
