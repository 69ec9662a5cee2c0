/*
 * Carries SCSI requests to a device either through the host's own pass-through call or through a
 * legacy ASPI manager. LoadChannel picks the path from the host's version and loads the manager if
 * needed; SubmitRequest then follows the stored mode. All functions share one process-wide state,
 * including a single execute block, so ASPI requests must go one at a time. A request that times
 * out is aborted, and its event is kept until the block is reused or the manager is released.
 */
#include "channel/channel.h"

#include <algorithm>
#include <cstring>

#include "channel/current_device.h"
#include "platform/aspi.h"

namespace trennic::channel {
namespace {

// Waiting for one ASPI request: the event wait, then polling until the
// status byte moves.
constexpr uint32_t kAspiLimitMs = 3000;
// As a limit for AspiWait this switches off the polling deadline, so the loop runs until the
// status moves.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// Polling is quick for the first two seconds, then drops to once a second so a slow device does
// not keep the processor busy.
constexpr uint64_t kFastPollSeconds = 2;
constexpr uint32_t kFastPollMs = 10;
constexpr uint32_t kSlowPollMs = 1000;
constexpr uint64_t kAbortPollLimitMs = 4000;

struct ChannelState {
    Mode mode = Mode::PassThrough;
    bool windows98 = false;
    bool windowsMe = false;
    // Set only while both entry points of the manager are present.
    platform::AspiManager* aspi = nullptr;
    uint8_t adapterCount = 0;
    // The one execute block the manager is handed; one request in flight.
    platform::AspiExecBlock execBlock{};
    // The event of a request that timed out: the manager may still signal
    // it, so it is closed only when the block is reused or the manager goes.
    platform::EventHandle staleEvent = platform::kNoEvent;
};

// Constructed on first use, so it is ready even if a caller runs during static initialisation.
ChannelState& State() {
    static ChannelState state;
    return state;
}

// The ASPI path runs only on hosts with the legacy part: the manager came
// from there.
platform::LegacyHost* Legacy() {
    // Asked for each time because the active host can be replaced; callers must handle null.
    return platform::ActiveHost().Legacy();
}

void DropStaleEvent(ChannelState& s) {
    if (s.staleEvent != platform::kNoEvent) {
        if (auto* legacy = Legacy()) legacy->CloseEvent(s.staleEvent);
        s.staleEvent = platform::kNoEvent;
    }
}

// Tries the extended version query first and the plain one if that gives nothing. Platform 2 with
// version 5.1 gives PassThrough and with 4.0 None; platform 1 with 4.10 gives Aspi and sets
// windows98. The flags are cleared first, so a repeated load keeps nothing from an earlier answer.
Mode DetectChannelMode(ChannelState& s) {
    auto& host = platform::ActiveHost();
    auto version = host.QueryVersion(platform::VersionForm::Extended);
    if (!version) version = host.QueryVersion(platform::VersionForm::Plain);
    s.windows98 = false;
    s.windowsMe = false;
    if (!version) return Mode::None;
    if (version->major == 4) {
        if (version->minor == 10) s.windows98 = true;
        if (version->minor == 90) s.windowsMe = true;
    }
    if (version->platformId == 2) return version->major >= 5 ? Mode::PassThrough : Mode::None;
    if (version->platformId == 1 && version->major == 4 &&
        (version->minor == 0 || version->minor == 10 || version->minor == 90)) {
        return Mode::Aspi;
    }
    return Mode::None;
}

// Withdraws the shared block after a time-out. Always 0: the request failed.
bool AspiAbort(ChannelState& s) {
    auto& host = platform::ActiveHost();
    if (s.execBlock.command == platform::kAspiAbortSrb) return false;
    platform::AspiAbortBlock abort{};
    abort.command = platform::kAspiAbortSrb;
    abort.hostAdapter = s.execBlock.hostAdapter;
    abort.flags = 0;
    // The abort names its victim by address, so the shared block must not be cleared or reused
    // before this point.
    abort.toAbort = &s.execBlock;
    s.aspi->SendCommand(&abort);
    // Waits for the abort's own status, not that of the aborted request, for about four seconds at
    // most.
    const uint64_t start = host.TickMilliseconds();
    while (abort.status == platform::kAspiStatusPending &&
           host.TickMilliseconds() - start <= kAbortPollLimitMs) {
        host.Sleep(kFastPollMs);
    }
    return false;
}

// True means the event fired or the status left pending, not that the device accepted the command.
// The event is reset before sending; doing it afterwards could erase a completion that had already
// been signalled.
bool AspiWait(ChannelState& s, platform::EventHandle event, uint32_t limitMs) {
    auto& host = platform::ActiveHost();
    auto& legacy = *host.Legacy();
    auto& block = s.execBlock;
    legacy.ResetEvent(event);
    s.aspi->SendCommand(&block);
    // The manager may finish within the call itself, in which case no waiting is needed.
    if (block.status != platform::kAspiStatusPending) return true;
    if (legacy.WaitEvent(event, limitMs)) {
        legacy.ResetEvent(event);
        return true;
    }
    const uint64_t start = host.TimeSeconds();
    while (block.status == platform::kAspiStatusPending) {
        const uint64_t elapsed = host.TimeSeconds() - start;
        // Time is counted in whole seconds, hence the extra one. With a limit of 3000 ms the
        // threshold is 3 + 1 = 4, so polling gives up once 5 seconds are counted, on top of the
        // event wait before it.
        if (limitMs != kNoLimit && elapsed > limitMs / 1000 + 1) return AspiAbort(s);
        host.Sleep(elapsed <= kFastPollSeconds ? kFastPollMs : kSlowPollMs);
    }
    return true;
}

bool AspiExecute(ScsiRequest& request) {
    auto& s = State();
    auto* legacy = Legacy();
    if (s.aspi == nullptr || !s.aspi->HasSendCommand() || legacy == nullptr) return false;
    // Must come before the block is refilled: a leftover event belongs to the earlier request that
    // used this same block.
    DropStaleEvent(s);

    auto& block = s.execBlock;
    // Clears the previous request's status and fields, so nothing stale reaches the manager.
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    const AspiAddress& address = Current().aspi;
    const ScsiRecord& record = request.record;
    block.command = platform::kAspiExecScsiCmd;
    block.hostAdapter = address.hostAdapter;
    block.target = address.target;
    block.lun = address.lun;
    // Commands without data go as data out with length 0.
    block.flags = record.DataIn == 1 ? platform::kAspiFlagDataIn : platform::kAspiFlagDataOut;
    block.bufferLength = record.DataTransferLength;
    block.buffer = request.data;
    block.senseLength = 0;
    // A longer command is cut to the size of the block's array, which keeps the copy below from
    // running past it.
    block.cdbLength = std::min<uint8_t>(record.CdbLength, sizeof block.cdb);
    std::memcpy(block.cdb, record.Cdb, block.cdbLength);

    const platform::EventHandle event = legacy->CreateEvent(true, false);
    // Without an event there is no way to wait, so the request fails before anything is sent.
    if (event == platform::kNoEvent) return false;
    block.postEvent = event;
    block.flags |= platform::kAspiFlagEventNotify;

    if (AspiWait(s, event, kAspiLimitMs)) {
        legacy->CloseEvent(event);
        return true;
    }
    // The wait timed out, so the event is parked here instead of closed; DropStaleEvent closes it
    // later.
    s.staleEvent = event;
    return false;
}

// Does nothing when no manager or event is held, so it can be called repeatedly. The pointer is
// cleared before unloading, so the state never refers to an unloaded manager.
void ReleaseManager(ChannelState& s) {
    DropStaleEvent(s);
    if (s.aspi != nullptr) {
        s.aspi = nullptr;
        if (auto* legacy = Legacy()) legacy->UnloadAspiManager();
    }
}

}  // namespace

// The handle matters for pass-through alone; the ASPI path takes its address from the current
// device, which must be set beforehand.
bool SubmitRequest(Handle h, ScsiRequest& request) {
    switch (State().mode) {
        case Mode::PassThrough:
            return platform::ActiveHost().Send(h, request);
        case Mode::Aspi:
            return AspiExecute(request);
        case Mode::None:
            break;
    }
    return false;
}

Mode ChannelMode() {
    return State().mode;
}
// Changes the mode without loading or releasing a manager. Choosing Aspi with none loaded makes
// every request fail.
void SetChannelMode(Mode mode) {
    State().mode = mode;
}

bool IsWindows98() {
    return State().windows98;
}
bool IsWindowsMe() {
    return State().windowsMe;
}
// Checks the manager because releasing it leaves the stored count untouched.
uint8_t AspiAdapterCount() {
    return State().aspi != nullptr ? State().adapterCount : 0;
}

int LoadChannel() {
    auto& s = State();
    // A second load must not leave the first manager loaded behind us.
    ReleaseManager(s);
    s.adapterCount = 0;
    s.mode = DetectChannelMode(s);
    if (s.mode != Mode::Aspi) return 0;

    auto* legacy = Legacy();
    platform::AspiManager* manager = legacy != nullptr ? legacy->LoadAspiManager() : nullptr;
    // The mode stays Aspi even without a usable manager, so the result is still 1 and later
    // requests return false.
    if (manager == nullptr) return 1;
    if (!manager->HasSupportInfo() || !manager->HasSendCommand()) {
        legacy->UnloadAspiManager();
        return 1;
    }
    // Keeps the low byte: support info 0x0102 gives 2 adapters.
    s.adapterCount = static_cast<uint8_t>(manager->GetSupportInfo() & 0xFF);
    s.aspi = manager;
    return 1;
}

// Leaves the mode as it was, so ASPI requests made after this fail until LoadChannel runs again.
int UnloadChannel() {
    auto& s = State();
    if (s.mode == Mode::Aspi) ReleaseManager(s);
    return 1;
}

void ResetChannelForTesting() {
    State() = ChannelState{};
}

}  // namespace trennic::channel
