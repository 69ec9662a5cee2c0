// The kit's backend choice: the virtual host a program or TRENNIC_SIM asks
// for, else the operating system's own. A virtual host that cannot be made
// gives the null host, never the real drives.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace trennic::backends {

// The chooser the kit's shared library names (platform::ProgramHostChooser):
// the virtual host TRENNIC_SIM names, or the native host while it is unset.
std::unique_ptr<platform::Host> ChooseHost();

// The virtual host in `hostDir`, or the null host saying why it cannot be
// used. `asked` names the request in that text ("TRENNIC_SIM=/tmp/host").
std::unique_ptr<platform::Host> MakeVirtualHost(const std::string& hostDir,
                                                const std::string& asked);

// Makes the virtual host in `hostDir` the backend of this process, unless
// the kit has chosen one already.
enum class VirtualHostResult { Installed, Unusable, AlreadyChosen };
VirtualHostResult UseVirtualHost(const std::string& hostDir);

}  // namespace trennic::backends
