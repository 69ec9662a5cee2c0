// trennic info [DRIVE]: what the recovery engine reads from a drive before
// it changes anything: geometry, system blocks, capacity, code bank, flash
// part and U-block.
#include <array>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

struct Options {
    std::string drive;
};

std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Takes the field's size because a full field may have no terminator.
std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Plain copies of the packed record's numbers: a reference bound to a packed
// member (as the JSON builder takes its values) may be misaligned.
struct LlfFields {
    // Widened to unsigned, to suit the %u in the text report.
    std::array<unsigned, 5> factors;
    uint32_t blockSectors, infoBlock, infoSector, paramSector, fdmBlock, fdmSector, fdmBackupBlock,
        fdmAlt, fdmNumber, capacity;
    unsigned chips;
};

// Reads each member by value, which is allowed for packed members, so callers can bind references
// to the copy freely. A number added to the report needs a field here as well.
LlfFields CopyFields(const _SDeviceInfo_LLF_Param& p) {
    LlfFields f{};
    for (size_t i = 0; i < f.factors.size(); ++i) f.factors[i] = p.abGeoFactor[i];
    f.blockSectors = p.dwBlkSectors;
    f.infoBlock = p.dwInfoBlk;
    f.infoSector = p.dwInfoSector;
    f.paramSector = p.dwParamSector;
    f.fdmBlock = p.dwFdmBlk;
    f.fdmSector = p.dwFdmSector;
    f.fdmBackupBlock = p.dwFdmBakBlk;
    f.fdmAlt = p.dwFdmAlt;
    f.fdmNumber = p.dwFdmBcdNumber;
    f.capacity = p.dwCapacity;
    // The number of flash chips has no member of its own here; it is byte 511 of the parameter
    // sector.
    f.chips = p.abParamSector[511];
    return f;
}

