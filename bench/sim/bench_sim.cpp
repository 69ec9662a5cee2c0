// What the virtual drive costs: making the largest drive (time, disk use,
// peak memory) and the price of one command on the command path.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/host.h"
#include "sim/sim.h"
#include "sim/simulated_host.h"

namespace {

namespace fs = std::filesystem;
using namespace trennic;

// Builds a path without creating it. The tag separates the two benchmarks of this process, and the
// process id separates concurrent processes.
fs::path TempHostDir(const char* what) {
    return fs::temp_directory_path() /
           (std::string("trennic-bench-") + what + "-" + std::to_string(::getpid()));
}

// Counts allocated blocks, which st_blocks gives in units of 512 bytes, instead of file lengths. A
// sparse file thus adds what it really occupies, however large it looks. Entries that cannot be
// examined are left out of the sum.
uint64_t DiskBytes(const fs::path& dir) {
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0) bytes += uint64_t(st.st_blocks) * 512;
    }
    return bytes;
}

// This is the high-water mark of the whole process and never falls, so it includes whatever ran
// earlier in the same process.
double PeakRssMiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

sim::DriveSpec Largest() {
    sim::DriveSpec drive;
    drive.name = "drive-E";
    sim::LunSpec lun;
    lun.capacitySectors = 0xFFFFFFFFull;  // 2 TiB less one sector
    lun.letter = 'E';
    drive.luns.push_back(lun);
    return drive;
}

void BM_CreateLargestDrive(benchmark::State& state) {
    const fs::path dir = TempHostDir("largest");
    uint64_t disk = 0;
    for (auto _ : state) {
        // Deleting the previous iteration's drive is kept out of the timing, yet it must happen so
        // that each iteration creates the host from nothing.
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
        if (!sim::CreateHost(dir.string(), {}) || !sim::AddDrive(dir.string(), Largest())) {
            state.SkipWithError("making the drive failed");
            break;
        }
        state.PauseTiming();
        // Walking the tree is not part of the cost being measured, so the clock is paused. The
        // figure of the last iteration is the one reported.
        disk = DiskBytes(dir);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.counters["disk_MiB"] = static_cast<double>(disk) / (1 << 20);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_CreateLargestDrive)->Unit(benchmark::kMillisecond);

// One logical read or write: lock file, reload check, execution, save
// check. Arguments: write, sectors a request, zeros (the data is all zero,
// as most of what a format sends).
void BM_Command(benchmark::State& state) {
    const fs::path dir = TempHostDir("command");
    fs::remove_all(dir);
    sim::DriveSpec drive = Largest();
    // Shrunk to 1048576 sectors (512 MiB), which still leaves ample room for the addresses below:
    // they stay under 65536.
    drive.luns[0].capacitySectors = 1 << 20;
    if (!sim::CreateHost(dir.string(), {}) || !sim::AddDrive(dir.string(), drive)) {
        state.SkipWithError("making the drive failed");
        return;
    }
    platform::InstallHost(sim::MakeSimulatedHost(dir.string()));
    auto& host = platform::ActiveHost();
    const auto h = host.OpenDevice("\\\\.\\E:", 0, 0);
    const bool write = state.range(0) != 0;
    const auto sectors = static_cast<uint32_t>(state.range(1));
    // The fill matters for writes, where it decides whether the drive receives zeros or the
    // non-zero pattern 0x5A.
    std::vector<uint8_t> data(size_t{sectors} * 512, state.range(2) != 0 ? 0x00 : 0x5A);
    uint32_t lba = 0;
    for (auto _ : state) {
        ScsiRequest request{};
        request.record.CdbLength = 10;
        request.record.DataIn = write ? 0 : 1;
        request.record.DataTransferLength = static_cast<uint32_t>(data.size());
        request.record.Cdb[0] = 0xD8;
        request.record.Cdb[1] = write ? 0x08 : 0x07;
        // The address goes in high byte first: sector 288 (0x0120) gives 0x01 and 0x20. Two bytes
        // are enough because the mask below keeps lba under 65536.
        request.record.Cdb[4] = static_cast<uint8_t>(lba >> 8);
        request.record.Cdb[5] = static_cast<uint8_t>(lba);
        // The sector count is also high byte first, so 128 becomes 0x00 and 0x80.
        request.record.Cdb[7] = static_cast<uint8_t>(sectors >> 8);
        request.record.Cdb[8] = static_cast<uint8_t>(sectors);
        request.data = data.data();
        benchmark::DoNotOptimize(host.Transfer(h, request));
        // Steps through the first 32 MiB and wraps. Both 32 and 128 divide 65536, so the last
        // request ends exactly at the boundary: 65408 + 128 wraps to 0.
        lba = (lba + sectors) & 0xFFFF;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(data.size()));
    // The host is taken down before the directory that holds its drive is deleted.
    platform::ResetHost();
    fs::remove_all(dir);
}
// Requests of 32 sectors carry 16 KiB and those of 128 carry 64 KiB, which separates the fixed
// price of a command from the price per byte. The second and third sets differ only in the data
// written, so comparing them shows what non-zero content costs.
BENCHMARK(BM_Command)
    ->ArgNames({"write", "sectors", "zeros"})
    ->Args({0, 32, 0})
    ->Args({1, 32, 0})
    ->Args({1, 32, 1})
    ->Args({0, 128, 0})
    ->Args({1, 128, 0});

}  // namespace

BENCHMARK_MAIN();
