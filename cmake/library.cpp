// The shared library is assembled from the kit's rooms; this file is its own
// part: the backend choice of every program that uses it, the virtual host
// TRENNIC_SIM names or the real drives (unless Trennic_SetVirtualHost chose
// first).
#include "backends/choose.h"
#include "platform/backends.h"

namespace trennic::platform {

HostChooser ProgramHostChooser() {
    return &backends::ChooseHost;
}

}  // namespace trennic::platform
