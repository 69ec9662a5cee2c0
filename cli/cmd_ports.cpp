// trennic ports: the hub positions of the USB topology match, once or as
// they change.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"

namespace trennic::cli {
namespace {

// Reads the state of the hub positions through the TN_ calls and shows it as a table, as JSON or
// as a running list of changes. Poll turns the records into one Row per position, and the output
// is made from those rows: PrintTable or ToJson for a single look, Describe or ToJson inside Watch
// for a repeated one. Watch finds a change by comparing each row with the one at the same index of
// the poll before, so a row's index must stay its position. Signal handlers set a shared flag that
// ends Watch.
struct Options {
    bool watch = false;
    uint32_t intervalMs = 1000;
    uint32_t polls = 0;  // 0: until interrupted
};

struct Row {
    uint32_t position = 0;
    bool reached = false;  // a port carries the number
    bool present = false;
    bool moves = false;  // numbered only while drives are plugged in
    SPortInfo2 info{};
    std::string path;

    // Position is left out because Watch compares rows of the same index only. The hub name is
    // left out too, so a new name alone is no change, while a drive that goes from port 2 to port
    // 3 of one hub differs in dwPortNumber.
    bool operator==(const Row& o) const {
        return reached == o.reached && present == o.present && moves == o.moves && path == o.path &&
               info.dwHubIndex == o.info.dwHubIndex && info.dwPortNumber == o.info.dwPortNumber &&
               info.dwPortState == o.info.dwPortState && info.dwChipId == o.info.dwChipId;
    }
};

// The list and the calls for each position run one after the other, so when a drive is pulled out
// in between, present and reached can come from different moments.
std::vector<Row> Poll() {
    std::vector<SDiskMap2> map(TN_DISK_MAP2_ENTRIES);
    TN_GetDiskList2(map.data());
    std::vector<Row> rows(TN_DISK_MAP2_ENTRIES);
    for (uint32_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        r.position = i;
        r.present = map[i].dwPresent == 1;
        // The bound on strnlen keeps the copy inside the field when a path fills it without a
        // terminating zero.
        r.path.assign(map[i].szDevicePath,
                      strnlen(map[i].szDevicePath, sizeof map[i].szDevicePath));
        r.reached = TN_GetPortInfo2(i, &r.info) == TN_OK;
        uint32_t flags = 0;
        r.moves = TN_GetPortFlags2(i, &flags) == TN_OK && (flags & TN_PORT_MOVES) != 0;
    }
    return rows;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::string HubName(const Row& r) {
    return std::string(r.info.szHubName, strnlen(r.info.szHubName, sizeof r.info.szHubName));
}

const char* StateName(uint32_t state) {
    switch (state) {
        case 18:
            return "drive";
        case 6:
            return "no-open";
        case 1:
            return "hub";
        default:
            return "-";
    }
}

nlohmann::json ToJson(const Row& r) {
    nlohmann::json j = {{"position", r.position}, {"present", r.present}};
    if (r.reached) {
        j["hub"] = HubName(r);
        // Copies: the record is packed, its fields may sit unaligned.
        j["hubIndex"] = uint32_t{r.info.dwHubIndex};
        j["port"] = uint32_t{r.info.dwPortNumber};
        j["state"] = uint32_t{r.info.dwPortState};
        j["moves"] = r.moves;
    }
    if (r.present) j["path"] = r.path;
    if (r.info.dwChipId != 0) j["chipId"] = Hex(r.info.dwChipId);
    return j;
}

void PrintTable(const std::vector<Row>& rows) {
    std::printf("%-4s %-16s %-5s %-8s %-10s %s\n", "POS", "HUB", "PORT", "STATE", "CHIP", "DEVICE");
    for (const auto& r : rows) {
        if (!r.reached) {
            std::printf("%3u  %-16s\n", r.position, "-");
            continue;
        }
        // The number and its mark take four columns, as wide as the POS heading. The strings made
        // by HubName and Hex live until the printf call ends, so their c_str pointers hold.
        std::printf("%3u%c %-16s %4u  %-8s %-10s %s\n", r.position, r.moves ? '*' : ' ',
                    HubName(r).c_str(), r.info.dwPortNumber, StateName(r.info.dwPortState),
                    r.info.dwChipId != 0 ? Hex(r.info.dwChipId).c_str() : "-", r.path.c_str());
    }
    if (std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.moves; })) {
        std::printf(
            "* numbered only while a drive is plugged in: the number can go to another "
            "drive after one is plugged in or out\n");
    }
}

std::string Describe(const Row& r) {
    // A missing port is reported before present is looked at, since a hub and port number would
    // mean nothing without one.
    if (!r.reached) return "position " + std::to_string(r.position) + ": no port";
    std::string where =
        " (hub " + HubName(r) + " port " + std::to_string(r.info.dwPortNumber) + ")";
    if (!r.present) return "position " + std::to_string(r.position) + ": empty" + where;
    std::string chip = r.info.dwChipId != 0 ? ", chip " + Hex(r.info.dwChipId) : "";
    return "position " + std::to_string(r.position) + ": drive " + r.path + where + chip;
}

std::atomic<bool> gStop{false};

void OnInterrupt(int) {
    gStop.store(true);
}

int Watch(const Globals& g, const Options& opt) {
    static_cast<void>(std::signal(SIGINT, OnInterrupt));
    static_cast<void>(std::signal(SIGTERM, OnInterrupt));
    // Blank rows as the first baseline make each drive that is already plugged in count as a
    // change in poll 1.
    std::vector<Row> last(TN_DISK_MAP2_ENTRIES);
    for (uint32_t i = 0; i < last.size(); ++i) last[i].position = i;
    for (uint32_t poll = 1; !gStop.load(); ++poll) {
        const auto rows = Poll();
        for (size_t i = 0; i < rows.size(); ++i) {
            // The first poll shows only what is there; later ones every change.
            if (rows[i] == last[i] || (poll == 1 && !rows[i].present)) continue;
            if (g.json) {
                nlohmann::json event = ToJson(rows[i]);
                event["event"] = "change";
                std::printf("%s\n", event.dump().c_str());
            } else {
                std::printf("%s\n", Describe(rows[i]).c_str());
            }
        }
        static_cast<void>(std::fflush(stdout));
        // Empty positions skipped in poll 1 still enter the baseline here, so poll 2 reports them
        // only if something changed since.
        last = rows;
        // Leaving before the wait means that --polls 3 waits twice, not three times.
        if (opt.polls != 0 && poll >= opt.polls) break;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.intervalMs);
        // Short naps let a stop request end the wait within about 20 ms, even when the interval is
        // an hour.
        while (!gStop.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return 0;
}

Registrar reg{[](CLI::App& app, Globals& g) {
    // Static because the parser writes to it and the runner reads it after this lambda has
    // returned.
    static Options opt;
    auto* sub = app.add_subcommand(
        "ports", "The 24 hub positions: which holds a supported drive, on which hub and port");
    sub->add_flag("--watch", opt.watch, "Poll again and again and print what changed");
    sub->add_option("--interval", opt.intervalMs, "Milliseconds between polls with --watch")
        ->capture_default_str()
        ->check(CLI::Range(50u, 3600000u));
    sub->add_option("--polls", opt.polls, "Stop after N polls with --watch (0: until Ctrl-C)")
        ->capture_default_str();
    Registry::SetRunner(sub, [&g] {
        if (opt.watch) return Watch(g, opt);
        const auto rows = Poll();
        if (g.json) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& r : rows) list.push_back(ToJson(r));
            std::printf("%s\n", nlohmann::json{{"positions", list}}.dump(2).c_str());
        } else {
            PrintTable(rows);
        }
        return 0;
    });
}};

}  // namespace
}  // namespace trennic::cli
