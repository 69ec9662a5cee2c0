// The sectors the surface checks work on: a drive opened through the kit,
// or a stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "trennic.h"

namespace mendal {

class SectorDevice {
  public:
    virtual ~SectorDevice() = default;
    // Sectors the drive claims to hold.
    virtual uint64_t Sectors() const = 0;
    // TN_OK, or the kit's status for the failed call.
    virtual uint32_t Read(uint64_t first, uint32_t count, uint8_t* out) = 0;
    virtual uint32_t Write(uint64_t first, uint32_t count, const uint8_t* in) = 0;
};

// The kit's block calls on an open handle of `sectors` claimed sectors.
std::unique_ptr<SectorDevice> KitSectors(TN_HANDLE device, uint32_t sectors);

// A drive held for a check that writes to it: claimed against other runs,
// opened, its volume locked (nothing mounted or holding it), its size read.
class CheckDrive {
  public:
    // `path` is "\\.\E:".
    explicit CheckDrive(const std::string& path);
    ~CheckDrive();
    CheckDrive(const CheckDrive&) = delete;
    CheckDrive& operator=(const CheckDrive&) = delete;

    // TN_OK once held; else the failing call's status, and Failure() names it.
    uint32_t Status() const { return status_; }
    const std::string& Failure() const { return failure_; }
    // No supported drive answered at the path (the open failed).
    bool NoDrive() const { return noDrive_; }
    TN_HANDLE Handle() const { return handle_; }
    uint32_t Sectors() const { return sectors_; }

  private:
    uint32_t status_ = TN_OK;
    std::string failure_;
    bool noDrive_ = false;
    TN_HANDLE claim_ = TN_INVALID_HANDLE_VALUE;
    TN_HANDLE handle_ = TN_INVALID_HANDLE_VALUE;
    uint32_t sectors_ = 0;
};

}  // namespace mendal
