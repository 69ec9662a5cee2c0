// The backend a process gets when no test installed one: the virtual host
// that TRENNIC_SIM names, or the operating system's own.
#include <cstdlib>
#include <string>

#include "platform/backends.h"
#include "sim/simulated_host.h"

namespace trennic::backends {
namespace {

std::unique_ptr<platform::Host> Choose() {
    const char* dir = std::getenv("TRENNIC_SIM");
    if (dir == nullptr || *dir == '\0') return platform::MakeNativeHost();
    std::string why;
    if (auto host = sim::MakeSimulatedHost(dir, &why)) return host;
    // A virtual host was asked for: never fall through to real drives.
    return platform::MakeNullHost("TRENNIC_SIM=" + std::string(dir) + ": " + why);
}

[[maybe_unused]] const bool kChooserInstalled = (platform::SetHostChooser(&Choose), true);

}  // namespace
}  // namespace trennic::backends
