// trennic key ...: partitioned keys. Lay out and format a key, show its
// layout and state, read its hidden area or a data LUN, switch write
// protection, restart it. The password and access-key commands are in
// cmd_key_secrets.cpp.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cmd_key_common.h"
#include "cli/confirm.h"
#include "cli/key_layout.h"
#include "cli/run_history.h"
#include "cli/secret_input.h"
#include "cli/volume_label.h"

namespace trennic::cli {
namespace {

// One set of fields serves all the key commands in this source file, each of which reads just the
// ones it needs. The initial values are the defaults that the help text shows through
// capture_default_str.
struct Options {
    std::string drive, layout, layoutFile, keyFile, image, label0 = "NONAME", label1 = "NONAME";
    std::string area = "0", out, state;
    uint32_t at = 0, count = 1;
    bool yes = false;
};

// Everything the user has to supply is checked before the drive is opened: the layout, the access
// key if there is a hidden area, and both labels. A mistake in these returns 2 with the drive
// untouched. Confirmation, formatting and the report then run while the drive is held.
int RunFormat(const Options& opt, const Globals& g) {
    std::string error;
    std::optional<KeyLayout> layout;
    // The layout file wins when a LAYOUT is given as well. Both parsers leave their message in
    // error, and so does the last branch, which lets one test below report all three cases.
    if (!opt.layoutFile.empty()) {
        layout = ReadKeyLayoutFile(opt.layoutFile, error);
    } else if (!opt.layout.empty()) {
        layout = ParseKeyLayout(opt.layout, error);
    } else {
        error = "give a LAYOUT or --layout-file";
    }
    if (!layout) {
        std::fprintf(stderr, "trennic: key format: %s\n", error.c_str());
        return 2;
    }
    if (layout->hidden) {
        SecretSource source(opt.keyFile);
        auto secret = source.Next("key format", "Access key of the hidden area: ");
        if (!secret) return 2;
        const auto key = ParseAccessKey(secret->c_str());
        if (!key) {
            std::fprintf(stderr, "trennic: key format: the access key is not a number\n");
            return 2;
        }
        // The layout says that there is a hidden area but the key is read separately, so it is put
        // into the matching entries here, before they go to Trennic_FormatKey.
        for (auto& e : layout->entries) {
            if (e.lun_type == TN_KEY_HIDDEN_AREA) e.access_key = *key;
        }
    }
    // Both labels are checked, whether or not the layout has two data LUNs; the default passes
    // through the same test.
    for (const std::string* label : {&opt.label0, &opt.label1}) {
        if (const auto problem = LabelProblem(*label)) {
            std::fprintf(stderr, "trennic: key format: %s\n", problem->c_str());
            return 2;
        }
    }
    // These setters take no drive handle, and Trennic_FormatKey has no parameter for labels or
    // image, so they must run before it. The strings belong to opt, which outlives the format
    // call.
    gSetLUN0Label(opt.label0.c_str());
    gSetLUN1Label(opt.label1.c_str());
    gSetImagePath(opt.image.c_str());
    return WithHeldKeyDrive("key format", opt.drive, [&](const QueryDrive& d) {
        if (const int refused = ConfirmErase("key format", d.path, opt.yes); refused != 0) {
            return refused;
        }
        // Progress goes to stderr, and not at all with JSON, so that stdout carries the result
        // alone.
        if (!g.json) std::fprintf(stderr, "formatting %s ...\n", d.path.c_str());
        const uint32_t status = Trennic_FormatKey(d.handle, layout->entries.data(),
                                                  static_cast<uint32_t>(layout->entries.size()));
        // Done before the status is looked at, so the entries lose the access key after a failed
        // format as well as after a good one.
        for (auto& e : layout->entries) e.access_key = 0;
        // Handled apart from other failures because the user can act on it: logging in first lets
        // the command be tried again.
        if (status == TN_ERR_KEY_NOT_OPEN) {
            std::fprintf(stderr,
                         "trennic: key format: this drive encrypts its private parts with the "
                         "key of its password; log in first (nothing was changed)\n");
            return 1;
        }
        if (status != 0) return ReportKeyFailure("key format", status);
        if (g.json) {
            std::printf("%s\n",
                        nlohmann::json{{"device", d.path}, {"formatted", true}}.dump(2).c_str());
        } else {
            std::printf("%s  formatted as a partitioned key (%zu entries)\n", d.path.c_str(),
                        layout->entries.size());
        }
        return 0;
    });
}

// Collects the layout as JSON first and prints from that, so both forms of output show the same
// entries. Any status other than success or a missing entry ends the command before anything is
// printed.
int RunConfig(const Options& opt, const Globals& g) {
    return WithKeyDrive("key config", opt.drive, [&](const QueryDrive& d) {
        nlohmann::json luns = nlohmann::json::array();
        // Index 0 is the hidden area and 1 to 3 are data LUNs 0 to 2. A missing entry is skipped
        // and does not end the loop, so a gap does not hide a later LUN.
        for (uint32_t i = 0; i <= 3; ++i) {
            usb_key_partition_info_t info{};
            const uint32_t status = Trennic_GetKeyLUNConfig(d.handle, i, &info);
            if (status == TN_ERR_KEY_NO_ENTRY) continue;
            if (status != 0) return ReportKeyFailure("key config", status);
            if (i == 0 && info.public_sectors == 0) continue;  // no hidden area
            luns.push_back({{"index", i},
                            {"type", KeyLunTypeName(info.lun_type)},
                            {"publicSectors", info.public_sectors},
                            {"privateSectors", info.private_sectors}});
        }
        if (g.json) {
            std::printf("%s\n", nlohmann::json{{"device", d.path}, {"luns", luns}}.dump(2).c_str());
            return 0;
        }
        std::printf("%s\n", d.path.c_str());
        for (const auto& l : luns) {
            const uint32_t index = l["index"];
            // The JSON keeps the raw index, while the text uses the user's numbering: index 2 is
            // printed as LUN 1.
            const std::string name = index == 0 ? "hidden" : "LUN " + std::to_string(index - 1);
            std::printf("  %-7s %-20s public %10u  private %10u sectors\n", name.c_str(),
                        l["type"].get<std::string>().c_str(), l["publicSectors"].get<uint32_t>(),
                        l["privateSectors"].get<uint32_t>());
        }
        return 0;
    });
}

int RunStatus(const Options& opt, const Globals& g) {
    return WithKeyDrive("key status", opt.drive, [&](const QueryDrive& d) {
        // Two answers are normal here: 0 means that a password is registered and
        // TN_ERR_KEY_NO_PASSWORD that none is. Anything else is a real failure and ends the
        // command.
        const uint32_t registered = Trennic_IsPasswordRegistered(d.handle);
        if (registered != 0 && registered != TN_ERR_KEY_NO_PASSWORD) {
            return ReportKeyFailure("key status", registered);
        }
        int readOnly = 0;
        const uint32_t ro = Trennic_GetReadOnly(d.handle, &readOnly);
        if (ro != 0) return ReportKeyFailure("key status", ro);
        const uint32_t capacity = Trennic_GetMemoryCapacity(d.handle);
        if (g.json) {
            const nlohmann::json out = {{"device", d.path},
                                        {"passwordRegistered", registered == 0},
                                        {"readOnly", readOnly != 0},
                                        {"memorySectors", capacity}};
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("%s  password %s, %s, memory %u sectors\n", d.path.c_str(),
                        registered == 0 ? "registered" : "not registered",
                        readOnly ? "write-protected" : "writable", capacity);
        }
        return 0;
    });
}

// The area, the access key and the count are settled before the drive is opened. The sectors are
// read into memory in full before the output file is touched, so a failed read leaves an existing
// file as it was.
int RunRead(const Options& opt, const Globals& g) {
    uint32_t kind = 0;
    if (opt.area == "hidden") {
        kind = 0;
    } else if (opt.area == "0" || opt.area == "1" || opt.area == "2") {
        // Area numbers are shifted by one because 0 stands for the hidden area: "1" becomes '1' -
        // '0' + 1 = 2. This is the same numbering that RunConfig uses.
        kind = static_cast<uint32_t>(opt.area[0] - '0') + 1;
    } else {
        std::fprintf(stderr, "trennic: key read: --area is hidden, 0, 1 or 2\n");
        return 2;
    }
    // Stays 0 for a data LUN, which is read without asking for an access key.
    uint64_t key = 0;
    if (kind == 0) {
        SecretSource source(opt.keyFile);
        auto secret = source.Next("key read", "Access key of the hidden area: ");
        if (!secret) return 2;
        const auto parsed = ParseAccessKey(secret->c_str());
        if (!parsed) {
            std::fprintf(stderr, "trennic: key read: the access key is not a number\n");
            return 2;
        }
        key = *parsed;
    }
    // Bounds the buffer allocated below: 65536 sectors of 512 bytes are 32 MiB. A count of 0 is
    // turned down as well.
    if (opt.count == 0 || opt.count > 0x10000) {
        std::fprintf(stderr, "trennic: key read: --count is 1 to 65536 sectors\n");
        return 2;
    }
    return WithKeyDrive("key read", opt.drive, [&](const QueryDrive& d) {
        std::vector<unsigned char> data(size_t{opt.count} * 512);
        const uint32_t status =
            Trennic_ReadMemory(d.handle, kind, opt.at, data.data(), opt.count, key);
        if (status != 0) return ReportKeyFailure("key read", status);
        std::ofstream out(opt.out, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // A stream that failed to open stays in its failed state through the write, so this test
        // also catches a path that cannot be created.
        if (!out) {
            std::fprintf(stderr, "trennic: key read: cannot write %s\n", opt.out.c_str());
            return 1;
        }
        if (g.json) {
            std::printf("%s\n",
                        nlohmann::json{{"device", d.path}, {"sectors", opt.count}, {"out", opt.out}}
                            .dump(2)
                            .c_str());
        } else {
            std::printf("wrote %u sectors to %s\n", opt.count, opt.out.c_str());
        }
        return 0;
    });
}

// The state is checked before the drive is opened, so a misspelt word cannot be taken for "off" in
// the call below.
int RunReadOnly(const Options& opt, const Globals& g) {
    if (opt.state != "on" && opt.state != "off") {
        std::fprintf(stderr, "trennic: key readonly: STATE is on or off\n");
        return 2;
    }
    // Uses the held form of the drive, as format and reset do; the commands that just read from
    // the key use WithKeyDrive.
    return WithHeldKeyDrive("key readonly", opt.drive, [&](const QueryDrive& d) {
        const uint32_t status = Trennic_SetReadOnly(d.handle, opt.state == "on" ? 1 : 0);
        if (status != 0) return ReportKeyFailure("key readonly", status);
        return PrintDone(g, d, opt.state == "on" ? "write-protected" : "writable");
    });
}

int RunReset(const Options& opt, const Globals& g) {
    return WithHeldKeyDrive("key reset", opt.drive, [&](const QueryDrive& d) {
        const uint32_t status = Trennic_ResetKey(d.handle);
        if (status != 0) return ReportKeyFailure("key reset", status);
        return PrintDone(g, d, "restarting");
    });
}

Registrar reg{[](CLI::App& app, Globals& g) {
    // Static so that it is still there when CLI11 fills it and the runners read it. It also lets
    // the drive helper below use opt without capturing it.
    static Options opt;
    CLI::App* key = KeyCommand(app);
    // Adds the same required DRIVE argument to each subcommand. It is called before the other
    // positional arguments are added, because CLI11 fills positionals in the order they were
    // added: DRIVE comes before LAYOUT, OUT and STATE.
    auto drive = [](CLI::App* sub) {
        sub->add_option("DRIVE", opt.drive, "Drive letter (E, E: or \\\\.\\E:)")->required();
    };

    auto* format = key->add_subcommand("format", "Lay out and format DRIVE as a partitioned key");
    drive(format);
    format->add_option("LAYOUT", opt.layout,
                       "Layout, e.g. hidden=1M,data=100M+50M,protected=20M,image=700M");
    format->add_option("--layout-file", opt.layoutFile, "The layout as a JSON list of LUNs");
    format->add_option("--key-file", opt.keyFile,
                       "File holding the hidden area's access key ('-': standard input); "
                       "default: ask on the terminal");
    format->add_option("--image", opt.image, "Image file for the image LUN");
    format->add_option("--label0", opt.label0, "Volume label of data LUN 0")->capture_default_str();
    format->add_option("--label1", opt.label1, "Volume label of data LUN 1")->capture_default_str();
    format->add_flag("--yes", opt.yes, "Do not ask before erasing the drive");
    Registry::SetRunner(format, [&g] {
        // Of the commands registered here, format is the one that makes a RunLog. The log is
        // created before RunFormat starts and receives its exit code, so runs that end on a bad
        // option pass through it too.
        mendal::history::RunLog log("key format", HistoryDrive(opt.drive));
        return log.Finished(RunFormat(opt, g));
    });

    auto* config = key->add_subcommand("config", "Show the LUN layout of DRIVE");
    drive(config);
    Registry::SetRunner(config, [&g] { return RunConfig(opt, g); });

    auto* status = key->add_subcommand("status", "Show password registration and write protection");
    drive(status);
    Registry::SetRunner(status, [&g] { return RunStatus(opt, g); });

    auto* read = key->add_subcommand("read", "Read sectors of the hidden area or a data LUN");
    drive(read);
    read->add_option("OUT", opt.out, "File to write the sectors to")->required();
    read->add_option("--area", opt.area, "hidden, or data LUN 0, 1 or 2")->capture_default_str();
    read->add_option("--at", opt.at, "First sector, relative to the area")->capture_default_str();
    read->add_option("--count", opt.count, "Number of sectors")->capture_default_str();
    read->add_option("--key-file", opt.keyFile,
                     "File holding the access key for the hidden area ('-': standard input)");
    Registry::SetRunner(read, [&g] { return RunRead(opt, g); });

    auto* ro = key->add_subcommand("readonly", "Switch the write protection of DRIVE on or off");
    drive(ro);
    ro->add_option("STATE", opt.state, "on or off")->required();
    Registry::SetRunner(ro, [&g] { return RunReadOnly(opt, g); });

    auto* reset = key->add_subcommand("reset", "Restart the key's controller");
    drive(reset);
    Registry::SetRunner(reset, [&g] { return RunReset(opt, g); });
}};

}  // namespace
}  // namespace trennic::cli
