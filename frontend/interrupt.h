// Signals during a recovery. From the erase until the U-block is back, a
// drive left half-written by a dead process is worse than a slow stop, so
// SIGINT, SIGTERM and SIGHUP only ask the run to stop after its current step
// (the journal stays for the next run), and a closed output pipe never
// stops anything.
#pragma once

#include <atomic>

namespace mendal {

// The value of the critical window while the format writes the file system:
// it cannot be cut off, and nothing of the recovery is left to keep.
inline constexpr int kWindowFormatting = 2;
// The stop flag's value when the first signal came during the format.
inline constexpr int kStopAfterFormat = 2;

class InterruptGuard {
  public:
    // Installs the handlers for this process (one guard at a time).
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Set by the first signal (kStopAfterFormat when it came during the
    // format, else 1); the run looks at it between steps.
    static std::atomic<int>& StopRequested();
    // Set by the run while the drive must not be unplugged (1), or while it
    // is formatted (kWindowFormatting).
    static std::atomic<int>& CriticalWindow();
};

// Makes writes to a closed pipe fail with EPIPE instead of ending the process.
void IgnoreBrokenPipe();

}  // namespace mendal
