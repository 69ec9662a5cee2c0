#include "frontend/interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cstring>

namespace mendal {
namespace {

void Say(const char* text) {
    // stderr may be gone as well; nothing to do about it then.
#ifdef _WIN32
    DWORD ignored = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
                &ignored, nullptr);
#else
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(ignored);
#endif
}

void AskToStop() {
    const int window = InterruptGuard::CriticalWindow().load();
    // The first signal decides, as its line told the user.
    int none = 0;
    InterruptGuard::StopRequested().compare_exchange_strong(
        none, window == kWindowFormatting ? kStopAfterFormat : 1);
    if (window == kWindowFormatting) {
        Say("\nThe drive is being formatted: the recovery stops once the format is done (a "
            "format cut off halfway leaves no file system).\n");
    } else if (window != 0) {
        Say("\nDo not unplug the drive: the recovery stops after its current step and keeps "
            "its journal; run it again to finish.\n");
    } else {
        Say("\nStopping before anything more is written to the drive.\n");
    }
}

#ifdef _WIN32
// Ctrl-C, Ctrl-Break and the console closing: the Windows forms of the
// signals. Handled, so the run goes on to the end of its step.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    AskToStop();
    return TRUE;
}
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void OnSignal(int) {
    AskToStop();
}
#endif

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
    StopRequested().store(0);
    CriticalWindow().store(0);
    IgnoreBrokenPipe();
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], &sa, &g_previous[i]);
    }
#endif
}

InterruptGuard::~InterruptGuard() {
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
#endif
}

// Windows has no broken-pipe signal: a write to a closed pipe just fails.
void IgnoreBrokenPipe() {
#ifndef _WIN32
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
#endif
}

}  // namespace mendal
