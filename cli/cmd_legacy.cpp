// trennic legacy parts|banks|info|llf: the older family's part list, device
// information and one-call low-level format.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/legacy.h"

namespace trennic::cli {

// Registers the legacy command group and runs its commands for the older drives. A runner that
// needs a drive makes a LegacyDrive, which opens it and closes it when the runner returns, and
// leaves with ExitStatus if Opened says no. Info and format then go through Identify, which
// chooses the part before asking for the device information. The library takes part, bank and
// serial number through setters with no handle, so these calls must come before the one that uses
// them.
CLI::App* LegacyCommand(CLI::App& app) {
    try {
        // get_subcommand throws if the name is unknown, so the catch block is the normal path for
        // the first caller, and later callers get the existing command.
        return app.get_subcommand("legacy");
    } catch (const CLI::OptionNotFound&) {
        auto* legacy = app.add_subcommand(
            "legacy", "Older kit family: flash parts, device information, one-call format, blocks");
        legacy->require_subcommand(1);
        return legacy;
    }
}

// A constructor has no result, so failure is kept in exitStatus_: 2 if text gives no drive letter,
// 1 if no supported drive opens there.
LegacyDrive::LegacyDrive(const std::string& command, const std::string& text) {
    const char letter = NamedDriveLetter(command, text);
    if (letter == 0) {
        exitStatus_ = 2;
        return;
    }
    path_ = DevicePath(letter);
    handle_ = TN_OpenUSBDevice(letter);
    if (handle_ == TN_INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "trennic: %s: no supported drive at %s\n", command.c_str(),
                     path_.c_str());
        exitStatus_ = 1;
    }
}

LegacyDrive::~LegacyDrive() {
    // A drive that failed to open has nothing to close, and an early return in a runner still
    // closes one that did open.
    if (handle_ != TN_INVALID_HANDLE_VALUE) TN_CloseUSBDevice(handle_);
}

