// `trennic sim serve`: the drives of a virtual host as USB mass-storage
// devices on usbredir sockets, one listening Unix socket per drive at
// SOCKETDIR/<drive folder>.sock, for a virtual machine's usb-redir device.
// The drive's state stays in the host folder, as for every other program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace trennic::sim {

struct ServeOptions {
    std::string hostDir;
    std::string socketDir;
    std::vector<std::string> drives;  // drive folder names; empty: all
};

// Serves until `stopFd` turns readable (the end of a signal pipe), then
// closes and removes the sockets. Prints one line per ready socket on
// `out`. 0, or 1 with the reason on stderr.
int ServeDrives(const ServeOptions& options, int stopFd, std::FILE* out);

}  // namespace trennic::sim
