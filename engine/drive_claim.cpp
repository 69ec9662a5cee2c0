// Exclusive use of one drive for a whole run: a named lock per drive, taken
// without waiting, so a second run is refused instead of queued behind the
// first (or worse, interleaved with it).
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/boundary.h"
#include "platform/host.h"
#include "trennic.h"

namespace {

struct DriveClaim {
    std::string name;
    std::unique_ptr<trennic::platform::NamedLock> lock;
};

// The named lock is recursive for its owner; a claim is not: a second claim
// from this process (any thread) is refused here.
struct ClaimedNames {
    std::mutex mutex;
    std::set<std::string> names;
};

ClaimedNames& Claimed() {
    static ClaimedNames claimed;
    return claimed;
}

bool MarkClaimed(const std::string& name) {
    std::lock_guard lock(Claimed().mutex);
    return Claimed().names.insert(name).second;
}

void UnmarkClaimed(const std::string& name) {
    std::lock_guard lock(Claimed().mutex);
    Claimed().names.erase(name);
}

}  // namespace

uint32_t Trennic_ClaimDrive(const char* szDrvName, TN_HANDLE* phClaim) {
    return trennic::GuardStatus(TN_ERR_DRIVE_LOCK, [&]() -> uint32_t {
        if (phClaim == nullptr) return TN_ERR_DRIVE_LOCK;
        *phClaim = TN_INVALID_HANDLE_VALUE;
        if (szDrvName == nullptr || *szDrvName == '\0') return TN_ERR_DRIVE_LOCK;
        auto claim = std::make_unique<DriveClaim>();
        claim->name = std::string("drive-") + szDrvName;
        if (!MarkClaimed(claim->name)) return TN_ERR_DRIVE_BUSY;
        claim->lock = trennic::platform::ActiveHost().CreateNamedLock(claim->name, false);
        uint32_t status = TN_OK;
        if (!claim->lock) {
            status = TN_ERR_DRIVE_LOCK;
        } else if (!claim->lock->TryWait()) {
            status = TN_ERR_DRIVE_BUSY;
        }
        if (status != TN_OK) {
            UnmarkClaimed(claim->name);
            return status;
        }
        *phClaim = claim.release();
        return TN_OK;
    });
}

uint32_t Trennic_ReleaseDrive(TN_HANDLE hClaim) {
    return trennic::GuardStatus(TN_ERR_DRIVE_LOCK, [&]() -> uint32_t {
        if (hClaim == nullptr || hClaim == TN_INVALID_HANDLE_VALUE) return TN_ERR_DRIVE_LOCK;
        std::unique_ptr<DriveClaim> claim(static_cast<DriveClaim*>(hClaim));
        if (claim->lock) claim->lock->Release();
        UnmarkClaimed(claim->name);
        return TN_OK;
    });
}
