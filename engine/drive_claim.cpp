// Exclusive use of one drive for a whole run: a named lock per drive, taken
// without waiting, so a second run is refused instead of queued behind the
// first (or worse, interleaved with it).
#include <memory>
#include <string>

#include "platform/host.h"
#include "trennic.h"

namespace {

struct DriveClaim {
    std::unique_ptr<trennic::platform::NamedLock> lock;
};

}  // namespace

uint32_t Trennic_ClaimDrive(const char* szDrvName, TN_HANDLE* phClaim) {
    if (phClaim == nullptr) return TN_ERR_DRIVE_LOCK;
    *phClaim = TN_INVALID_HANDLE_VALUE;
    if (szDrvName == nullptr || *szDrvName == '\0') return TN_ERR_DRIVE_LOCK;
    try {
        auto claim = std::make_unique<DriveClaim>();
        claim->lock =
            trennic::platform::Current().CreateNamedLock(std::string("drive-") + szDrvName, false);
        if (!claim->lock) return TN_ERR_DRIVE_LOCK;
        if (!claim->lock->TryWait()) return TN_ERR_DRIVE_BUSY;
        *phClaim = claim.release();
        return TN_OK;
    } catch (...) {
        return TN_ERR_DRIVE_LOCK;
    }
}

uint32_t Trennic_ReleaseDrive(TN_HANDLE hClaim) {
    if (hClaim == nullptr || hClaim == TN_INVALID_HANDLE_VALUE) return TN_ERR_DRIVE_LOCK;
    std::unique_ptr<DriveClaim> claim(static_cast<DriveClaim*>(hClaim));
    if (claim->lock) claim->lock->Release();
    return TN_OK;
}
