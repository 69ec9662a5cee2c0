// What a user does after a run that did not finish: one line, or none.
#pragma once

#include <string>

#include "frontend/recovery.h"

namespace mendal {

// The next step for `outcome`; empty for a finished run, a run stopped on
// request (its own line says what to do) and a run the user's rights never
// started.
std::string NextStepLine(const RecoveryOutcome& outcome);

}  // namespace mendal
