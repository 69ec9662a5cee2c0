// Constructors of the host backends and the choice between them.
//
// platform/ knows its native backend only. Which backend a process gets at
// first use is decided by the chooser that the kit library installs
// (backends/), which also knows the simulated host of sim/.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace trennic::platform {

// The real Linux host (SG_IO pass-through).
std::unique_ptr<Host> MakeLinuxHost();
// The real Windows host (SCSI pass-through on volumes, named mutexes).
std::unique_ptr<Host> MakeWindowsHost();
// The operating system's own backend.
std::unique_ptr<Host> MakeNativeHost();
// A host with nothing on it: no letters, no device opens, no named locks, a
// clock that stands still; every kit call on it fails with its own status.
// It stands in when the backend asked for cannot be made, so that nothing
// falls through to real drives. `problem` says why.
std::unique_ptr<Host> MakeNullHost(std::string problem);

// The backend choice of the process; null gives the native host. A chooser
// that returns null gets the null host.
using HostChooser = std::unique_ptr<Host> (*)();
void SetHostChooser(HostChooser chooser);

// Why the active host is the null host; empty while it is not.
std::string HostProblem();
// The same for a given host.
std::string NullHostProblem(Host& host);

}  // namespace trennic::platform
