/*
 * Puts the kit's block calls behind a bounds-checked SectorDevice, and takes hold of a drive for a
 * check that writes: claim, open, lock, read the size. The first step that fails ends the
 * construction, leaving its status and the name of the call, and the destructor gives back what
 * had been obtained by then. KitSectors does not close the handle it is given, so that handle has
 * to stay open as long as the device is used.
 */
#include "frontend/sector_device.h"

namespace mendal {
namespace {

class KitDevice final : public SectorDevice {
  public:
    KitDevice(TN_HANDLE device, uint32_t sectors) : device_(device), sectors_(sectors) {}
    uint64_t Sectors() const override { return sectors_; }
    uint32_t Read(uint64_t first, uint32_t count, uint8_t* out) override {
        if (!Reachable(first, count)) return TN_ERR_OLD_ARGUMENT;
        return TN_READ_LBA(device_, out, static_cast<uint32_t>(first), count);
    }
    uint32_t Write(uint64_t first, uint32_t count, const uint8_t* in) override {
        if (!Reachable(first, count)) return TN_ERR_OLD_ARGUMENT;
        return TN_WRITE_LBA(device_, in, static_cast<uint32_t>(first), count, 0);
    }

  private:
    // The claim is 32-bit, so every reachable sector is too.
    bool Reachable(uint64_t first, uint32_t count) const { return first + count <= sectors_; }
    TN_HANDLE device_;
    uint32_t sectors_;
};

bool IsOpen(TN_HANDLE h) {
    return h != TN_INVALID_HANDLE_VALUE && h != nullptr;
}

}  // namespace

std::unique_ptr<SectorDevice> KitSectors(TN_HANDLE device, uint32_t sectors) {
    return std::make_unique<KitDevice>(device, sectors);
}

CheckDrive::CheckDrive(const std::string& path) {
    status_ = Trennic_ClaimDrive(path.c_str(), &claim_);
    if (status_ != TN_OK) {
        failure_ = "Trennic_ClaimDrive";
        return;
    }
    handle_ = Trennic_OpenUSBDevice(path.c_str(), TN_FILE_SHARE_READ | TN_FILE_SHARE_WRITE);
    if (!IsOpen(handle_)) {
        status_ = TN_ERR_NO_DRIVE;
        failure_ = "Trennic_OpenUSBDevice";
        noDrive_ = true;
        return;
    }
    status_ = Trennic_LockVolume(handle_);
    if (status_ != TN_OK) {
        failure_ = "Trennic_LockVolume";
        return;
    }
    status_ = Trennic_GetLunCapacity(handle_, &sectors_);
    // A zero size reported with TN_OK becomes an error, so a Status() of TN_OK implies at least
    // one sector.
    if (status_ == TN_OK && sectors_ == 0) status_ = TN_ERR_CAPACITY;
    if (status_ != TN_OK) failure_ = "Trennic_GetLunCapacity";
}

CheckDrive::~CheckDrive() {
    // Closed before the claim is released, so that another run cannot claim the drive while this
    // handle is still open.
    if (IsOpen(handle_)) Trennic_CloseUSBDevice(handle_);
    if (claim_ != TN_INVALID_HANDLE_VALUE) Trennic_ReleaseDrive(claim_);
}

}  // namespace mendal
