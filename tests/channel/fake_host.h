// A small host for channel and discovery tests: drive letters with chip IDs,
// a version record, an ASPI manager whose requests finish when told to, and
// a virtual clock that only moves when the kit sleeps or waits.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/host.h"
#include "tests/support/inert_host.h"

namespace trennic::testing {

// One request as the host received it.
struct SentRequest {
    // Holds the TraceName result: "E:" for the handle of a configured drive, "?" for any other
    // handle.
    std::string drive;
    ScsiRecord record{};
    // This is the caller's own buffer, not a copy. Its bytes may have changed since the request,
    // and it must not be read once the caller has released it.
    void* data = nullptr;
    uint64_t atMs = 0;
};

struct FakeDrive {
    uint32_t chipId = 0x28060100;
    platform::DriveType type = platform::DriveType::Removable;
    // Makes opcode 0xCA fail on this drive, but only when the request carries a data buffer.
    bool chipCommandFails = false;
};

class FakeHost;

// InsideSend is done before SendCommand returns, After completes once the virtual clock reaches
// the due time, and Never stays pending until it is aborted.
enum class AspiFinish { InsideSend, After, Never };

class FakeAspi : public platform::AspiManager {
  public:
    explicit FakeAspi(FakeHost& host) : host_(host) {}
    bool HasSupportInfo() const override { return supportExport; }
    bool HasSendCommand() const override { return sendExport; }
    uint32_t GetSupportInfo() override { return supportInfo; }
    uint32_t SendCommand(void* block) override;

    // Called by the clock: finishes a pending request whose time has come.
    void Advance(uint64_t nowMs);

    bool supportExport = true;
    bool sendExport = true;
    uint32_t supportInfo = 0x0102;  // status 1, two adapters
    AspiFinish finish = AspiFinish::InsideSend;
    uint32_t delayMs = 0;  // for After
    // When false, an abort itself reports pending and the request it names stays outstanding.
    bool abortFinishes = true;

    // Each copy is taken before the status is set, so its status is whatever the caller passed in.
    std::vector<platform::AspiExecBlock> executed;  // copies at submission
    std::vector<platform::AspiAbortBlock> aborts;
    std::vector<const void*> executedAddresses;

  private:
    FakeHost& host_;
    // Points at the caller's block, which must outlive the request because the status is written
    // there later. There is one slot, so a later pending submission takes it over.
    platform::AspiExecBlock* pending_ = nullptr;
    uint64_t dueMs_ = 0;
};

class FakeHost : public InertHost, public platform::LegacyHost {
  public:
    // Passing *this this early works because FakeAspi only binds the reference. Members declared
    // after aspi are not constructed yet, so its constructor must not use them.
    FakeHost() : aspi(*this) {}

    // ---- set-up
    std::map<char, FakeDrive> drives;
    std::optional<platform::VersionRecord> extendedVersion =
        platform::VersionRecord{10, 0, 19045, 2};
    std::optional<platform::VersionRecord> plainVersion = platform::VersionRecord{10, 0, 19045, 2};
    bool aspiPresent = false;
    bool eventsFail = false;
    bool lockSucceeds = true;
    // Fails the n-th request sent (1-based); 0: none fails.
    uint32_t failRequest = 0;
    // The address of the last sector, not a count: 0x0001FFFF describes 0x20000 sectors. It is
    // returned big-endian for opcode 0x25.
    uint32_t capacityLastSector = 0x0001FFFF;
    FakeAspi aspi;

    // ---- what happened
    std::vector<std::string> opened;       // every path asked for
    std::vector<std::string> typeQueries;  // every root asked for
    std::vector<platform::VersionForm> versionQueries;
    std::vector<SentRequest> sent;
    std::vector<uint32_t> sleeps;
    std::vector<uint32_t> eventWaits;
    // Goes up on a successful open and down on a successful close, so zero means the two balance.
    int openHandles = 0;
    int aspiLoads = 0;
    int aspiUnloads = 0;
    int eventsCreated = 0;
    int eventsClosed = 0;
    uint64_t nowMs = 0;
    std::map<platform::EventHandle, bool> events;

