// Formats a partitioned key on a 64 GiB virtual drive with Trennic_FormatKey
// (hidden area, two data LUNs with public and private parts, an image LUN)
// and image files of the same four parts with mkfs.fat (same FAT type,
// cluster size, reserved sectors and FAT count), each side in a process of
// its own, and reports wall times, their ratio and the peak resident memory.
//
//   bench_key_format [--runs N] [--dir DIR]
#include <cstdio>
#include <cstdlib>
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
using trennic::bench::Sample;

constexpr uint32_t kDriveSectors = 134217728u;  // 64 GiB
// Counted in sectors, not bytes: 2097152 * 512 is 2^30. The largest product below, 24 * GiB, is
// 50331648 and fits well in 32 bits.
constexpr uint32_t GiB = 2097152u;

std::vector<usb_key_partition_info_t> Layout() {
    return {
        {24, TN_KEY_HIDDEN_AREA, 2048, 0, 0x5EC12E7},
        {24, TN_KEY_WRITABLE_LUN, 24 * GiB, 8 * GiB, 0},
        {24, TN_KEY_PROTECTED_LUN, 16 * GiB, 12 * GiB, 0},
        {24, TN_KEY_IMAGE_LUN, 8192, 0, 0},
    };
}

// Runs in the forked child, so the installed host and the open handle do not outlive one run. The
// time measured therefore covers creating the virtual drive as well as formatting it.
bool FormatVirtualKey(const std::string& dir) {
    trennic::sim::DriveSpec drive;
    drive.name = "drive-E";
    drive.chipId = 0x28060100;
    trennic::sim::LunSpec lun;
    lun.capacitySectors = kDriveSectors;
    lun.letter = 'E';
    drive.luns.push_back(lun);
    if (!trennic::sim::CreateHost(dir, {}) || !trennic::sim::AddDrive(dir, drive)) return false;
    auto host = trennic::sim::MakeSimulatedHost(dir);
    if (!host) return false;
    trennic::platform::InstallHost(std::move(host));
    TN_HANDLE h = Trennic_OpenUSBDevice("\\\\.\\E:", TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
    if (h == TN_INVALID_HANDLE_VALUE) return false;
    // Kept in a local because the call receives a pointer into the vector, which must stay alive
    // until it returns.
    const auto layout = Layout();
    return Trennic_FormatKey(h, layout.data(), static_cast<uint32_t>(layout.size())) == TN_OK;
}

// The parts the key format puts a file system on.
std::vector<uint32_t> Parts() {
    // For the table above this yields 24, 8, 16 and 12 GiB, in that order. The hidden area and the
    // image LUN are skipped, and a LUN with a private size of 0 adds just its public part.
    std::vector<uint32_t> parts;
    for (const auto& e : Layout()) {
        if (e.lun_type != TN_KEY_WRITABLE_LUN && e.lun_type != TN_KEY_PROTECTED_LUN) continue;
        parts.push_back(e.public_sectors);
        if (e.private_sectors) parts.push_back(e.private_sectors);
    }
    return parts;
}

// Formats the parts one after another inside a single child, so the sample's time is the sum over
// all of them. The first part that cannot be planned or formatted fails the whole run.
bool MkfsParts(const std::string& root) {
    for (const uint32_t n : Parts()) {
        // The plan supplies the FAT type and cluster size for this part, so mkfs.fat builds a
        // comparable file system.
        const auto plan = trennic::format::PlanFatLayout(n, trennic::format::kChooseFat32ElseFat1x,
                                                         {false, true});
        if (!plan) return false;
        const std::string image = root + "/part.img";
        const bool ok = trennic::bench::RunMkfs(image, n, plan->sectorsPerCluster,
                                                plan->type == trennic::format::FatType::Fat32);
        // Deleted before the result is checked, so a failed part leaves no image behind and at
        // most one image exists at a time.
        fs::remove(image);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string base = fs::temp_directory_path().string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            // At least one run is forced, since the medians at the end need a sample.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else {
            // Also reached when --runs or --dir comes last without a value. Nothing has been
            // created yet, so there is nothing to clean up.
            std::fprintf(stderr, "usage: bench_key_format [--runs N] [--dir DIR]\n");
            return 2;
        }
    }
    const std::string root = base + "/bench-key-" + std::to_string(::getpid());
    fs::create_directories(root);
    std::vector<double> kitTimes, mkfsTimes;
    long kitPeak = 0, mkfsPeak = 0;
    for (int r = 0; r < runs; ++r) {
        const std::string hostDir = root + "/host";
        const Sample kit = InChild([&] { return FormatVirtualKey(hostDir); });
        // Removed between the two samples, outside both timings; the next run needs the path free
        // to create its host.
        fs::remove_all(hostDir);
        const Sample mkfs = InChild([&] { return MkfsParts(root); });
        // One failed run ends the benchmark without a table, and samples already taken are
        // dropped. The work directory has to be removed here because this return bypasses the
        // cleanup below.
        if (!kit.ok || !mkfs.ok) {
            std::printf("run %d failed (kit %s, mkfs.fat %s)\n", r, kit.ok ? "ok" : "failed",
                        mkfs.ok ? "ok" : "failed");
            fs::remove_all(root);
            return 1;
        }
        kitTimes.push_back(kit.seconds);
        mkfsTimes.push_back(mkfs.seconds);
        kitPeak = std::max(kitPeak, kit.peakKiB);
        mkfsPeak = std::max(mkfsPeak, mkfs.peakKiB);
    }
    fs::remove_all(root);
    // Median takes the element at size / 2 after sorting: the second of 3 runs, but the third
    // smallest of 4, as it does not average the middle pair.
    const double kitWall = Median(kitTimes), mkfsWall = Median(mkfsTimes);
    std::printf("64 GiB key, %zu formatted parts\n", Parts().size());
    std::printf("%10s %10s | %10s %10s | %6s\n", "kit s", "kit KiB", "mkfs s", "mkfs KiB", "ratio");
    // Times are in seconds and peaks in KiB. The ratio is kit over mkfs.fat, so 0.50 means the kit
    // took half the time; a zero divisor prints 0.00.
    std::printf("%10.3f %10ld | %10.3f %10ld | %6.2f\n", kitWall, kitPeak, mkfsWall, mkfsPeak,
                mkfsWall > 0 ? kitWall / mkfsWall : 0.0);
    std::printf(
        "wall: median of %d runs per side; peak: largest resident set of a run (the kit's "
        "includes creating the virtual drive; mkfs.fat runs once per part)\n",
        runs);
    return 0;
}
