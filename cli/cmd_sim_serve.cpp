// trennic sim serve: a virtual host's drives as USB mass-storage devices on
// usbredir sockets, for a virtual machine's usb-redir devices.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#ifdef TRENNIC_WITH_SERVE
#include "sim/serve/usb_serve.h"
#endif

namespace trennic::cli {
namespace {

struct Options {
    std::string hostDir;
    std::string socketDir;
    std::vector<std::string> drives;
};

#ifdef TRENNIC_WITH_SERVE
int stopWrite = -1;

void OnStopSignal(int /*signal*/) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopWrite, &byte, 1);
}

// SIGINT and SIGTERM end the loop through a pipe, so the sockets are
// closed and removed on the way out.
int ServeUntilSignalled(const sim::ServeOptions& options) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("trennic: sim serve");
        return 1;
    }
    stopWrite = pipeFds[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    (void)::signal(SIGPIPE, SIG_IGN);
    const int status = sim::ServeDrives(options, pipeFds[0], stdout);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return status;
}
#endif

}  // namespace

void AddSimServeCommand(CLI::App* sim) {
    static Options opt;
    auto* serve = sim->add_subcommand(
        "serve", "Serve the host's drives as USB mass-storage devices over usbredir sockets");
    serve->add_option("HOSTDIR", opt.hostDir, "Folder of the host")->required();
    serve
        ->add_option("--socket-dir", opt.socketDir,
                     "Folder of the listening sockets, one <drive folder>.sock per drive")
        ->required()
        ->check(CLI::ExistingDirectory);
    serve->add_option("--drive", opt.drives, "Drive folder to serve (repeatable; default: all)");
    Registry::SetRunner(serve, [] {
#ifdef TRENNIC_WITH_SERVE
        return ServeUntilSignalled(sim::ServeOptions{opt.hostDir, opt.socketDir, opt.drives});
#else
        std::fprintf(stderr, "trennic: sim serve: this build has no usbredir support\n");
        return 1;
#endif
    });
}

}  // namespace trennic::cli
