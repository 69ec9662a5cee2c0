/*
 * While an InterruptGuard exists, the stop signals set a flag instead of ending the process, and
 * the handler picks its message by CriticalWindow. The running work has to read StopRequested
 * itself. The earlier handlers wait in one shared array until the destructor restores them, so
 * guards must not overlap.
 */
#include "app/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace mendal {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void Say(const char* text) {
    // stderr may be gone as well; nothing to do about it then.
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(ignored);
}

void OnSignal(int) {
    InterruptGuard::StopRequested().store(1);
    if (InterruptGuard::CriticalWindow().load() != 0) {
        Say("\nDo not unplug the drive: the recovery stops after its current step and keeps "
            "its journal; run it again to finish.\n");
    } else {
        Say("\nStopping before anything more is written to the drive.\n");
    }
}

}  // namespace

std::atomic<int>& InterruptGuard::StopRequested() {
    static std::atomic<int> flag{0};
    return flag;
}

std::atomic<int>& InterruptGuard::CriticalWindow() {
    static std::atomic<int> flag{0};
    return flag;
}

InterruptGuard::InterruptGuard() {
    // Touching both flags here also creates the statics before the handler can run.
    StopRequested().store(0);
    CriticalWindow().store(0);
    IgnoreBrokenPipe();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted calls such as read() resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], &sa, &g_previous[i]);
    }
}

InterruptGuard::~InterruptGuard() {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

// A write to a closed pipe then fails with EPIPE instead of ending the process; the guard's
// destructor leaves this setting in place.
void IgnoreBrokenPipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace mendal
