// trennic format [DRIVE]: a fresh FAT volume, laid out the way a recovery
// lays it out. The report of what was laid out comes from the kit's own
// (pure) layout planner, run on the same capacity, choice and rules the
// format used: there is no exported way to read the boot sector back through
// the recovery handle, and the planner is the one the format itself calls.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "format/fat_layout.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

// A drive another run holds (as `trennic recover` says it).
constexpr int kExitDriveInUse = 5;

struct Options {
    std::string drive;
    std::string fs = "auto";
    std::string label;
    uint32_t first = 0;
};

const char* TypeName(format::FatType t) {
    switch (t) {
        case format::FatType::Fat12:
            return "FAT12";
        case format::FatType::Fat16:
            return "FAT16";
        case format::FatType::Fat32:
            return "FAT32";
    }
    return "?";
}

int Run(const Options& opt, const Globals& g) {
    if (opt.label.size() > 11) {
        std::fprintf(stderr, "trennic: format: a label has at most 11 characters\n");
        return 2;
    }
    _SDeviceInfo_4RecoveryAndUdate rec;
    std::memset(&rec, 0, sizeof rec);
    rec.hDevice = TN_INVALID_HANDLE_VALUE;
    if (opt.drive.empty()) {
        if (const uint32_t s = Trennic_GetDrvName(&rec); s != 0) return ReportFailure("format", s);
    } else {
        const char letter = NamedDriveLetter("format", opt.drive);
        if (letter == 0) return 2;
        std::snprintf(rec.szDrvName, sizeof rec.szDrvName, "%s", DevicePath(letter).c_str());
    }
    const std::string drive(rec.szDrvName, strnlen(rec.szDrvName, sizeof rec.szDrvName));
    // Never under a recovery (or another format) of the same drive.
    TN_HANDLE claim = TN_INVALID_HANDLE_VALUE;
    if (const uint32_t s = Trennic_ClaimDrive(drive.c_str(), &claim); s != 0) {
        if (s == TN_ERR_DRIVE_BUSY) {
            std::fprintf(stderr,
                         "trennic: format: %s is in use by another recovery or format; try "
                         "again once it has finished\n",
                         drive.c_str());
            return kExitDriveInUse;
        }
        return ReportFailure("claiming " + drive, s);
    }
    struct Releaser {
        TN_HANDLE h;
        ~Releaser() { Trennic_ReleaseDrive(h); }
    } releaser{claim};
    rec.hDevice = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, rec.szDrvName);
    if (rec.hDevice == TN_INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "trennic: format: cannot open %s\n", drive.c_str());
        return 1;
    }
    struct Closer {
        TN_HANDLE h;
        ~Closer() { TN_CloseUSBDevice(h); }
    } closer{rec.hDevice};

    // A volume in use is not formatted under its file system's feet.
    if (const uint32_t s = Trennic_LockVolume(rec.hDevice); s != 0) {
        return ReportFailure("locking " + drive, s);
    }
    // The capacity the recovery formats; reading it also proves the drive
    // is one of ours.
    if (const uint32_t s = Trennic_GetLLFParam(rec.hDevice, &rec.LLFParam, &rec.dwChipVer);
        s != 0) {
        return ReportFailure("reading the capacity of " + drive, s);
    }
    const uint32_t capacity = rec.LLFParam.dwCapacity;
    if (opt.first >= capacity) {
        std::fprintf(stderr, "trennic: format: sector %u is beyond the drive's %u sectors\n",
                     opt.first, capacity);
        return 2;
    }
    const uint32_t total = capacity - opt.first;
    int choice = format::kChooseFat32;
    if (opt.fs == "fat16") {
        choice = format::kChooseFat1x;
    } else if (opt.fs == "auto") {
        choice = total < 0x400000 ? format::kChooseFat1x : format::kChooseFat32;
    }
    // The rules of a recovery run.
    rec.dwEnableFixups = 1;
    rec.bUpdateCodeBank = 1;

    if (const uint32_t s =
            Trennic_DoFormat(rec.hDevice, opt.label.c_str(), choice, opt.first, total, &rec);
        s != 0) {
        return ReportFailure("formatting " + drive, s);
    }

    const auto plan = format::PlanFatLayout(
        total, choice,
        format::RulesFor(rec.dwEnableFixups, rec.bUpdateCodeBank, rec.dwOldCodeBank));
    if (!plan) return ReportFailure("formatting " + drive, TN_ERR_FORMAT_NO_LAYOUT);
    const uint32_t start = opt.first + plan->partitionStart;
    if (g.json) {
        nlohmann::json out = {
            {"device", drive},
            {"type", TypeName(plan->type)},
            {"clusterSectors", plan->sectorsPerCluster},
            {"clusterBytes", plan->sectorsPerCluster * 512},
            {"firstSector", opt.first},
            {"totalSectors", total},
            {"partitionStart", start},
            {"partitionSectors", plan->PartitionSectors()},
            {"fatSectors", plan->fatSectors},
            {"clusters", plan->clusters},
            {"label", opt.label},
        };
        std::printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    std::printf("%s: %s, %u-sector clusters (%u KiB)\n", drive.c_str(), TypeName(plan->type),
                plan->sectorsPerCluster, plan->sectorsPerCluster / 2);
    std::printf("Partition  sector %u, %u sectors\n", start, plan->PartitionSectors());
    std::printf("FATs       2 x %u sectors\n", plan->fatSectors);
    std::printf("Clusters   %u\n", plan->clusters);
    return 0;
}

Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* sub = app.add_subcommand(
        "format", "Put a fresh FAT volume on a drive (the first supported one by default)");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)");
    sub->add_option("--fs", opt.fs, "File system: fat32, fat16, or auto (FAT16 below 2 GiB)")
        ->check(CLI::IsMember({"fat32", "fat16", "auto"}));
    sub->add_option("--label", opt.label, "Volume label (letters and digits, at most 11)");
    sub->add_option("--first", opt.first, "First sector of the volume's MBR (default 0)");
    Registry::SetRunner(sub, [&g] { return Run(opt, g); });
}};

}  // namespace
}  // namespace trennic::cli
