// trennic codebank DIR: which version and files the recovery would take from
// a code-bank directory.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "trennic.h"

namespace trennic::cli {
namespace {

struct Options {
    std::string dir;
    // Inverted in Run: keep set gives bUpdateCodeBank 0, keep clear gives 1.
    bool keep = false;
    std::string driveVersion;
};

// What the engine loads from each slot.
const char* SlotUse(int slot) {
    static const char* kUses[] = {"erase code", "LLF code", "FDM code A", "FDM code B",
                                  "FDM header"};
    // The ten used slots are two runs of the same five uses, so the remainder picks the name: slot
    // 7 gives 7 % 5 = 2, "FDM code A". Slots from 10 up must be caught first, or they would repeat
    // those names.
    if (slot >= 10) return "not used";
    return kUses[slot % 5];
}
const char* SlotChips(int slot) {
    // The run of five a slot belongs to decides the chips: 0 to 4 serve the first pair, 5 to 9 the
    // second.
    if (slot >= 10) return "";
    return slot < 5 ? "0x16030801, 0x28060100" : "0x16031109, 0x28060200";
}

// The record carries data both ways: the drive's version goes in through szCodeBankVer, and the
// version to report is read back from that same field after the call.
int Run(const Options& opt, const Globals& g) {
    _SDeviceInfo_4RecoveryAndUdate rec;
    std::memset(&rec, 0, sizeof rec);
    rec.bUpdateCodeBank = opt.keep ? 0 : 1;
    // The test is >= and not > because one byte of the field is kept for the terminator.
    if (opt.driveVersion.size() >= sizeof rec.szCodeBankVer) {
        std::fprintf(stderr, "trennic: codebank: a drive version has at most %zu characters\n",
                     sizeof rec.szCodeBankVer - 1);
        return 2;
    }
    // Copies no terminator; the zeroes from the memset above supply it. With no --drive-version
    // given, nothing is copied and the field stays empty.
    std::memcpy(rec.szCodeBankVer, opt.driveVersion.data(), opt.driveVersion.size());
    const uint32_t status = Trennic_GetCodeBankFiles(&rec, opt.dir.c_str());
    const std::string version(rec.szCodeBankVer,
                              strnlen(rec.szCodeBankVer, sizeof rec.szCodeBankVer));
    const std::string folder(rec.szCodeBankDir,
                             strnlen(rec.szCodeBankDir, sizeof rec.szCodeBankDir));
    if (status != 0) return ReportFailure("codebank " + opt.dir, status);
    if (g.json) {
        // Copied out: the builder would bind a reference to the packed member.
        const uint32_t count = rec.dwCodeBankFileCount;
        nlohmann::json slots = nlohmann::json::array();
        // The listing stops at 20 slots however large the count is, but "count" in the output
        // keeps the number from the record.
        for (uint32_t n = 0; n < count && n < 20; ++n) {
            const std::string name(rec.szCodeBankFile[n],
                                   strnlen(rec.szCodeBankFile[n], sizeof rec.szCodeBankFile[n]));
            slots.push_back({{"slot", n}, {"file", name}, {"use", SlotUse(static_cast<int>(n))}});
        }
        nlohmann::json out = {
            {"version", version}, {"folder", folder}, {"count", count}, {"slots", slots}};
        std::printf("%s\n", out.dump(2).c_str());
        return 0;
    }
    // The note follows the --keep flag alone; it is not worked out from the version found.
    std::printf("Version  %s%s\n", version.c_str(),
                opt.keep ? " (the drive's)" : " (newest listed)");
    std::printf("Folder   %s\n", folder.c_str());
    std::printf("Files    %u\n", rec.dwCodeBankFileCount);
    for (uint32_t n = 0; n < rec.dwCodeBankFileCount && n < 20; ++n) {
        const std::string name(rec.szCodeBankFile[n],
                               strnlen(rec.szCodeBankFile[n], sizeof rec.szCodeBankFile[n]));
        // The slot is printed in hexadecimal, so slot 10 appears as CB0A, whereas the JSON gives
        // it as the number 10.
        std::printf("  CB%02X  %-14s %-11s %s\n", n, name.c_str(), SlotUse(static_cast<int>(n)),
                    SlotChips(static_cast<int>(n)));
    }
    return 0;
}

Registrar reg{[](CLI::App& app, Globals& g) {
    static Options opt;
    auto* sub = app.add_subcommand("codebank", "Show the version and files a code bank offers");
    sub->add_option("DIR", opt.dir, "Code-bank directory of one family (holds CBVer.ini)")
        ->required();
    sub->add_flag("--keep", opt.keep,
                  "Keep the drive's version (see --drive-version) instead of the newest");
    sub->add_option("--drive-version", opt.driveVersion,
                    "The code-bank version recorded on the drive")
        ->type_name("VER");
    // Captures only g, because opt is static; both are read when the command runs, after parsing
    // has filled them.
    Registry::SetRunner(sub, [&g] { return Run(opt, g); });
}};

}  // namespace
}  // namespace trennic::cli
