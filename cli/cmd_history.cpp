// trennic history: the runs the history keeps, newest first, as a table,
// JSON or CSV.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command.h"
#include "frontend/history.h"

namespace trennic::cli {

// The history's rows by the selection of `history` and `report` (cmd_report.cpp).
nlohmann::json HistoryRowJson(const mendal::history::RunRow& row);

namespace {

namespace history = mendal::history;

struct Options {
    std::string since, serial, result;
    int limit = 0;
    bool csv = false;
    bool json = false;  // as the global --json, also after the command
};

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// An identity that was not read becomes null, so a reader of the JSON can tell it from one whose
// fields are empty or 0.
nlohmann::json IdentityJson(const history::DriveIdentity& id) {
    if (!id.read) return nullptr;
    return {{"chipId", Hex32(id.chipId)},
            {"serial", id.serial},
            {"flashIds", id.flashIds},
            {"capacitySectors", id.capacitySectors},
            {"codeBankVersion", id.codeBankVersion}};
}

// Prefers the identity read before the run and falls back on the one after it when the first was
// not read and the run has ended. The result may still be unread, so callers test read before they
// use its numbers. The reference points into row and is valid as long as row is.
const history::DriveIdentity& Identity(const history::RunRow& row) {
    return row.start.before.read || !row.end ? row.start.before : row.end->after;
}

// A row without an end belongs to a run that recorded no result; the word used for it is also one
// that --result accepts.
std::string ResultText(const history::RunRow& row) {
    return row.end ? row.end->result : "unfinished";
}

// The check's real size and bad sectors, for the table.
struct Figures {
    // Kept as text because an empty string says that the check has no such part, which a number
    // could not tell from 0.
    std::string realSize, bad;
};
Figures FiguresOf(const history::RunRow& row) {
    Figures f;
    if (!row.end || row.end->check.empty()) return f;
    // With exceptions turned off, text that is not JSON gives a discarded value, for which
    // contains is false. Both figures then stay empty and the row is still printed.
    const auto check = nlohmann::json::parse(row.end->check, nullptr, false);
    if (check.contains("probe")) {
        // A probe without realSectors counts as 0 rather than as missing; the verify part below
        // treats badSectors the same way.
        f.realSize = std::to_string(check["probe"].value("realSectors", uint64_t{0}));
    }
    if (check.contains("verify")) {
        f.bad = std::to_string(check["verify"].value("badSectors", uint64_t{0}));
    }
    return f;
}

// A field of a CSV line: quoted when it holds a separator, a quote or a line
// break, and never taken by a spreadsheet for a formula.
std::string CsvField(std::string text) {
    // The apostrophe is added before the test for quoting, so that it ends up inside the quotes:
    // =1,2 becomes "'=1,2". The first character alone decides, so a plain -5 gets one as well.
    if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos) {
        text = "'" + text;
    }
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside the field is doubled: a"b is written as "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The heading is printed even when there are no rows. The fields below follow it column by column,
// so a column added to one must be added at the same place in the other. A value the run lacks is
// an empty field, not a dropped one, which keeps the later columns in place.
void PrintCsv(const std::vector<history::RunRow>& rows) {
    std::printf(
        "id,started,ended,duration_s,operation,drive,port_path,chip_id,serial,capacity_sectors,"
        "result,status,step,code_bank_version,real_sectors,bad_sectors\n");
    for (const auto& row : rows) {
        const auto& id = Identity(row);
        const Figures f = FiguresOf(row);
        const std::vector<std::string> fields = {std::to_string(row.id),
                                                 history::TimeText(row.startedAt),
                                                 row.endedAt ? history::TimeText(*row.endedAt) : "",
                                                 row.end ? std::to_string(row.durationSeconds) : "",
                                                 row.start.operation,
                                                 row.start.drive,
                                                 row.start.portPath,
                                                 id.read ? Hex32(id.chipId) : "",
                                                 id.serial,
                                                 id.read ? std::to_string(id.capacitySectors) : "",
                                                 ResultText(row),
                                                 row.end ? std::to_string(row.end->status) : "",
                                                 row.end ? row.end->step : "",
                                                 row.end ? row.end->codeBankVersion : "",
                                                 f.realSize,
                                                 f.bad};
        std::string line;
        for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + CsvField(fields[i]);
        std::printf("%s\n", line.c_str());
    }
}

// The heading and the rows use the same column widths in two separate formats, so change both
// together. The widths are minimums: a longer value is printed whole and pushes the rest of its
// line to the right.
void PrintTable(const std::vector<history::RunRow>& rows) {
    if (rows.empty()) {
        std::printf("no runs in the history\n");
        return;
    }
    std::printf("%5s  %-19s  %-10s  %-7s  %-8s  %-16s  %-10s  %-11s  %7s  %s\n", "ID", "STARTED",
                "OPERATION", "DRIVE", "PORT", "SERIAL", "CHIP", "RESULT", "SECONDS", "CHECK");
    for (const auto& row : rows) {
        const auto& id = Identity(row);
        const Figures f = FiguresOf(row);
        std::string check;
        if (!f.realSize.empty()) check += "real " + f.realSize + " sectors";
        if (!f.bad.empty()) check += (check.empty() ? "" : ", ") + f.bad + " bad";
        // Cuts off the four characters of the device prefix, so \\.\E: becomes E:. A name of four
        // characters or fewer is kept as it is.
        const std::string drive =
            row.start.drive.size() > 4 ? row.start.drive.substr(4) : row.start.drive;
        // The dash stays for a run without an end, which has no duration to show.
        char seconds[32] = "-";
        if (row.end) std::snprintf(seconds, sizeof seconds, "%.1f", row.durationSeconds);
        std::printf("%5lld  %-19s  %-10s  %-7s  %-8s  %-16s  %-10s  %-11s  %7s  %s\n",
                    static_cast<long long>(row.id), history::TimeText(row.startedAt).c_str(),
                    row.start.operation.c_str(), drive.empty() ? "-" : drive.c_str(),
                    row.start.portPath.empty() ? "-" : row.start.portPath.c_str(),
                    id.serial.empty() ? "-" : id.serial.c_str(),
                    id.read ? Hex32(id.chipId).c_str() : "-", ResultText(row).c_str(), seconds,
                    check.c_str());
    }
}

// Returns 2 for a date that does not parse and 1 when the database cannot be opened or queried.
// When both CSV and JSON are asked for, CSV wins. An empty result is not an error: it gives the
// bare heading, an empty JSON array or the table's message.
int Run(const Globals& g, const Options& opt) {
    history::Filter filter;
    if (!opt.since.empty()) {
        filter.since = history::ParseTime(opt.since);
        if (!filter.since) {
            std::fprintf(stderr,
                         "trennic: history: --since '%s' is no date (2026-12-31 or "
                         "\"2026-12-31 19:05\", UTC)\n",
                         opt.since.c_str());
            return 2;
        }
    }
    filter.serial = opt.serial;
    filter.result = opt.result;
    filter.limit = opt.limit;
    const std::string path = history::DefaultPath();
    // Set in advance for an empty path, where Open is not called and so cannot supply a message.
    std::string error = "no state folder";
    auto db = path.empty() ? nullptr : history::Database::Open(path, error);
    if (!db) {
        std::fprintf(stderr, "trennic: history: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    // Query reports failure through this text alone, so whatever it held before has to go;
    // otherwise a good query would be taken for a failed one.
    error.clear();
    const auto rows = db->Query(filter, error);
    if (!error.empty()) {
        std::fprintf(stderr, "trennic: history: %s\n", error.c_str());
        return 1;
    }
    if (opt.csv) {
        PrintCsv(rows);
    } else if (g.json || opt.json) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& row : rows) out.push_back(HistoryRowJson(row));
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        PrintTable(rows);
    }
    return 0;
}

Registrar reg{[](CLI::App& app, Globals& g) {
    // Has to outlive this lambda: CLI11 writes to its fields when it parses the command line, and
    // the runner reads them after that.
    static Options opt;
    auto* sub = app.add_subcommand("history", "List the runs kept in the history, newest first");
    sub->add_option("--since", opt.since, "Only runs started at or after DATE (UTC)")
        ->type_name("DATE");
    sub->add_option("--serial", opt.serial, "Only runs on the drive with this serial");
    sub->add_option("--result", opt.result, "Only runs with this result")
        ->check(CLI::IsMember(
            {"ok", "failed", "faults", "interrupted", "busy", "refused", "unfinished"}));
    sub->add_option("--limit", opt.limit, "At most N runs")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    sub->add_flag("--csv", opt.csv, "Comma-separated values, for a spreadsheet");
    sub->add_flag("--json", opt.json, "Every field of every run, as JSON");
    sub->footer(
        "The history is history.sqlite in the state folder ($XDG_STATE_HOME/trennic; a "
        "virtual host keeps its own).");
    Registry::SetRunner(sub, [&g] { return Run(g, opt); });
}};

}  // namespace

// An unfinished run has no keys for its end at all, rather than null ones, so a reader must test
// for them. A row with an end must also have endedAt, which is dereferenced here without a test.
// The function stays outside the unnamed namespace so that other source files can link to it.
nlohmann::json HistoryRowJson(const mendal::history::RunRow& row) {
    nlohmann::json j = {{"id", row.id},
                        {"operation", row.start.operation},
                        {"started", history::TimeText(row.startedAt)},
                        {"drive", row.start.drive},
                        {"portPath", row.start.portPath},
                        {"codeBank", row.start.codeBank},
                        {"before", IdentityJson(row.start.before)},
                        {"result", ResultText(row)}};
    if (!row.end) return j;
    j["ended"] = history::TimeText(*row.endedAt);
    j["seconds"] = row.durationSeconds;
    j["after"] = IdentityJson(row.end->after);
    j["status"] = row.end->status;
    j["step"] = row.end->step;
    j["codeBankVersion"] = row.end->codeBankVersion;
    if (!row.end->check.empty()) j["check"] = nlohmann::json::parse(row.end->check, nullptr, false);
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& s : row.end->steps) steps.push_back({{"at", s.at}, {"text", s.text}});
    j["steps"] = steps;
    return j;
}

}  // namespace trennic::cli