namespace {

// ":A:B" -> {"A", "B"}
std::vector<std::string> SplitList(const char* text) {
    std::vector<std::string> out;
    std::string current;
    for (const char* p = text; *p; ++p) {
        if (*p == ':') {
            // Empty pieces are dropped, so the leading colon adds no name: :A::B gives A and B.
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
    // JSON output keeps the key even without names and shows an empty array; text output then
    // prints nothing.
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
        // A space goes before each byte but the first, so 5E 4D takes five characters. The buffer
        // holds the longest piece: a space, two digits and the NUL.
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
    // Only the status of the list counts here, as the part name comes from the caller.
    if (const uint32_t status = TN_GET_PartNumber(h, parts); status != TN_OK) return status;
    TN_SET_PartNumber(part.c_str());
    return TN_GET_Info(h, &info);
}

// Each command with options has its own static object of this type, which its runner reads after
// the Add function has returned.
struct Options {
    std::string drive, part, bank, serial;
    std::string vid;
};

void AddParts(CLI::App* legacy, Globals& g) {
    static Options opt;
    auto* sub = legacy->add_subcommand("parts",
                                       "List the catalogue parts that fit DRIVE's flash "
                                       "(FlashList\\*.txt in the current folder)");
    sub->add_option("DRIVE", opt.drive, "Drive letter")->required();
    Registry::SetRunner(sub, [&g] {
        LegacyDrive d("legacy parts", opt.drive);
        if (!d.Opened()) return d.ExitStatus();
        // The call is given no length and relies on the caller's buffer, so its size must not be
        // reduced.
        char parts[260] = {};
        if (const uint32_t s = TN_GET_PartNumber(d.Handle(), parts); s != TN_OK) {
            return ReportFailure("legacy parts", s);
        }
        PrintList(g, "parts", SplitList(parts));
        return 0;
    });
}

void AddBanks(CLI::App* legacy, Globals& g) {
    auto* sub = legacy->add_subcommand("banks", "List the code-bank folders (CodeBank\\*)");
    Registry::SetRunner(sub, [&g] {
        char banks[260] = {};
        TN_GET_CodeBank(banks);
        PrintList(g, "codeBanks", SplitList(banks));
        return 0;
    });
}

void AddInfo(CLI::App* legacy, Globals& g) {
    static Options opt;
    auto* sub = legacy->add_subcommand("info", "Device information for PART on DRIVE");
    sub->add_option("DRIVE", opt.drive, "Drive letter")->required();
    sub->add_option("--part", opt.part, "Part name, exactly as `legacy parts` lists it")
        ->required();
    Registry::SetRunner(sub, [&g] {
        LegacyDrive d("legacy info", opt.drive);
        if (!d.Opened()) return d.ExitStatus();
        sDeviceInfo2 info{};
        if (const uint32_t s = Identify(d.Handle(), opt.part, info); s != TN_OK) {
            return ReportFailure("legacy info", s);
        }
        const nlohmann::json out = InfoJson(info);
        if (g.json) {
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            // nlohmann::json keeps its keys sorted, so rows appear in alphabetical order,
            // blockSectors first, not in the order of InfoJson.
            for (const auto& [k, v] : out.items()) {
                // dump would put quotes round a string, so strings are taken out with get and only
                // the numbers are dumped.
                std::printf("%-14s %s\n", (k + ":").c_str(),
                            v.is_string() ? v.get<std::string>().c_str() : v.dump().c_str());
            }
        }
        return 0;
    });
}

void AddLlf(CLI::App* legacy, Globals& g) {
    static Options opt;
    auto* sub = legacy->add_subcommand(
        "llf", "One-call low-level format of DRIVE for PART with the images of BANK (erases all)");
    sub->add_option("DRIVE", opt.drive, "Drive letter")->required();
    sub->add_option("--part", opt.part, "Part name, exactly as `legacy parts` lists it")
        ->required();
    sub->add_option("--bank", opt.bank, "Code-bank folder below CodeBank (see `legacy banks`)")
        ->required();
    sub->add_option("--serial", opt.serial, "Serial number for the settings sector (24 at most)");
    sub->add_option("--vid", opt.vid, "USB vendor ID for the settings sector (default 0x5E4D)");
    Registry::SetRunner(sub, [&g] {
        if (!opt.vid.empty()) {
            char* end = nullptr;
            // Base 0 accepts decimal, 0x for hex and a leading 0 for octal: 0x5E4D and 24141 are
            // the same ID. The next test refuses text without digits, with anything after the
            // number, or above 16 bits, before the drive is opened.
            const unsigned long vid = std::strtoul(opt.vid.c_str(), &end, 0);
            if (end == opt.vid.c_str() || *end != 0 || vid > 0xFFFF) {
                std::fprintf(stderr, "trennic: legacy llf: '%s' is no 16-bit vendor ID\n",
                             opt.vid.c_str());
                return 2;
            }
            // Called only with --vid; otherwise the library keeps the value it has.
            gSetOlderDefaultVid(static_cast<unsigned short>(vid));
        }
        LegacyDrive d("legacy llf", opt.drive);
        if (!d.Opened()) return d.ExitStatus();
        sDeviceInfo2 info{};
        if (const uint32_t s = Identify(d.Handle(), opt.part, info); s != TN_OK) {
            return ReportFailure("legacy llf: device information", s);
        }
        TN_SET_CodeBank(opt.bank.c_str());
        TN_SET_SerialNumber(opt.serial.c_str());
        if (!g.json)
            std::fprintf(stderr, "Formatting %s; this takes minutes...\n", d.Path().c_str());
        if (const uint32_t s = TN_LowLevelFormat(d.Handle()); s != TN_OK) {
            return ReportFailure("legacy llf", s);
        }
        if (g.json) {
            std::printf("%s\n",
                        nlohmann::json{{"device", d.Path()}, {"formatted", true}}.dump(2).c_str());
        } else {
            std::printf("low-level format of %s done; unplug and replug the drive\n",
                        d.Path().c_str());
        }
        return 0;
    });
}

Registrar reg{[](CLI::App& app, Globals& g) {
    // The parent must exist before the four commands are attached to it.
    CLI::App* legacy = LegacyCommand(app);
    AddParts(legacy, g);
    AddBanks(legacy, g);
    AddInfo(legacy, g);
    AddLlf(legacy, g);
}};

}  // namespace
}  // namespace trennic::cli
