// Constructors of the host backends and the choice between them.
//
// platform/ knows its native backend only. Which backend a process gets at
// first use is its program's choice (ProgramHostChooser): the kit's shared
// library names the kit's own (backends/), which also knows the virtual
// drives of sim/; a program that names none gets the host layer's own.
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

// The folder TRENNIC_SIM names; empty when the variable is unset or empty.
std::string VirtualHostVariable();

// A backend choice; a chooser that returns null gets the null host.
using HostChooser = std::unique_ptr<Host> (*)();
// The chooser of this program, asked at first use; null for the host layer's
// own choice: the native host, or the null host when TRENNIC_SIM asks for a
// virtual host, which such a program cannot make. Defined once per program
// by its link: the shared library's own source (cmake/library.cpp) names
// the kit's; any other program gets null from trennic_default_chooser, a
// library of its own linked after the host layer, unless it defines this.
HostChooser ProgramHostChooser();

// Installs `host` as the backend of this process unless one is chosen
// already (at first use, or by an earlier call); false then, and `host` is
// dropped. Unlike InstallHost, it never replaces a backend the kit may
// hold handles of.
bool InstallFirstHost(std::unique_ptr<Host> host);

// Why the active host is the null host; empty while it is not.
std::string HostProblem();
// The same for a given host.
std::string NullHostProblem(Host& host);

}  // namespace trennic::platform
