// trennic recover --all (cmd_recover_all.cpp), and what its workers do to
// end with it.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"

namespace trennic::cli {

struct AllOptions {
    std::string codeBank;
    std::optional<std::string> ports;  // --ports as given; none without it
    bool yes = false;                  // --yes: no question before the drives at moving positions
};

// The exit status of a run stopped on request (the journal finishes it);
// a drive another run holds gives kExitDriveInUse (cli/drive_hold.h).
inline constexpr int kExitStoppedOnRequest = 4;

#ifndef _WIN32
int RecoverAllDrives(const Globals& g, const AllOptions& options);

// A worker's side: the stop it would get from a signal comes too when the
// process `parentPid` ends (also when it ended already), so that no worker
// runs on after its parent. Call it once the run's signal handlers are in.
void StopWithParent(long parentPid);
#endif

}  // namespace trennic::cli
