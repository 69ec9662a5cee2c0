// Constructors of the host backends, used by the backend choice in host.cpp.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace trennic::platform {

// The real Linux host (SG_IO pass-through).
std::unique_ptr<Host> MakeLinuxHost();
// The virtual host kept in `hostDir` (see sim/). Null when the folder holds no host.
std::unique_ptr<Host> MakeSimulatedHost(const std::string& hostDir);

}  // namespace trennic::platform