    static constexpr platform::Handle kFirstHandle = 0x1000;

    // Depends on the letter alone: 'E' gives 0x1004, and opening E twice yields the same handle.
    platform::Handle HandleOf(char letter) const { return kFirstHandle + (letter - 'A'); }

    platform::Handle OpenDevice(std::string_view path, uint32_t access, uint32_t share) override {
        opened.emplace_back(path);
        lastAccess = access;
        lastShare = share;
        // Accepts exactly the six characters of a path such as \\.\E:, with the letter at index 4
        // and the colon at index 5. A trailing backslash makes seven and is refused, though the
        // path has already been recorded.
        if (path.size() == 6 && path.substr(0, 4) == "\\\\.\\" && path[5] == ':') {
            const char letter = path[4];
            if (drives.count(letter) != 0) {
                ++openHandles;
                return HandleOf(letter);
            }
        }
        return platform::kInvalidHandle;
    }
    bool CloseDevice(platform::Handle h) override {
        if (LetterOf(h) == 0) return false;
        --openHandles;
        return true;
    }
    bool Transfer(platform::Handle h, ScsiRequest& request) override {
        SentRequest s{TraceName(h), request.record, request.data, nowMs};
        // Recorded before any failure is decided, so failed requests appear in the list and count
        // towards failRequest.
        sent.push_back(s);
        if (failRequest != 0 && sent.size() == failRequest) return false;
        const char letter = LetterOf(h);
        const uint8_t op = request.record.Cdb[0];
        if (op == 0xCA && request.data != nullptr) {
            // The zero check comes first, so an unknown handle never reaches drives[letter], which
            // would insert a default drive.
            if (letter == 0 || drives[letter].chipCommandFails) return false;
            PutBe32(static_cast<uint8_t*>(request.data), drives[letter].chipId);
        }
        if (op == 0x25 && request.data != nullptr) {
            PutBe32(static_cast<uint8_t*>(request.data), capacityLastSector);
        }
        // Other opcodes succeed without touching the data buffer.
        return true;
    }
    bool LockVolume(platform::Handle h) override { return lockSucceeds && LetterOf(h) != 0; }
    platform::DriveType DriveTypeOf(std::string_view root) override {
        typeQueries.emplace_back(root);
        if (root.empty()) return platform::DriveType::NoRootDir;
        // Only the first character matters, so "E:" and "E:\" find the same drive. The empty check
        // above keeps root[0] in range.
        auto it = drives.find(root[0]);
        return it == drives.end() ? platform::DriveType::NoRootDir : it->second.type;
    }
    std::string TraceName(platform::Handle h) override {
        const char letter = LetterOf(h);
        return letter != 0 ? std::string{letter, ':'} : "?";
    }

    std::optional<platform::VersionRecord> QueryVersion(platform::VersionForm form) override {
        versionQueries.push_back(form);
        return form == platform::VersionForm::Extended ? extendedVersion : plainVersion;
    }

