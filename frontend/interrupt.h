// Signals during a recovery. From the erase until the U-block is back, a
// drive left half-written by a dead process is worse than a slow stop, so
// SIGINT, SIGTERM and SIGHUP only ask the run to stop after its current step
// (the journal stays for the next run), and a closed output pipe never
// stops anything.
#pragma once

#include <atomic>

namespace mendal {

class InterruptGuard {
  public:
    // Installs the handlers for this process (one guard at a time).
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Set by the first signal; the run looks at it between steps.
    static std::atomic<int>& StopRequested();
    // Set by the run while the drive must not be unplugged.
    static std::atomic<int>& CriticalWindow();
};

// Makes writes to a closed pipe fail with EPIPE instead of ending the process.
void IgnoreBrokenPipe();

}  // namespace mendal
