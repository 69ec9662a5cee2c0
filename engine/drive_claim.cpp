// Exclusive use of one drive for a whole run: a named lock per physical
// drive, taken without waiting, so a second run is refused instead of queued
// behind the first (or worse, interleaved with it). Two letters of one drive
// (its LUNs) are one claim: a format of one LUN would wreck the recovery of
// the other.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/drive_place.h"
#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

namespace {

struct DriveClaim {
    std::string name;
    std::unique_ptr<trennic::platform::NamedLock> lock;
};

// The named lock is recursive for its owner; a claim is not: a second claim
// from this process (any thread) is refused here. Callers get a number, not
// a pointer, so that a stale or made-up handle is refused, never followed.
struct Claims {
    std::mutex mutex;
    std::set<std::string> names;
    std::map<uintptr_t, std::unique_ptr<DriveClaim>> held;
    uintptr_t next = 0x7C0000;
};

Claims& Registry() {
    static Claims claims;
    return claims;
}

// The name stays marked until Keep() or, failing that, the end of scope,
// whatever leaves it (an exception among them).
class Mark {
  public:
    explicit Mark(std::string name) : name_(std::move(name)) {
        std::lock_guard lock(Registry().mutex);
        marked_ = Registry().names.insert(name_).second;
    }
    ~Mark() {
        if (!marked_ || kept_) return;
        std::lock_guard lock(Registry().mutex);
        Registry().names.erase(name_);
    }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

    bool Marked() const { return marked_; }
    void Keep() { kept_ = true; }

  private:
    std::string name_;
    bool marked_ = false;
    bool kept_ = false;
};

uint32_t Claim(const char* drive, TN_HANDLE& out) {
    out = TN_INVALID_HANDLE_VALUE;
    if (drive == nullptr || *drive == '\0') return TN_ERR_DRIVE_LOCK;
    auto claim = std::make_unique<DriveClaim>();
    claim->name = trennic::engine::ClaimName(drive);
    Mark mark(claim->name);
    if (!mark.Marked()) return TN_ERR_DRIVE_BUSY;
    claim->lock = trennic::platform::ActiveHost().CreateNamedLock(claim->name, false);
    if (!claim->lock) return TN_ERR_DRIVE_LOCK;
    if (!claim->lock->TryWait()) return TN_ERR_DRIVE_BUSY;
    std::lock_guard lock(Registry().mutex);
    const uintptr_t id = Registry().next;
    Registry().held.emplace(id, std::move(claim));  // may throw: the mark goes with it
    Registry().next += 4;
    mark.Keep();
    out = reinterpret_cast<TN_HANDLE>(id);
    return TN_OK;
}

uint32_t Release(TN_HANDLE handle) {
    std::unique_ptr<DriveClaim> claim;
    {
        std::lock_guard lock(Registry().mutex);
        const auto it = Registry().held.find(reinterpret_cast<uintptr_t>(handle));
        if (it == Registry().held.end()) return TN_ERR_CLAIM_UNKNOWN;
        claim = std::move(it->second);
        Registry().held.erase(it);
    }
    claim->lock->Release();
    std::lock_guard lock(Registry().mutex);
    Registry().names.erase(claim->name);
    return TN_OK;
}

}  // namespace

uint32_t Trennic_ClaimDrive(const char* szDrvName, TN_HANDLE* phClaim) {
    return trennic::GuardStatus(TN_ERR_DRIVE_LOCK, [&]() -> uint32_t {
        if (phClaim == nullptr) return TN_ERR_DRIVE_LOCK;
        return Claim(szDrvName, *phClaim);
    });
}

uint32_t Trennic_ReleaseDrive(TN_HANDLE hClaim) {
    return trennic::GuardStatus(TN_ERR_CLAIM_UNKNOWN,
                                [&]() -> uint32_t { return Release(hClaim); });
}
