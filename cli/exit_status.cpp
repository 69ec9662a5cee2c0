/*
 * Keeps the exit statuses and their meanings in one table and renders that table as text, one line
 * per row in table order, so a row added to the table shows up in the text as well.
 */
#include "cli/exit_status.h"

namespace trennic::cli {

const std::vector<ExitStatusRow>& ExitStatuses() {
    // Static because callers get a reference: the rows are built on the first call and stay valid
    // after the function returns.
    static const std::vector<ExitStatusRow> rows = {
        {kExitOk, "success (also --help, --version, and a scan that finds nothing)"},
        {kExitFailure,
         "the kit or the drive failed (the status is on stderr), or the question before an "
         "erase was answered no"},
        {kExitUsage,
         "the command line was refused: an unknown command or option, a missing or bad "
         "argument, or an erase without --yes and no terminal to ask on; nothing was written"},
        {kExitFaultsFound,
         "probe: the drive is counterfeit; verify: bad sectors; recover --verify: either"},
        {kExitStopped,
         "stopped on request (a signal); recover finishes from its journal when run again"},
        {kExitInUse, "another recovery, format or check is using the drive"},
    };
    return rows;
}

std::string ExitStatusText() {
    std::string text = "Exit status:\n";
    for (const ExitStatusRow& r : ExitStatuses()) {
        text += "  " + std::to_string(r.status) + "  " + r.meaning + "\n";
    }
    return text;
}

}  // namespace trennic::cli
