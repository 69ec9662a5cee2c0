// trennic report: a page per run from the history, to hand back with a drive.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/command.h"
#include "frontend/history.h"
#include "frontend/history_report.h"

namespace trennic::cli {
namespace {

namespace history = mendal::history;

// Writes runs from the history database to one HTML page. Run turns the options into a query
// filter, reads the matching rows, puts them oldest first and hands them to ReportHtml, whose page
// WritePage stores under the name given. A step that fails prints a message and ends the command,
// with 2 for a bad drive letter and 1 for the rest.
struct Options {
    std::string drive;
    int64_t run = 0;
    int last = 0;
    std::string html;
};

// Written beside and renamed, so that a page open in a browser is never half one.
bool WritePage(const std::string& file, const std::string& page) {
    const std::string part = file + ".part";
    {
        // The block closes the stream before the rename. A failed open or write leaves the stream
        // in error, so the test of flush covers them all.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << page;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    // The part file lies in the same folder, so the rename replaces an older page in one step.
    std::filesystem::rename(part, file, ec);
    if (!ec) return true;
    std::filesystem::remove(part, ec);
    return false;
}

int Run(const Options& opt) {
    history::Filter filter;
    filter.limit = 1;  // the newest run, of DRIVE when given
    if (opt.run > 0) filter.id = opt.run;
    // --last widens the limit and combines with DRIVE: 5 and a letter give up to five runs on that
    // drive.
    if (opt.last > 0) filter.limit = opt.last;
    if (!opt.drive.empty()) {
        const char letter = NamedDriveLetter("report", opt.drive);
        if (letter == 0) return 2;
        filter.drive = DevicePath(letter);
    }
    const std::string path = history::DefaultPath();
    // Stands when there is no path, as Open, which takes it for its own message, is then not
    // called.
    std::string error = "no state folder";
    auto db = path.empty() ? nullptr : history::Database::Open(path, error);
    if (!db) {
        std::fprintf(stderr, "trennic: report: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    error.clear();
    const auto rows = db->Query(filter, error);
    if (!error.empty()) {
        std::fprintf(stderr, "trennic: report: %s\n", error.c_str());
        return 1;
    }
    if (rows.empty()) {
        std::fprintf(stderr, "trennic: report: no such run in the history\n");
        return 1;
    }
    // Oldest first, as the runs happened.
    const std::vector<history::RunRow> runs(rows.rbegin(), rows.rend());
    const std::string page = history::ReportHtml(runs);
    if (!WritePage(opt.html, page)) {
        std::fprintf(stderr, "trennic: report: cannot write %s\n", opt.html.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu run%s)\n", opt.html.c_str(), runs.size(),
                runs.size() == 1 ? "" : "s");
    return 0;
}

Registrar reg{[](CLI::App& app, Globals&) {
    // Static: parsing writes to it and the runner reads it after this lambda has returned.
    static Options opt;
    auto* sub = app.add_subcommand(
        "report", "Write a page of a drive's runs from the history (the newest run by default)");
    auto* drive = sub->add_option("DRIVE", opt.drive, "The newest run on this drive letter");
    auto* run = sub->add_option("--run", opt.run, "The run with this ID (see `trennic history`)")
                    ->type_name("ID")
                    ->check(CLI::PositiveNumber);
    auto* last = sub->add_option("--last", opt.last, "The newest N runs")
                     ->type_name("N")
                     ->check(CLI::PositiveNumber);
    run->excludes(drive)->excludes(last);
    sub->add_option("--html", opt.html, "The page to write (self-contained HTML)")
        ->type_name("FILE")
        ->required();
    Registry::SetRunner(sub, [] { return Run(opt); });
}};

}  // namespace
}  // namespace trennic::cli
