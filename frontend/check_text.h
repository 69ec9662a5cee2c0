// How the surface checks read to a person: sizes, times, and the summary
// lines every front end shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/probe.h"
#include "frontend/verify.h"

namespace mendal {

std::string SizeText(uint64_t sectors);        // "8.0 GiB", "512.0 KiB"
std::string SpeedText(double bytesPerSecond);  // "25.1 MB/s"
std::string DurationText(double seconds);      // "0.21 s", "1:05", "1:02:03"
std::string PatternName(int pattern);          // "tagged", "5a-a5", ...
int PatternByName(const std::string& name);    // -1 for none of them
std::string PatternNames();                    // "tagged, 5a-a5, ..."
std::string FixedPatternNames();               // "5a-a5, ..., ramp"

// "healthy: ..." or "counterfeit: ...".
std::string ProbeVerdict(const ProbeResult& r);
std::vector<std::string> ProbeLines(const ProbeResult& r);
// "no bad sectors" or "N bad sectors in M ranges".
std::string VerifyVerdict(const VerifyResult& r);
std::vector<std::string> VerifyLines(const VerifyResult& r, int pattern);
// "1000-1015  16 sectors  wrong data"
std::string BadRangeText(const BadRange& range);

}  // namespace mendal
