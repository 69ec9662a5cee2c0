#include "frontend/check_text.h"

#include <cmath>
#include <cstdio>

#include "frontend/sector_pattern.h"

namespace mendal {
namespace {

constexpr const char* kPatternNames[] = {"tagged", "5a-a5", "a5-5a", "55-aa",
                                         "aa-55",  "zeros", "ones",  "ramp"};
static_assert(sizeof kPatternNames / sizeof *kPatternNames == kLastFixedPattern + 1);

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Sectors(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " sector" : " sectors");
}

}  // namespace

std::string SizeText(uint64_t sectors) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(sectors) / 2;  // KiB
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
        value /= 1024;
        ++unit;
    }
    return Format("%.1f ", value) + kUnits[unit];
}

std::string SpeedText(double bytesPerSecond) {
    return Format("%.1f MB/s", bytesPerSecond / 1e6);
}

std::string DurationText(double seconds) {
    if (seconds < 60) return Format("%.2f s", seconds);
    const auto total = static_cast<uint64_t>(std::llround(seconds));
    char text[32];
    if (total < 3600) {
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(total / 60),
                      static_cast<unsigned>(total % 60));
    } else {
        std::snprintf(text, sizeof text, "%u:%02u:%02u", static_cast<unsigned>(total / 3600),
                      static_cast<unsigned>(total / 60 % 60), static_cast<unsigned>(total % 60));
    }
    return text;
}

std::string PatternName(int pattern) {
    return pattern >= 0 && pattern <= kLastFixedPattern ? kPatternNames[pattern] : "?";
}

int PatternByName(const std::string& name) {
    for (int i = 0; i <= kLastFixedPattern; ++i) {
        if (name == kPatternNames[i]) return i;
    }
    return -1;
}

std::string PatternNames() {
    return std::string(kPatternNames[0]) + ", " + FixedPatternNames();
}

std::string FixedPatternNames() {
    std::string out;
    for (int i = 1; i <= kLastFixedPattern; ++i) {
        out += (i > 1 ? ", " : "") + std::string(kPatternNames[i]);
    }
    return out;
}

std::string ProbeVerdict(const ProbeResult& r) {
    if (!r.counterfeit) {
        return "healthy: the drive holds all " + SizeText(r.claimedSectors) + " it claims";
    }
    std::string text = "counterfeit: only " + SizeText(r.realSectors) + " of the " +
                       SizeText(r.claimedSectors) + " it claims hold data";
    if (r.wrapSectors != 0) {
        text += "; writes past them land " + SizeText(r.wrapSectors) + " lower";
    } else {
        text += "; writes past them are lost";
    }
    return text;
}

std::vector<std::string> ProbeLines(const ProbeResult& r) {
    std::vector<std::string> lines;
    lines.push_back("claimed  " + Sectors(r.claimedSectors) + " (" + SizeText(r.claimedSectors) +
                    ")");
    lines.push_back("real     " + Sectors(r.realSectors) + " (" + SizeText(r.realSectors) + ")" +
                    (r.exact ? ", to the sector"
                             : ", within one granule (" + SizeText(r.granuleSectors) + ")"));
    lines.push_back("verdict  " + ProbeVerdict(r));
    if (!r.badPlaces.empty()) {
        lines.push_back("defects  " + std::to_string(r.badPlaces.size()) +
                        " probed places below the real size held no data, the first at sector " +
                        std::to_string(r.badPlaces.front()));
    }
    lines.push_back("time     " + DurationText(r.seconds));
    return lines;
}

std::string VerifyVerdict(const VerifyResult& r) {
    if (r.badSectors == 0) return "no bad sectors";
    return Sectors(r.badSectors) + " bad in " + std::to_string(r.bad.size()) +
           (r.truncated         ? "+ ranges"
            : r.bad.size() == 1 ? " range"
                                : " ranges");
}

std::vector<std::string> VerifyLines(const VerifyResult& r, int pattern) {
    std::vector<std::string> lines;
    std::string tested = "tested   " + Sectors(r.plan.sectors) + " (" + SizeText(r.plan.sectors) +
                         ") of " + SizeText(r.claimedSectors);
    if (r.plan.sampleStep != 0) {
        tested += ", " + SizeText(r.plan.sampleSectors) + " every " + SizeText(r.plan.sampleStep);
    }
    lines.push_back(tested + ", pattern " + PatternName(pattern));
    lines.push_back("write    " + SpeedText(r.WriteBytesPerSecond()));
    lines.push_back("read     " + SpeedText(r.ReadBytesPerSecond()));
    lines.push_back("time     " + DurationText(r.writeSeconds + r.readSeconds));
    for (const BadRange& b : r.bad) lines.push_back("bad      " + BadRangeText(b));
    if (r.misplacedSectors != 0) {
        lines.push_back("landed   " + Sectors(r.misplacedSectors) +
                        " hold another sector's data: writes land in the wrong place, as on a "
                        "drive smaller than it claims (trennic probe finds its real size)");
    }
    lines.push_back("result   " + VerifyVerdict(r));
    return lines;
}

std::string BadRangeText(const BadRange& range) {
    return std::to_string(range.first) + "-" + std::to_string(range.first + range.count - 1) +
           "  " + Sectors(range.count) + "  " + BadKindName(range.kind);
}

}  // namespace mendal
