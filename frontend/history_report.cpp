// The report page. Every text from the history is escaped: serials and
// lines come from the drive and must not become markup.
#include "frontend/history_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace mendal::history {
namespace {

using nlohmann::json;

constexpr double kPlotWidth = 720, kPlotHeight = 260;
// Margins around the plot area, which is left with 720 - 64 - 16 = 640 by 260 - 16 - 40 = 204
// units; the wide left one holds the speed labels and the bottom one the captions.
constexpr double kLeft = 64, kRight = 16, kTop = 16, kBottom = 40;
constexpr double kSectorBytes = 512;

std::string Number(double value, const char* format = "%.1f") {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string SizeText(uint64_t sectors) {
    // 2048 sectors make 1 MiB; at 2097152 sectors the size reaches 1024 MiB and is shown as "1.00
    // GiB".
    const double mib = static_cast<double>(sectors) * kSectorBytes / (1024.0 * 1024.0);
    return mib >= 1024 ? Number(mib / 1024, "%.2f GiB") : Number(mib, "%.1f MiB");
}

struct Point {
    double sector, bytesPerSecond;
};

// Each entry is [first sector, sector count, seconds], and its speed is placed at the middle of
// the stretch. [0, 2048, 0.5] gives sector 1024 and 2048 * 512 / 0.5 = 2097152 bytes per second.
std::vector<Point> Speeds(const json& steps) {
    std::vector<Point> points;
    if (!steps.is_array()) return points;
    for (const auto& s : steps) {
        if (!s.is_array() || s.size() != 3) continue;
        const double first = s[0].get<double>(), count = s[1].get<double>();
        const double seconds = s[2].get<double>();
        // An entry without duration would divide by zero, and one without sectors has no speed to
        // show; both are dropped.
        if (count <= 0 || seconds <= 0) continue;
        points.push_back({first + count / 2, count * kSectorBytes / seconds});
    }
    return points;
}

// Needs `sectors` and `top` above zero, which SpeedPlotSvg has settled before it calls.
std::string Polyline(const std::vector<Point>& points, double sectors, double top,
                     const char* colour) {
    std::string out = "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"" +
                      std::string(colour) + "\" points=\"";
    const double w = kPlotWidth - kLeft - kRight, h = kPlotHeight - kTop - kBottom;
    for (const Point& p : points) {
        // SVG's y axis points down, so the speed is subtracted from the bottom edge. A point
        // halfway along the drive at half of `top` lands at x = 64 + 320 = 384 and y = 220 - 102 =
        // 118.
        out += Number(kLeft + p.sector / sectors * w, "%.1f") + "," +
               Number(kTop + h - p.bytesPerSecond / top * h, "%.1f") + " ";
    }
    return out + "\"/>";
}

// All three texts are escaped here, so callers pass them raw; markup handed in would appear as
// text.
std::string Row(const std::string& name, const std::string& before, const std::string& after) {
    return "<tr><th>" + HtmlEscape(name) + "</th><td>" + HtmlEscape(before) + "</td><td>" +
           HtmlEscape(after) + "</td></tr>\n";
}

std::string IdentityTable(const RunRow& run) {
    const DriveIdentity& b = run.start.before;
    const DriveIdentity none;
    // Binds to one of two existing objects without a copy, so `none` has to outlive `a`. For an
    // unfinished run it leaves the "After" cells empty.
    const DriveIdentity& a = run.end ? run.end->after : none;
    auto chip = [](const DriveIdentity& id) { return id.read ? Hex32(id.chipId) : "not read"; };
    auto size = [](const DriveIdentity& id) {
        return id.read ? std::to_string(id.capacitySectors) + " sectors (" +
                             SizeText(id.capacitySectors) + ")"
                       : "";
    };
    std::string out = "<table class=\"id\"><tr><th></th><th>Before</th><th>After</th></tr>\n";
    // Without the test on `run.end`, an unfinished run would show "not read" after it, as if the
    // drive had been asked and stayed silent.
    out += Row("Chip ID", chip(b), run.end ? chip(a) : "");
    out += Row("Serial", b.serial, a.serial);
    out += Row("Flash IDs", b.flashIds, a.flashIds);
    out += Row("Capacity", size(b), size(a));
    // The two columns have different sources: before the run the version is part of the identity,
    // afterwards it is the one recorded for the run itself.
    out += Row("Code bank", b.codeBankVersion, run.end ? run.end->codeBankVersion : "");
    return out + "</table>\n";
}

std::string CheckSection(const std::string& figures) {
    // Parsing without exceptions means that damaged figures cost only this section, and the rest
    // of the page is still written.
    const json check = json::parse(figures, nullptr, false);
    if (!check.is_object()) return {};
    std::string out;
    if (check.contains("probe")) {
        const json& p = check["probe"];
        const auto real = p.value("realSectors", uint64_t{0});
        const auto claimed = p.value("claimedSectors", uint64_t{0});
        out += "<p class=\"check\">Real size: " + std::to_string(real) + " of " +
               std::to_string(claimed) + " sectors claimed (" + SizeText(real) + "): " +
               (p.value("counterfeit", false) ? "<b class=\"bad\">counterfeit</b>" : "healthy") +
               "</p>\n";
    }
    if (check.contains("verify")) {
        const json& v = check["verify"];
        const auto bad = v.value("badSectors", uint64_t{0});
        // Speeds are in decimal megabytes (1e6 bytes), unlike the sizes, which SizeText gives in
        // binary units.
        out +=
            "<p class=\"check\">Verify: " + std::to_string(v.value("sectorsTested", uint64_t{0})) +
            " sectors tested, " +
            (bad == 0 ? std::string("no bad sectors")
                      : "<b class=\"bad\">" + std::to_string(bad) + " bad</b>") +
            "; write " + Number(v.value("writeBytesPerSecond", 0.0) / 1e6) + " MB/s, read " +
            Number(v.value("readBytesPerSecond", 0.0) / 1e6) + " MB/s</p>\n";
        if (v.contains("badRanges") && !v["badRanges"].empty()) {
            out +=
                "<table class=\"bad\"><tr><th>First "
                "sector</th><th>Sectors</th><th>Kind</th></tr>\n";
            for (const auto& r : v["badRanges"]) {
                if (!r.is_array() || r.size() != 3) continue;
                out += "<tr><td>" + r[0].dump() + "</td><td>" + r[1].dump() + "</td><td>" +
                       HtmlEscape(r[2].is_string() ? r[2].get<std::string>() : "") + "</td></tr>\n";
            }
            out += "</table>\n";
        }
        // Takes the whole figures text, since SpeedPlotSvg parses it and looks for "verify"
        // itself; it adds nothing when no speeds were measured.
        out += SpeedPlotSvg(figures);
    }
    return out;
}

std::string RunSection(const RunRow& run) {
    // This word is both the label and a CSS class, so it has to agree with the names in kStyle.
    const std::string result = run.end ? run.end->result : "unfinished";
    std::string out = "<section>\n<h2>Run " + std::to_string(run.id) + ": " +
                      HtmlEscape(run.start.operation) + " <span class=\"result " +
                      HtmlEscape(result) + "\">" + HtmlEscape(result) + "</span></h2>\n";
    out += "<p>Started " + TimeText(run.startedAt) + " UTC";
    if (run.endedAt) {
        out += ", ended " + TimeText(*run.endedAt) + " UTC (" + Number(run.durationSeconds) + " s)";
    } else {
        out += "; it never ended (stopped or killed)";
    }
    out += ". Drive " + HtmlEscape(run.start.drive.empty() ? "-" : run.start.drive);
    if (!run.start.portPath.empty()) out += " at port " + HtmlEscape(run.start.portPath);
    if (!run.start.codeBank.empty()) out += ", code bank " + HtmlEscape(run.start.codeBank);
    out += ".</p>\n";
    if (run.end) {
        out += "<p>Result: " + HtmlEscape(result);
        if (!run.end->step.empty()) out += " at " + HtmlEscape(run.end->step);
        if (run.end->status != 0) out += ", status " + std::to_string(run.end->status);
        out += "</p>\n";
    }
    out += IdentityTable(run);
    if (run.end && !run.end->steps.empty()) {
        out += "<h3>Steps</h3>\n<table class=\"steps\">\n";
        for (const Step& s : run.end->steps) {
            out += "<tr><td class=\"at\">" + Number(s.at, "%.2f s") + "</td><td>" +
                   HtmlEscape(s.text) + "</td></tr>\n";
        }
        out += "</table>\n";
    }
    // An empty text means that no check ran, and the heading is then left out too.
    if (run.end && !run.end->check.empty()) {
        out += "<h3>Check</h3>\n" + CheckSection(run.end->check);
    }
    return out + "</section>\n";
}

// Results with a rule of their own get a colour; others, such as "busy" or "refused", keep the
// grey of the plain .result rule.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "h1{font-size:1.5em}h2{font-size:1.2em;border-bottom:1px solid #ccc}"
    "table{border-collapse:collapse;margin:.5em 0}"
    "th,td{border:1px solid #ccc;padding:2px 8px;text-align:left;font-size:.9em}"
    "td.at{text-align:right;white-space:nowrap}"
    ".result{padding:0 6px;border-radius:3px;background:#ddd}"
    ".result.ok{background:#c8e6c9}.result.failed,.result.faults{background:#ffcdd2}"
    ".result.unfinished,.result.interrupted{background:#fff3c4}"
    "b.bad{color:#b71c1c}section{margin-bottom:2em}";

}  // namespace

// Both kinds of quote are replaced as well, so the outcome fits inside an attribute value, as
// RunSection uses it. Going character by character keeps the new ampersands from being escaped
// again: "<b>" becomes "&lt;b&gt;". Other bytes, UTF-8 sequences among them, pass unchanged.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string SpeedPlotSvg(const std::string& checkFigures) {
    const json check = json::parse(checkFigures, nullptr, false);
    if (!check.is_object() || !check.contains("verify")) return {};
    const json& v = check["verify"];
    const auto writes = Speeds(v.value("writeSpeed", json::array()));
    const auto reads = Speeds(v.value("readSpeed", json::array()));
    const double sectors = static_cast<double>(v.value("claimedSectors", uint64_t{0}));
    // Everything below divides by `sectors` and by the highest speed. Speeds drops entries that
    // are not positive, so one remaining point is enough to make `top` greater than zero.
    if ((writes.empty() && reads.empty()) || sectors <= 0) return {};
    double top = 0;
    for (const auto* list : {&writes, &reads}) {
        for (const Point& p : *list) top = std::max(top, p.bytesPerSecond);
    }
    // Writes and reads share one scale, with a tenth of headroom above the fastest point. A peak
    // of 20 MB/s puts the top at 22, with labels 0.0, 5.5, 11.0, 16.5 and 22.0.
    top *= 1.1;
    const double w = kPlotWidth - kLeft - kRight, h = kPlotHeight - kTop - kBottom;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"speed\" width=\"" +
                      Number(kPlotWidth, "%.0f") + "\" height=\"" + Number(kPlotHeight, "%.0f") +
                      "\" viewBox=\"0 0 " + Number(kPlotWidth, "%.0f") + " " +
                      Number(kPlotHeight, "%.0f") + "\" role=\"img\">\n";
    svg += "<title>Write and read speed across the drive</title>\n";
    svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" + Number(w) +
           "\" height=\"" + Number(h) + "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
    // Drawn before the speed lines, because later SVG elements cover earlier ones and the lines
    // should stay visible across a bad range.
    for (const auto& r : v.value("badRanges", json::array())) {
        if (!r.is_array() || r.size() != 3) continue;
        const double x = kLeft + r[0].get<double>() / sectors * w;
        // Eight bad sectors on a drive of 4000000 would be about 0.001 units wide, so a minimum
        // width keeps them visible.
        const double width = std::max(1.5, r[1].get<double>() / sectors * w);
        svg += "<rect class=\"badrange\" x=\"" + Number(x) + "\" y=\"" + Number(kTop) +
               "\" width=\"" + Number(width) + "\" height=\"" + Number(h) +
               "\" fill=\"#e53935\" fill-opacity=\"0.5\"/>\n";
    }
    for (int i = 0; i <= 4; ++i) {
        const double y = kTop + h - h * i / 4;
        // The 4 units added to y lower the baseline, so that the label sits roughly centred on its
        // height.
        svg += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y + 4) +
               "\" font-size=\"11\" text-anchor=\"end\">" + Number(top * i / 4 / 1e6) + "</text>\n";
    }
    svg += "<text x=\"" + Number(kLeft) + "\" y=\"" + Number(kPlotHeight - 22) +
           "\" font-size=\"11\">0</text><text x=\"" + Number(kLeft + w) + "\" y=\"" +
           Number(kPlotHeight - 22) + "\" font-size=\"11\" text-anchor=\"end\">" +
           SizeText(static_cast<uint64_t>(sectors)) + "</text>\n";
    svg += "<text x=\"" + Number(kLeft + w / 2) + "\" y=\"" + Number(kPlotHeight - 6) +
           "\" font-size=\"11\" text-anchor=\"middle\">position on the drive; MB/s up; "
           "<tspan fill=\"#1e88e5\">write</tspan>, <tspan fill=\"#43a047\">read</tspan>, "
           "<tspan fill=\"#e53935\">bad sectors</tspan></text>\n";
    if (!writes.empty()) svg += Polyline(writes, sectors, top, "#1e88e5") + "\n";
    if (!reads.empty()) svg += Polyline(reads, sectors, top, "#43a047") + "\n";
    return svg + "</svg>\n";
}

// The style is written into the page and the plots are inline SVG, so the result is one document
// that needs no other files. Runs appear in the order given, which from Database::Query is newest
// first.
std::string ReportHtml(const std::vector<RunRow>& runs) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Drive report</title>\n<style>" +
        std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>Drive report</h1>\n";
    if (runs.empty()) out += "<p>No runs.</p>\n";
    for (const RunRow& run : runs) out += RunSection(run);
    return out + "</body>\n</html>\n";
}

}  // namespace mendal::history
