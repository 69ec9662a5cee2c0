// The simulated backend of the host layer: letters, drive types, version,
// ASPI manager, events, registry and device classes come from a virtual host
// folder; requests go to its virtual drives; time is the host's virtual clock.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace trennic::sim {

// The virtual host kept in `hostDir`. Null when the folder holds no host
// that loads; `why` (when given) then says what is wrong, naming the file
// and field.
std::unique_ptr<platform::Host> MakeSimulatedHost(const std::string& hostDir,
                                                  std::string* why = nullptr);

}  // namespace trennic::sim
