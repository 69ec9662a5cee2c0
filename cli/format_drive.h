// The format of `trennic format`, for other commands that leave a drive
// without a file system (`verify --format`).
#pragma once

#include <string>

#include "cli/command.h"

namespace trennic::cli {

// Formats `path` ("\\.\E:") as `trennic format E --yes` does, the file
// system chosen by size. `print`: the report on stdout (JSON with --json).
// The exit status of the format.
int FormatDrive(const std::string& path, const Globals& g, bool print);

}  // namespace trennic::cli