// Three reads fill one record: LLF parameters, code-bank version, U-block. Nothing is printed
// until all three have succeeded, so a failure gives an error and no partial report.
int Run(const Options& opt, const Globals& g) {
    _SDeviceInfo_4RecoveryAndUdate rec;
    std::memset(&rec, 0, sizeof rec);
    rec.hDevice = TN_INVALID_HANDLE_VALUE;
    if (opt.drive.empty()) {
        // Fills szDrvName, the same field the other branch writes, so the open below serves both
        // cases.
        if (const uint32_t s = Trennic_GetDrvName(&rec); s != 0) return ReportFailure("info", s);
    } else {
        const char letter = NamedDriveLetter("info", opt.drive);
        if (letter == 0) return 2;
        std::snprintf(rec.szDrvName, sizeof rec.szDrvName, "%s", DevicePath(letter).c_str());
    }
    rec.hDevice = Trennic_OpenUsbHandle(TN_INVALID_HANDLE_VALUE, rec.szDrvName);
    if (rec.hDevice == TN_INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "trennic: info: cannot open %s\n", rec.szDrvName);
        return 1;
    }
    // Closes the device on each return below, the failing ones included. It is declared after the
    // open check, so an invalid handle never reaches it.
    struct Closer {
        TN_HANDLE h;
        ~Closer() { TN_CloseUSBDevice(h); }
    } closer{rec.hDevice};

    if (const uint32_t s = Trennic_GetLLFParam(rec.hDevice, &rec.LLFParam, &rec.dwChipVer);
        s != 0) {
        return ReportFailure("reading the LLF parameters of " + Text(rec.szDrvName, 10), s);
    }
    // Read only: the corrections for old code banks are reported, not made.
    rec.dwEnableFixups = 1;
    // Both flags must be set before the two reads below, which are handed the whole record.
    rec.bUpdateCodeBank = 0;
    if (const uint32_t s = Trennic_GetCodeBankVer(rec.hDevice, &rec); s != 0) {
        return ReportFailure("reading the code-bank version", s);
    }
    if (const uint32_t s = Trennic_GetUBlkParam(rec.hDevice, &rec); s != 0) {
        return ReportFailure("reading the U-block", s);
    }

    // Copied after the last read, so the report shows the record as all three calls left it.
    const LlfFields p = CopyFields(rec.LLFParam);
    const uint32_t chipId = rec.dwChipVer;
    // Made a bool so that the JSON holds true or false and not a number.
    const bool oldCodeBank = rec.dwOldCodeBank != 0;
    const unsigned ublkIndex = rec.bUBlkIndex, ublkState = rec.bUBlkState;
    // Widened first: 15728640 sectors make 8053063680 bytes, which does not fit in 32 bits.
    const uint64_t bytes = uint64_t{p.capacity} * 512;
    const std::string drive = Text(rec.szDrvName, sizeof rec.szDrvName);
    const std::string version = Text(rec.szCodeBankVer, sizeof rec.szCodeBankVer);
    const std::string date = Text(rec.szCodeBankDate, sizeof rec.szCodeBankDate);
    const std::string part = Text(rec.szFlashPartName, sizeof rec.szFlashPartName);
    if (g.json) {
        // Built from the copies above and not from rec, as the builder takes references to its
        // values.
        nlohmann::json out = {
            {"device", drive},
            {"chipId", Hex32(chipId)},
            {"geometry", {{"factors", p.factors}, {"blockSectors", p.blockSectors}}},
            {"infoBlock", p.infoBlock},
            {"infoSector", p.infoSector},
            {"paramSector", p.paramSector},
            {"fdmBlock", p.fdmBlock},
            {"fdmSector", p.fdmSector},
            {"fdmBackupBlock", p.fdmBackupBlock},
            {"fdmImage", p.fdmAlt ? "B" : "A"},
            {"fdmNumber", p.fdmNumber},
            {"capacitySectors", p.capacity},
            {"capacityBytes", bytes},
            {"codeBankVersion", version},
            {"codeBankDate", date},
            {"oldCodeBank", oldCodeBank},
            {"flashPart", part},
            {"flashChips", p.chips},
            {"ublkIndex", ublkIndex},
            {"ublkState", ublkState},
        };
        std::printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    std::printf("Drive        %s, chip ID %s\n", drive.c_str(), Hex32(chipId).c_str());
    std::printf("Geometry     factors %u %u %u %u %u: %u sectors a block\n", p.factors[0],
                p.factors[1], p.factors[2], p.factors[3], p.factors[4], p.blockSectors);
    std::printf("System area  information block %u (sector %u), parameters at sector %u\n",
                p.infoBlock, p.infoSector, p.paramSector);
    std::printf("             FDM block %u (sector %u), backup block %u, image %s, number %u\n",
                p.fdmBlock, p.fdmSector, p.fdmBackupBlock, p.fdmAlt ? "B" : "A", p.fdmNumber);
    // Binary megabytes: 15728640 sectors are shown as 7680.0 MiB.
    std::printf("Capacity     %u sectors (%.1f MiB)\n", p.capacity,
                static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::printf("Code bank    %s of %s%s\n", version.c_str(), date.c_str(),
                oldCodeBank ? " (old: kept unless updated)" : "");
    // The placeholder for an empty part number is for the text report only; the JSON gives the
    // empty string itself.
    std::printf("Flash        %s, %u chip%s\n", part.empty() ? "(no part number)" : part.c_str(),
                p.chips, p.chips == 1 ? "" : "s");
    std::printf("U-block      index %u, state %u\n", ublkIndex, ublkState);
    return 0;
}

Registrar reg{[](CLI::App& app, Globals& g) {
    // Static so that the parser's target still exists when the runner reads it. If DRIVE is left
    // out it stays empty, which Run takes as a request to search.
    static Options opt;
    auto* sub = app.add_subcommand(
        "info", "Show what the recovery reads from a drive (the first supported one by default)");
    sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)");
    Registry::SetRunner(sub, [&g] { return Run(opt, g); });
}};

}  // namespace
}  // namespace trennic::cli
