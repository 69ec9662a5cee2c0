// The tool's exit statuses: one table, shown by `trennic --help`, the man
// page and docs/cli.md alike.
#pragma once

#include <string>
#include <vector>

namespace trennic::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFaultsFound = 3;
inline constexpr int kExitStopped = 4;
inline constexpr int kExitInUse = 5;

struct ExitStatusRow {
    int status;
    const char* meaning;
};

const std::vector<ExitStatusRow>& ExitStatuses();

// The table as `--help` ends: "Exit status:" and one indented line a row.
std::string ExitStatusText();

}  // namespace trennic::cli
