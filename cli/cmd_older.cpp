// trennic older parts|banks|info|llf: the older family's part list, device
// information and one-call low-level format.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/confirm.h"
#include "cli/older.h"
#include "cli/run_history.h"

namespace trennic::cli {

namespace {

CLI::App* Subcommand(CLI::App& app, const std::string& name) {
    const auto found =
        app.get_subcommands([&name](const CLI::App* s) { return s->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

}  // namespace

std::vector<CLI::App*> OlderCommands(CLI::App& app) {
    CLI::App* older = Subcommand(app, "older");
    CLI::App* former = Subcommand(app, "legacy");
    if (older == nullptr) {
        older = app.add_subcommand(
            "older", "Older kit family: flash parts, device information, one-call format, blocks");
        older->require_subcommand(1);
        // The name of the last release, out of the help and the completion; the
        // note goes to stderr so that what scripts read stays the same.
        former = app.add_subcommand("legacy", "Former name of 'older'");
        former->group("");
        former->require_subcommand(1);
        former->preparse_callback([](size_t) {
            std::fputs("trennic: 'legacy' is now 'older'; the old name goes in the next release\n",
                       stderr);
        });
    }
    return {older, former};
}

OlderDrive::OlderDrive(const std::string& command, const std::string& text, Use use) {
    const char letter = NamedDriveLetter(command, text);
    if (letter == 0) {
        exitStatus_ = 2;
        return;
    }
    path_ = DevicePath(letter);
    if (use == Use::Change) {
        hold_ = std::make_unique<DriveHold>(command, path_);
        if (!hold_->Held()) {
            exitStatus_ = hold_->ExitStatus();
            return;
        }
    }
    handle_ = TN_OpenUSBDevice(letter);
    if (handle_ == TN_INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "trennic: %s: no supported drive at %s\n", command.c_str(),
                     path_.c_str());
        exitStatus_ = 1;
    }
}

OlderDrive::~OlderDrive() {
    if (handle_ != TN_INVALID_HANDLE_VALUE) TN_CloseUSBDevice(handle_);
}

namespace {

// ":A:B" -> {"A", "B"}
std::vector<std::string> SplitList(const char* text) {
    std::vector<std::string> out;
    std::string current;
    for (const char* p = text; *p; ++p) {
        if (*p == ':') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

void PrintList(const Globals& g, const char* key, const std::vector<std::string>& names) {
    if (g.json) {
        std::printf("%s\n", nlohmann::json{{key, names}}.dump(2).c_str());
        return;
    }
    for (const auto& n : names) std::printf("%s\n", n.c_str());
}

std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}
std::string Hex(const unsigned char* bytes, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

nlohmann::json InfoJson(const sDeviceInfo2& i) {
    char chip[16];
    std::snprintf(chip, sizeof chip, "0x%08X", i.dwChipId);
    return {{"chipId", chip},
            {"flashIds", Hex(i.abFlashId, sizeof i.abFlashId)},
            {"chipCount", i.dwChipCount},
            {"dualChannel", i.dwDualChannel},
            {"catalogueUnit", i.dwCatalogueUnit},
            {"blockSectors", i.dwBlockSectors},
            {"factor24", i.dwFactor24},
            {"blockUnits", i.dwBlockUnits},
            {"capacity", i.dwCapacity},
            {"vid", Hex(i.abVid, 2)},
            {"pid", Hex(i.abPid, 2)},
            {"vendor", Text(i.szVendor, sizeof i.szVendor)},
            {"product", Text(i.szProduct, sizeof i.szProduct)},
            {"serial", Text(i.szSerial, sizeof i.szSerial)},
            {"fdmNumber", Hex(i.abFdmNumber + 1, 2)}};
}

// Part list, choice and device information: the start of every sequence.
uint32_t Identify(TN_HANDLE h, const std::string& part, sDeviceInfo2& info) {
    char parts[260] = {};
    if (const uint32_t status = TN_GET_PartNumber(h, parts); status != TN_OK) return status;
    TN_SET_PartNumber(part.c_str());
    return TN_GET_Info(h, &info);
}

struct Options {
    std::string drive, part, bank, serial;
    std::string vid;
    bool yes = false;
};

void AddParts(CLI::App* older, Globals& g) {
    static Options opt;
    auto* sub = older->add_subcommand("parts",
                                      "List the catalogue parts that fit DRIVE's flash "
                                      "(FlashList\\*.txt in the current folder)");
    sub->add_option("DRIVE", opt.drive, "Drive letter")->required();
    Registry::SetRunner(sub, [&g] {
        OlderDrive d("older parts", opt.drive);
        if (!d.Opened()) return d.ExitStatus();
        char parts[260] = {};
        if (const uint32_t s = TN_GET_PartNumber(d.Handle(), parts); s != TN_OK) {
            return ReportFailure("older parts", s);
        }
        PrintList(g, "parts", SplitList(parts));
        return 0;
    });
}

void AddBanks(CLI::App* older, Globals& g) {
    auto* sub = older->add_subcommand("banks", "List the code-bank folders (CodeBank\\*)");
    Registry::SetRunner(sub, [&g] {
        char banks[260] = {};
        TN_GET_CodeBank(banks);
        PrintList(g, "codeBanks", SplitList(banks));
        return 0;
    });
}

void AddInfo(CLI::App* older, Globals& g) {
    static Options opt;
    auto* sub = older->add_subcommand("info", "Device information for PART on DRIVE");
    sub->add_option("DRIVE", opt.drive, "Drive letter")->required();
    sub->add_option("--part", opt.part, "Part name, exactly as `older parts` lists it")->required();
    Registry::SetRunner(sub, [&g] {
        OlderDrive d("older info", opt.drive);
        if (!d.Opened()) return d.ExitStatus();
        sDeviceInfo2 info{};
        if (const uint32_t s = Identify(d.Handle(), opt.part, info); s != TN_OK) {
            return ReportFailure("older info", s);
        }
        const nlohmann::json out = InfoJson(info);
        if (g.json) {
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            for (const auto& [k, v] : out.items()) {
                std::printf("%-14s %s\n", (k + ":").c_str(),
                            v.is_string() ? v.get<std::string>().c_str() : v.dump().c_str());
            }
        }
        return 0;
    });
}

void AddLlf(CLI::App* older, Globals& g) {
    static Options opt;
    auto* sub = older->add_subcommand(
        "llf", "One-call low-level format of DRIVE for PART with the images of BANK (erases all)");
    sub->add_option("DRIVE", opt.drive, "Drive letter")->required();
    sub->add_option("--part", opt.part, "Part name, exactly as `older parts` lists it")->required();
    sub->add_option("--bank", opt.bank, "Code-bank folder below CodeBank (see `older banks`)")
        ->required();
    sub->add_option("--serial", opt.serial, "Serial number for the settings sector (24 at most)");
    sub->add_option("--vid", opt.vid, "USB vendor ID for the settings sector (default 0x5E4D)");
    sub->add_flag("--yes", opt.yes, "Do not ask before erasing the drive");
    Registry::SetRunner(sub, [&g] {
        mendal::history::RunLog log("older llf", HistoryDrive(opt.drive), opt.bank);
        return log.Finished([&] {
            if (!opt.vid.empty()) {
                char* end = nullptr;
                const unsigned long vid = std::strtoul(opt.vid.c_str(), &end, 0);
                if (end == opt.vid.c_str() || *end != 0 || vid > 0xFFFF) {
                    std::fprintf(stderr, "trennic: older llf: '%s' is no 16-bit vendor ID\n",
                                 opt.vid.c_str());
                    return 2;
                }
                gSetOlderDefaultVid(static_cast<unsigned short>(vid));
            }
            OlderDrive d("older llf", opt.drive, OlderDrive::Use::Change);
            if (!d.Opened()) return d.ExitStatus();
            sDeviceInfo2 info{};
            if (const uint32_t s = Identify(d.Handle(), opt.part, info); s != TN_OK) {
                return ReportFailure("older llf: device information", s);
            }
            if (const int refused = ConfirmErase("older llf", d.Path(), opt.yes); refused != 0) {
                return refused;
            }
            TN_SET_CodeBank(opt.bank.c_str());
            TN_SET_SerialNumber(opt.serial.c_str());
            if (!g.json) {
                std::fprintf(stderr, "Formatting %s; this takes minutes...\n", d.Path().c_str());
            }
            if (const uint32_t s = TN_LowLevelFormat(d.Handle()); s != TN_OK) {
                return ReportFailure("older llf", s);
            }
            if (g.json) {
                std::printf(
                    "%s\n",
                    nlohmann::json{{"device", d.Path()}, {"formatted", true}}.dump(2).c_str());
            } else {
                std::printf("low-level format of %s done; unplug and replug the drive\n",
                            d.Path().c_str());
            }
            return 0;
        }());
    });
}

Registrar reg{[](CLI::App& app, Globals& g) {
    for (CLI::App* older : OlderCommands(app)) {
        AddParts(older, g);
        AddBanks(older, g);
        AddInfo(older, g);
        AddLlf(older, g);
    }
}};

}  // namespace
}  // namespace trennic::cli
