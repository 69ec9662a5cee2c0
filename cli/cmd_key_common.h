// Shared pieces of the `trennic key ...` commands.
#pragma once

#include <functional>
#include <string>

#include "cli/command.h"

namespace trennic::cli {

// The `key` subcommand, made by whichever key command registers first.
CLI::App* KeyCommand(CLI::App& app);
// Opens DRIVE, runs `work`, closes it; the exit status.
int WithKeyDrive(const std::string& command, const std::string& drive,
                 const std::function<int(const QueryDrive&)>& work);
// As WithKeyDrive, holding the drive's claim throughout: for the commands
// that change the drive.
int WithHeldKeyDrive(const std::string& command, const std::string& drive,
                     const std::function<int(const QueryDrive&)>& work);
// As ReportFailure, with the meanings these functions give their statuses.
int ReportKeyFailure(const std::string& what, uint32_t status);
// "E:  <what>" or {"device": ..., "state": what}.
int PrintDone(const Globals& g, const QueryDrive& d, const std::string& what);

}  // namespace trennic::cli