    platform::LegacyHost* Legacy() override { return this; }
    std::optional<std::vector<platform::ClassDevice>> EnumerateClassDevices(
        std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> ReadRegistryValue(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> EnumerateRegistrySubkeys(std::string_view) override {
        return std::nullopt;
    }

    platform::AspiManager* LoadAspiManager() override {
        if (!aspiPresent) return nullptr;
        ++aspiLoads;
        return &aspi;
    }
    void UnloadAspiManager() override { ++aspiUnloads; }
    platform::EventHandle CreateEvent(bool manualReset, bool initiallySet) override {
        if (eventsFail) return platform::kNoEvent;
        lastEventManualReset = manualReset;
        // The counter never goes back, so handles run 100, 101, 102 and are not reused after a
        // close.
        const platform::EventHandle e = 100 + eventsCreated++;
        events[e] = initiallySet;
        return e;
    }
    void SignalEvent(platform::EventHandle e) override { events[e] = true; }
    void ResetEvent(platform::EventHandle e) override { events[e] = false; }
    // Steps one millisecond at a time so the wait ends on the tick that signals the event: a
    // request due in 5 ms ends a 100 ms wait after 5. An event already set costs no time, a zero
    // timeout just polls, and a successful wait leaves the event set until ResetEvent.
    bool WaitEvent(platform::EventHandle e, uint32_t milliseconds) override {
        eventWaits.push_back(milliseconds);
        const uint64_t until = nowMs + milliseconds;
        while (!events[e] && nowMs < until) Tick(1);
        return events[e];
    }
    void CloseEvent(platform::EventHandle e) override {
        ++eventsClosed;
        events.erase(e);
    }

    void Sleep(uint32_t milliseconds) override {
        sleeps.push_back(milliseconds);
        // Jumps in a single step, so a request that fell due during the sleep finishes with the
        // clock already at the end of it.
        Tick(milliseconds);
    }
    uint64_t TickMilliseconds() override { return nowMs; }
    uint64_t TimeSeconds() override { return nowMs / 1000; }
    platform::LocalTime LocalNow() override { return {}; }

    uint32_t lastAccess = 0;
    uint32_t lastShare = 0;
    bool lastEventManualReset = false;

  private:
    // Returns 0 for a handle outside the A to Z range or for a letter without a drive; callers use
    // 0 as "no such device".
    char LetterOf(platform::Handle h) const {
        if (h < HandleOf('A') || h > HandleOf('Z')) return 0;
        const char letter = static_cast<char>('A' + (h - kFirstHandle));
        return drives.count(letter) != 0 ? letter : 0;
    }
    void Tick(uint64_t ms) {
        nowMs += ms;
        // The clock moves first so that Advance compares the due time with the new time.
        // SendCommand does not tick, so even a delay of 0 finishes only at the next tick.
        aspi.Advance(nowMs);
    }
};

// Defined after FakeHost because it reads host_.nowMs, which needs the complete class. The first
// byte of the block is the command code and decides which structure the block is treated as.
inline uint32_t FakeAspi::SendCommand(void* block) {
    const uint8_t command = *static_cast<const uint8_t*>(block);
    if (command == platform::kAspiAbortSrb) {
        auto* abort = static_cast<platform::AspiAbortBlock*>(block);
        aborts.push_back(*abort);
        abort->status = abortFinishes ? platform::kAspiStatusDone : platform::kAspiStatusPending;
        // Only the request still pending at that exact address is aborted. It gets the aborted
        // status and leaves the slot, but its event is not signalled.
        if (abortFinishes && pending_ != nullptr && abort->toAbort == pending_) {
            pending_->status = platform::kAspiStatusAborted;
            pending_ = nullptr;
        }
        return abort->status;
    }
    auto* exec = static_cast<platform::AspiExecBlock*>(block);
    executed.push_back(*exec);
    executedAddresses.push_back(block);
    switch (finish) {
        case AspiFinish::InsideSend:
            exec->status = platform::kAspiStatusDone;
            break;
        case AspiFinish::After:
            pending_ = exec;
            dueMs_ = host_.nowMs + delayMs;
            break;
        case AspiFinish::Never:
            pending_ = exec;
            // A due time the clock cannot reach in practice, so only an abort ends the request.
            dueMs_ = UINT64_MAX;
            break;
    }
    // For After and Never this is still the status the caller filled in.
    return exec->status;
}

inline void FakeAspi::Advance(uint64_t nowMs) {
    if (pending_ == nullptr || nowMs < dueMs_) return;
    // The status is set before the event, so whoever sees the event signalled also finds the
    // request done.
    pending_->status = platform::kAspiStatusDone;
    if ((pending_->flags & platform::kAspiFlagEventNotify) != 0) {
        host_.SignalEvent(pending_->postEvent);
    }
    pending_ = nullptr;
}

}  // namespace trennic::testing
