// trennic format [DRIVE]: a fresh FAT volume, laid out the way a recovery
// lays it out. The report says what is on the drive afterwards: the MBR's
// first partition and the boot sector it points at, read back through the
// kit's logical-sector read.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/confirm.h"
#include "cli/format_drive.h"
#include "cli/run_history.h"
#include "cli/volume_label.h"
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
    bool yes = false;
    bool print = true;  // the report on stdout
};

// The low byte comes first, whatever the host's byte order: bytes 00 02 give 0x0200, which is 512.
// The result is 32 bits wide so that Le32 can shift it by 16 without loss.
uint32_t Le16(const unsigned char* p) {
    return p[0] | (uint32_t{p[1]} << 8);
}
uint32_t Le32(const unsigned char* p) {
    return Le16(p) | (Le16(p + 2) << 16);
}

// What a reader of the volume sees, from its MBR and boot sector.
struct Volume {
    const char* type = "?";
    uint32_t clusterSectors = 0;
    uint32_t partitionStart = 0;
    uint32_t partitionSectors = 0;
    uint32_t fatSectors = 0;
    uint32_t clusters = 0;
};

// The sector at first must end in 55 AA, and its first partition entry, at byte 446, leads to the
// boot sector. The start in that entry counts from the MBR, so first is added: with first 100 and
// an entry start of 63, the boot sector is read at 163. A failed read or fields that cannot
// describe a volume give nullopt, so the caller gets no half-filled Volume.
std::optional<Volume> ReadVolume(TN_HANDLE h, uint32_t first) {
    unsigned char mbr[512];
    unsigned char boot[512];
    if (TN_READ_LBA(h, mbr, first, 1) != 0 || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        return std::nullopt;
    }
    Volume v;
    v.partitionStart = first + Le32(mbr + 446 + 8);
    v.partitionSectors = Le32(mbr + 446 + 12);
    if (TN_READ_LBA(h, boot, v.partitionStart, 1) != 0 || Le16(boot + 11) != 512) {
        return std::nullopt;
    }
    v.clusterSectors = boot[13];
    const uint32_t reserved = Le16(boot + 14);
    const uint32_t fats = boot[16];
    // A root entry takes 32 bytes and the division rounds up: 512 entries give 32 sectors. FAT32
    // has a count of 0 here, which gives 511 / 512 = 0 sectors.
    const uint32_t rootSectors = (Le16(boot + 17) * 32 + 511) / 512;
    // A 16-bit total of 0 means that the 32-bit field holds the figure; the FAT size below follows
    // the same rule.
    const uint32_t total = Le16(boot + 19) != 0 ? Le16(boot + 19) : Le32(boot + 32);
    v.fatSectors = Le16(boot + 22) != 0 ? Le16(boot + 22) : Le32(boot + 36);
    // Computed in 64 bits, since the FAT count times a 32-bit FAT size could wrap. With 4 reserved
    // sectors, 2 FATs of 200 and 32 root sectors, meta is 436; a total of 204800 at 4 sectors a
    // cluster then leaves 51091 clusters, which is FAT16.
    const uint64_t meta = reserved + uint64_t{fats} * v.fatSectors + rootSectors;
    // Keeps the next line from dividing by zero and its subtraction from wrapping.
    if (v.clusterSectors == 0 || total <= meta) return std::nullopt;
    v.clusters = static_cast<uint32_t>((total - meta) / v.clusterSectors);
    // The type is the cluster count's, as every FAT reader decides it.
    v.type = v.clusters < 4085 ? "FAT12" : v.clusters < 65525 ? "FAT16" : "FAT32";
    return v;
}

