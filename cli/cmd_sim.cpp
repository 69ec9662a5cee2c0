// trennic sim ...: makes, shows and exports virtual hosts (folders of
// virtual drives that the kit uses when TRENNIC_SIM or --sim names them).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "sim/internal.h"

namespace trennic::cli {

// The USB tree's commands (cmd_sim_usb.cpp).
void AddSimUsbCommands(CLI::App* sim);
// Serving drives to a virtual machine over usbredir (cmd_sim_serve.cpp).
void AddSimServeCommand(CLI::App* sim);

namespace {

// Turns the sim subcommands into calls on the sim library. The drive options fill one
// DriveOptions, DriveFromOptions puts them into the JSON shape of a drive description and has the
// library parse and complete it, and the result goes into a new host or an existing one. Failures
// come back as a SimError that Refused prints and turns into the exit status. show prints the
// library's JSON description of a host as it is or through PrintHuman, and export writes one LUN
// to a file. The runners here read the same static Options, filled while the command line is
// parsed.
struct DriveOptions {
    std::string name;
    std::string letter = "E";
    std::string chip = "0x28060100";
    std::string capacity = "3932160";
    bool cdrom = false;
    std::string serial;
    // Faults of LUN 0 and the drive's pace, for trying out probes and verifies.
    std::string fakeCapacity, fakeWrites, transferSpeed;
    std::vector<std::string> badSectors;
};

// Shared by the subcommands, several of which bind the same field, such as hostDir; that works
// because one sim subcommand runs at a time.
struct Options {
    std::string hostDir;
    std::string from;
    DriveOptions drive;
    std::string letter;
    uint32_t lun = 0;
    bool privatePart = false;
    std::string out;
    bool json = false;
};

// Stands where a file name would in a SimError; Refused knows by it that the fields came from
// options.
constexpr const char* kCommandLine = "command line";

// The option a description field came from, for messages.
std::string OptionOf(const std::string& field) {
    if (field == "chipId") return "--chip";
    if (field == "serial") return "--serial";
    if (field == "name") return "--name";
    if (field.find(".capacity") != std::string::npos) return "--capacity";
    if (field.find(".letter") != std::string::npos) return "--letter";
    if (field.find(".fakeCapacity") != std::string::npos) return "--fake-capacity";
    if (field.find(".fakeWrites") != std::string::npos) return "--fake-writes";
    if (field.find(".badSectors") != std::string::npos) return "--bad-sectors";
    if (field == "transferSpeed") return "--transfer-speed";
    return field;
}

// Compared with what OptionOf returns, so the spelling must be the same here, there and in
// AddDriveOptions; otherwise Refused returns 1 for the option instead of 2.
const char* const kFaultOptions[] = {"--fake-capacity", "--fake-writes", "--bad-sectors",
                                     "--transfer-speed"};

// Prints the error and returns the exit status. A bad value of a fault option is a usage error, 2;
// everything else gives 1, including a bad --chip and an error in a description file, whose field
// path is shown as it stands.
int Refused(const char* what, const sim::SimError& error) {
    sim::SimError shown = error;
    bool usage = false;
    if (shown.file == kCommandLine) {
        shown.field = OptionOf(shown.field);
        for (const char* option : kFaultOptions) usage |= shown.field == option;
    }
    std::fprintf(stderr, "trennic: sim %s: %s\n", what, shown.Describe().c_str());
    return usage ? 2 : 1;
}

// "FIRST+COUNT[:fail|:wrong]" as a badSectors entry; null when it is not that shape.
std::optional<nlohmann::json> BadSectorsOption(const std::string& text) {
    std::string range = text;
    nlohmann::json entry = nlohmann::json::object();
    if (const size_t colon = range.find(':'); colon != std::string::npos) {
        entry["fault"] = range.substr(colon + 1);
        range.resize(colon);
    }
    // The tail was cut off first, so the plus is looked for in the range alone.
    const size_t plus = range.find('+');
    // Refuses "8", "+8" and "8+": both numbers must be there.
    if (plus == std::string::npos || plus == 0 || plus + 1 == range.size()) return std::nullopt;
    entry["first"] = range.substr(0, plus);
    entry["count"] = range.substr(plus + 1);
    return entry;
}

void AddDriveOptions(CLI::App* sub, DriveOptions& d) {
    sub->add_option("--letter", d.letter, "Drive letter of the drive's LUN")->capture_default_str();
    sub->add_option("--chip", d.chip, "Chip ID, for example 0x28060100 or 0x16031109")
        ->capture_default_str();
    sub->add_option("--capacity", d.capacity, "Capacity in 512-byte sectors")
        ->capture_default_str();
    sub->add_flag("--cdrom", d.cdrom, "The letter shows a CD-ROM drive");
    sub->add_option("--serial", d.serial, "Serial number text (at most 25 characters)");
    sub->add_option("--name", d.name, "Drive folder name (default drive-<letter>)");
    sub->add_option("--fake-capacity", d.fakeCapacity,
                    "Counterfeit: the flash holds only this many sectors of the capacity");
    sub->add_option("--fake-writes", d.fakeWrites,
                    "Counterfeit: sectors beyond the real size wrap (default) or drop");
    // An option bound to a vector would otherwise take the words after its value too, HOSTDIR
    // among them; now each --bad-sectors takes one.
    sub->add_option("--bad-sectors", d.badSectors,
                    "Bad sectors FIRST+COUNT[:fail|:wrong] (repeatable; default wrong)")
        ->allow_extra_args(false);
    sub->add_option("--transfer-speed", d.transferSpeed,
                    "Sector reads and writes take their time at this many KiB/s");
}

// The drive the options describe, checked like a drive.json.
sim::SimResult<sim::DriveSpec> DriveFromOptions(const DriveOptions& d) {
    nlohmann::json j;
    if (!d.name.empty()) j["name"] = d.name;
    j["chipId"] = d.chip;
    if (!d.serial.empty()) j["serial"] = d.serial;
    j["luns"] = nlohmann::json::array({{{"capacity", d.capacity},
                                        {"letter", d.letter},
                                        {"type", d.cdrom ? "cdrom" : "removable"}}});
    auto& lun = j["luns"][0];
    if (!d.fakeCapacity.empty()) lun["fakeCapacity"] = d.fakeCapacity;
    if (!d.fakeWrites.empty()) lun["fakeWrites"] = d.fakeWrites;
    for (const auto& text : d.badSectors) {
        auto entry = BadSectorsOption(text);
        if (!entry) {
            sim::SimResult<sim::DriveSpec> refused;
            // The field is spelled as a path, so that OptionOf turns it into --bad-sectors and
            // Refused returns 2.
            refused.error = sim::SimError{kCommandLine, "luns[0].badSectors",
                                          "\"" + text + "\" is not FIRST+COUNT[:fail|:wrong]"};
            return refused;
        }
        // push_back on a missing key makes the array with the first entry.
        lun["badSectors"].push_back(*entry);
    }
    if (!d.transferSpeed.empty()) j["transferSpeed"] = d.transferSpeed;
    auto drive = sim::ParseDriveSpec(j, kCommandLine);
    if (drive) {
        // The block check gets the completed drive and runs only if completing it gave no error.
        // An error drops the value, so that no caller goes on with a drive that did not pass.
        auto error = sim::CompleteDriveSpec(*drive.value, kCommandLine);
        if (!error) error = sim::CheckWholeFlashBlocks(*drive.value, kCommandLine);
        if (error) {
            drive.error = error;
            drive.value.reset();
        }
    }
    return drive;
}

// Sectors have 512 bytes, so 2048 make 1 MiB: the default capacity of 3932160 is 1920 MiB, which
// is over 1024 and prints as 1.88 GiB.
std::string Size(uint64_t sectors) {
    char text[32];
    const double mib = static_cast<double>(sectors) / 2048.0;
    if (mib >= 1024.0) {
        std::snprintf(text, sizeof text, "%.2f GiB", mib / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", mib);
    }
    return text;
}

// Counterfeit sizes and bad sectors, under the drive's LUN lines.
void PrintLunFaults(const nlohmann::json& d) {
    for (size_t i = 0; i < d["luns"].size(); ++i) {
        const auto& l = d["luns"][i];
        if (l.contains("fakeCapacity")) {
            const uint64_t real = l["fakeCapacity"].get<uint64_t>();
            std::printf("  LUN %zu counterfeit: holds %llu sectors (%s), beyond that writes %s\n",
                        i, static_cast<unsigned long long>(real), Size(real).c_str(),
                        l["fakeWrites"] == "drop" ? "are lost" : "wrap around");
        }
        if (!l.contains("badSectors")) continue;
        std::string ranges;
        for (const auto& range : l["badSectors"]) {
            // The range is printed with its last sector included: first 100 and count 8 give
            // 100-107.
            const uint64_t first = range["first"].get<uint64_t>();
            const uint64_t count = range["count"].get<uint64_t>();
            ranges += " " + std::to_string(first) + "-" + std::to_string(first + count - 1) + " " +
                      range["fault"].get<std::string>();
        }
        std::printf("  LUN %zu bad sectors:%s\n", i, ranges.c_str());
    }
}

// j is the description DescribeHost returns. Keys read without a contains test, such as host,
// drives and faults, have to be in it; those tested may be left out.
void PrintHuman(const std::string& hostDir, const nlohmann::json& j) {
    const auto& host = j["host"];
    std::printf("Virtual host %s\n", hostDir.c_str());
    const auto& v = host["version"];
    std::printf("  version: platform %u, %u.%u build %u\n", v["platformId"].get<unsigned>(),
                v["major"].get<unsigned>(), v["minor"].get<unsigned>(), v["build"].get<unsigned>());
    const auto& aspi = host["aspi"];
    if (aspi["present"].get<bool>()) {
        std::printf("  ASPI manager: %zu adapter(s), completion %s\n", aspi["adapters"].size(),
                    aspi["completion"].get<std::string>().c_str());
    }
    // An object keyed by letter, so the iterator is needed: a range-for would give the values
    // alone.
    for (auto it = host["extraLetters"].begin(); it != host["extraLetters"].end(); ++it) {
        std::printf("  %s: %s, no drive\n", it.key().c_str(), it->get<std::string>().c_str());
    }
    if (j.contains("clockMs")) {
        std::printf("  clock: %llu ms\n",
                    static_cast<unsigned long long>(j["clockMs"].get<uint64_t>()));
    }
    for (const auto& d : j["drives"]) {
        std::printf("%s: chip %s, serial \"%s\"\n", d["name"].get<std::string>().c_str(),
                    d["chipId"].get<std::string>().c_str(), d["serial"].get<std::string>().c_str());
        for (size_t i = 0; i < d["luns"].size(); ++i) {
            const auto& l = d["luns"][i];
            // A LUN without a letter has no string here, and get<std::string> would throw on it.
            const std::string letter =
                l["letter"].is_string() ? l["letter"].get<std::string>() + ":" : "(no letter)";
            const uint64_t cap = l["capacity"].get<uint64_t>();
            std::printf("  LUN %zu: %s %s, %llu sectors (%s), status %s\n    image %s\n", i,
                        letter.c_str(), l["type"].get<std::string>().c_str(),
                        static_cast<unsigned long long>(cap), Size(cap).c_str(),
                        l["status"].get<std::string>().c_str(),
                        d["images"][i].get<std::string>().c_str());
        }
        if (!d["faults"].empty()) std::printf("  faults: %s\n", d["faults"].dump().c_str());
        PrintLunFaults(d);
        if (d.contains("transferSpeed")) {
            std::printf("  transfer speed: %llu KiB/s\n",
                        static_cast<unsigned long long>(d["transferSpeed"].get<uint64_t>()));
        }
        // Unlike transferSpeed, failAfter is expected to be there and is null when unset.
        if (!d["failAfter"].is_null()) {
            std::printf("  fails after %llu commands\n",
                        static_cast<unsigned long long>(d["failAfter"].get<uint64_t>()));
        }
    }
}

Registrar reg{[](CLI::App& app, Globals& g) {
    // Static, because the options keep references to it and the runners read it after this lambda
    // has returned.
    static Options opt;
    auto* sim = app.add_subcommand("sim", "Make, show and export virtual hosts");
    sim->require_subcommand(1);

    auto* create = sim->add_subcommand("create", "Make a virtual host with one drive");
    create->add_option("HOSTDIR", opt.hostDir, "Folder of the new host")->required();
    create->add_option("--from", opt.from, "Make the host from a description file instead");
    AddDriveOptions(create, opt.drive);
    Registry::SetRunner(create, [create] {
        if (!opt.from.empty()) {
            // The names must match those in AddDriveOptions. count tells whether an option was
            // given; the values cannot, as --letter, --chip and --capacity have defaults.
            for (const char* name :
                 {"--letter", "--chip", "--capacity", "--cdrom", "--serial", "--name",
                  "--fake-capacity", "--fake-writes", "--bad-sectors", "--transfer-speed"}) {
                if (create->count(name) > 0) {
                    std::fprintf(stderr, "trennic: sim create: %s and --from do not go together\n",
                                 name);
                    return 2;
                }
            }
            const auto text = sim::ReadTextFile(opt.from);
            if (!text) return Refused("create", sim::SimError{opt.from, "", "cannot read"});
            auto description = sim::ParseHostDescription(*text, opt.from);
            if (!description) return Refused("create", *description.error);
            // All drives are checked before the host is made, so a drive refused here leaves
            // nothing behind.
            for (const auto& drive : description.value->drives) {
                if (auto error = sim::CheckWholeFlashBlocks(drive, opt.from)) {
                    return Refused("create", *error);
                }
            }
            auto made = sim::CreateHostFromDescription(opt.hostDir, *description.value);
            if (!made) return Refused("create", *made.error);
        } else {
            auto drive = DriveFromOptions(opt.drive);
            if (!drive) return Refused("create", *drive.error);
            sim::HostDescription description;
            description.drives.push_back(*drive.value);
            auto made = sim::CreateHostFromDescription(opt.hostDir, description);
            if (!made) return Refused("create", *made.error);
        }
        std::printf("made virtual host %s\n", opt.hostDir.c_str());
        return 0;
    });

    auto* add = sim->add_subcommand("add", "Add a factory-fresh drive to a virtual host");
    add->add_option("HOSTDIR", opt.hostDir, "Folder of the host")->required();
    AddDriveOptions(add, opt.drive);
    Registry::SetRunner(add, [] {
        auto drive = DriveFromOptions(opt.drive);
        if (!drive) return Refused("add", *drive.error);
        auto added = sim::AddDrive(opt.hostDir, *drive.value);
        if (!added) return Refused("add", *added.error);
        std::printf("added %s to %s\n", drive.value->name.c_str(), opt.hostDir.c_str());
        return 0;
    });

    auto* show = sim->add_subcommand("show", "Print a virtual host and its drives");
    show->add_option("HOSTDIR", opt.hostDir, "Folder of the host")->required();
    show->add_flag("--json", opt.json, "Print as JSON");
    // g is captured by reference and read when the command runs, so a global --json counts as well
    // as the one after show.
    Registry::SetRunner(show, [&g] {
        auto described = sim::DescribeHost(opt.hostDir);
        if (!described) return Refused("show", *described.error);
        if (g.json || opt.json) {
            std::printf("%s\n", described.value->dump(2).c_str());
        } else {
            PrintHuman(opt.hostDir, *described.value);
        }
        return 0;
    });

    auto* exp = sim->add_subcommand("export", "Write a LUN's sectors to a raw image file");
    exp->add_option("HOSTDIR", opt.hostDir, "Folder of the host")->required();
    exp->add_option("LETTER", opt.letter, "Drive letter of the drive")->required();
    exp->add_option("OUT", opt.out, "Image file to write")->required();
    exp->add_option("--lun", opt.lun, "LUN of the drive (default 0)");
    exp->add_flag("--private", opt.privatePart,
                  "A partitioned key's private part of the LUN (only while switched in)");
    Registry::SetRunner(exp, [] {
        const char letter = NamedDriveLetter("sim export", opt.letter);
        if (letter == 0) return 2;
        // A partitioned key shows its LUNs as its layout says.
        auto exported = sim::ExportKeyPart(opt.hostDir, letter, opt.lun, opt.privatePart, opt.out);
        // Only an error on the field "key" leads on to the plain ExportLun, and not with
        // --private, since the whole LUN is not what was asked for then; any other error is
        // reported as it is.
        if (!exported && exported.error->field == "key" && !opt.privatePart) {
            exported = sim::ExportLun(opt.hostDir, letter, opt.lun, opt.out);
        }
        if (!exported) return Refused("export", *exported.error);
        std::printf("wrote %s\n", opt.out.c_str());
        return 0;
    });

    AddSimUsbCommands(sim);
    AddSimServeCommand(sim);
}};

}  // namespace
}  // namespace trennic::cli
