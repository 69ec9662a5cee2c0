// The closing part of `trennic --help` (and so of the man page made from it):
// what the tool reads besides its options, and its exit statuses.
#include "cli/command.h"
#include "cli/exit_status.h"

namespace trennic::cli {
namespace {

constexpr const char* kFooter = R"(
Environment:
  TRENNIC_SIM=HOSTDIR       the virtual host, as --sim
  TRENNIC_TRACE=FILE        the command trace, as --trace
  TRENNIC_DRIVES=E=/dev/sdb,F=/dev/sr0
                            the drive letters of real drives (default: the USB
                            disks from D on, in the order of their names)
  TRENNIC_CODEBANK=DIR      the folder that holds CodeBank, for recover
  TRENNIC_LOCK_DIR=DIR      where named locks live (default: $XDG_RUNTIME_DIR)

Files:
  $XDG_CONFIG_HOME/trennic/settings.json
                            {"codebank": "DIR"}: the code bank for recover when
                            neither --codebank nor TRENNIC_CODEBANK names one

)";
constexpr const char* kClosing = R"(
'trennic COMMAND --help' lists a command's options; the manual is docs/cli.md
(/usr/share/doc/mendal/cli.md in the package).)";

Registrar reg{[](CLI::App& app, Globals&) {
    app.footer(std::string(kFooter) + ExitStatusText() + kClosing);
}};

}  // namespace
}  // namespace trennic::cli
