// The row of the history a command that changes a drive writes: the drive
// its DRIVE argument names, or the first supported one.
#pragma once

#include <string>

#include "cli/command.h"
#include "frontend/history.h"

namespace trennic::cli {

inline std::string HistoryDrive(const std::string& text) {
    if (text.empty()) return mendal::history::FirstDrive();
    const char letter = ParseDriveLetter(text);
    return letter != 0 ? DevicePath(letter) : std::string();
}

}  // namespace trennic::cli
