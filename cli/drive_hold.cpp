/*
 * Claims a drive in the constructor and releases it in the destructor, so the claim lasts as long
 * as the object; a failed claim leaves the object unheld, with an exit status for the command to
 * return.
 */
#include "cli/drive_hold.h"

#include <cstdio>

#include "cli/command.h"

namespace trennic::cli {

DriveHold::DriveHold(const std::string& command, const std::string& path) {
    const uint32_t status = Trennic_ClaimDrive(path.c_str(), &claim_);
    if (status == TN_OK) return;
    // Discards whatever the failed call left here, so Held() is false and the destructor releases
    // nothing.
    claim_ = TN_INVALID_HANDLE_VALUE;
    if (status == TN_ERR_DRIVE_BUSY) {
        std::fprintf(stderr,
                     "trennic: %s: %s is in use by another recovery or format; try again once it "
                     "has finished\n",
                     command.c_str(), path.c_str());
        exitStatus_ = kExitDriveInUse;
        return;
    }
    exitStatus_ = ReportFailure(command + ": claiming " + path, status);
}

DriveHold::~DriveHold() {
    if (Held()) Trennic_ReleaseDrive(claim_);
}

}  // namespace trennic::cli
