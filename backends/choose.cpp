#include "backends/choose.h"

#include "platform/backends.h"
#include "sim/simulated_host.h"

namespace trennic::backends {

std::unique_ptr<platform::Host> ChooseHost() {
    const std::string dir = platform::VirtualHostVariable();
    if (dir.empty()) return platform::MakeNativeHost();
    return MakeVirtualHost(dir, "TRENNIC_SIM=" + dir);
}

std::unique_ptr<platform::Host> MakeVirtualHost(const std::string& hostDir,
                                                const std::string& asked) {
    std::string why;
    if (auto host = sim::MakeSimulatedHost(hostDir, &why)) return host;
    return platform::MakeNullHost(asked + ": " + why);
}

VirtualHostResult UseVirtualHost(const std::string& hostDir) {
    auto host = MakeVirtualHost(hostDir, "virtual host " + hostDir);
    const bool usable = platform::NullHostProblem(*host).empty();
    // An unusable folder still takes the choice: the null host, so that
    // nothing reaches the real drives the program did not ask for.
    if (!platform::InstallFirstHost(std::move(host))) return VirtualHostResult::AlreadyChosen;
    return usable ? VirtualHostResult::Installed : VirtualHostResult::Unusable;
}

}  // namespace trennic::backends