// Returns 0 once the new volume reads back, 2 for a bad option, 5 for a drive in use, and 1 when
// the drive does not open or the volume does not read back; other failures return what the helpers
// give. The label, the drive name and the confirmation come before the claim, so a refusal there
// leaves the drive unclaimed.
int Run(const Options& opt, const Globals& g) {
    if (const auto problem = LabelProblem(opt.label)) {
        std::fprintf(stderr, "trennic: format: %s\n", problem->c_str());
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
    if (const int refused = ConfirmErase("format", drive, opt.yes); refused != 0) return refused;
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
    // Declared before Closer and therefore destroyed after it: on every return the device handle
    // is closed first and the claim given up last. Swapped, another run could claim the drive
    // while this handle is still open.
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
    // Must come before the subtraction, which is unsigned and would wrap for a first beyond the
    // capacity. A first equal to the capacity is turned down too, as it leaves no sector to
    // format.
    if (opt.first >= capacity) {
        std::fprintf(stderr, "trennic: format: sector %u is beyond the drive's %u sectors\n",
                     opt.first, capacity);
        return 2;
    }
    const uint32_t total = capacity - opt.first;
    int choice = TN_FS_CHOICE_FAT32;
    if (opt.fs == "fat16") {
        choice = TN_FS_CHOICE_FAT1X;
    } else if (opt.fs == "auto") {
        // 0x400000 sectors of 512 bytes are 2 GiB. What counts is the space left after first:
        // 0x400100 sectors with first 0x200 leave 0x3FFF00, which selects FAT1X.
        choice = total < 0x400000 ? TN_FS_CHOICE_FAT1X : TN_FS_CHOICE_FAT32;
    }
    // The rules of a recovery run.
    rec.dwEnableFixups = 1;
    rec.bUpdateCodeBank = 1;

    if (const uint32_t s =
            Trennic_DoFormat(rec.hDevice, opt.label.c_str(), choice, opt.first, total, &rec);
        s != 0) {
        return ReportFailure("formatting " + drive, s);
    }

    // Done even when print is off, so a caller of FormatDrive also gets 1 when the volume cannot
    // be read.
    const auto volume = ReadVolume(rec.hDevice, opt.first);
    if (!volume) {
        std::fprintf(stderr,
                     "trennic: format: %s was formatted, but its volume does not read back\n",
                     drive.c_str());
        return 1;
    }
    if (!opt.print) return 0;
    if (g.json) {
        nlohmann::json out = {
            {"device", drive},
            {"type", volume->type},
            {"clusterSectors", volume->clusterSectors},
            {"clusterBytes", volume->clusterSectors * 512},
            {"firstSector", opt.first},
            {"totalSectors", total},
            {"partitionStart", volume->partitionStart},
            {"partitionSectors", volume->partitionSectors},
            {"fatSectors", volume->fatSectors},
            {"clusters", volume->clusters},
            {"label", opt.label},
        };
        std::printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    std::printf("%s: %s, %u-sector clusters (%u KiB)\n", drive.c_str(), volume->type,
                volume->clusterSectors, volume->clusterSectors / 2);
    std::printf("Partition  sector %u, %u sectors\n", volume->partitionStart,
                volume->partitionSectors);
    std::printf("FATs       2 x %u sectors\n", volume->fatSectors);
    std::printf("Clusters   %u\n", volume->clusters);
    return 0;
}

}  // namespace

// Goes straight to Run, without the RunLog that the subcommand's runner makes. The path must not
// be empty: Run would take that as a request for the first supported drive, and yes is already
// set.
int FormatDrive(const std::string& path, const Globals& g, bool print) {
    Options opt;
    opt.drive = path;
    opt.yes = true;
    opt.print = print;
    return Run(opt, g);
}

namespace {

Registrar reg{[](CLI::App& app, Globals& g) {
    // Static because CLI11 keeps references to these fields and fills them while parsing, after
    // this lambda has returned.
    static Options opt;
    auto* sub = app.add_subcommand(
        "format", "Put a fresh FAT volume on a drive (the first supported one by default)");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)");
    sub->add_option("--fs", opt.fs, "File system: fat32, fat16, or auto (FAT16 below 2 GiB)")
        ->check(CLI::IsMember({"fat32", "fat16", "auto"}))
        ->type_name("fat32|fat16|auto");
    sub->add_option("--label", opt.label,
                    "Volume label (letters A-Z, digits and spaces, at most 11)");
    sub->add_option("--first", opt.first, "First sector of the volume's MBR (default 0)");
    sub->add_flag("--yes", opt.yes, "Do not ask before erasing the drive");
    Registry::SetRunner(sub, [&g] {
        mendal::history::RunLog log("format", HistoryDrive(opt.drive));
        return log.Finished(Run(opt, g));
    });
}};

}  // namespace
}  // namespace trennic::cli
