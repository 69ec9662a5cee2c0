// The claim a command that changes a drive holds for as long as it runs: the
// one recover, format, verify and probe take, so that none of them runs on a
// drive (any of its letters) while another is at work on it.
#pragma once

#include <string>

#include "trennic.h"

namespace trennic::cli {

inline constexpr int kExitDriveInUse = 5;

class DriveHold {
  public:
    // Takes the claim of the drive on `path` ("\\.\E:"); when it cannot,
    // says why on stderr.
    DriveHold(const std::string& command, const std::string& path);
    ~DriveHold();
    DriveHold(const DriveHold&) = delete;
    DriveHold& operator=(const DriveHold&) = delete;

    bool Held() const { return claim_ != TN_INVALID_HANDLE_VALUE; }
    // 5 while another run holds the drive, 1 for any other failure.
    int ExitStatus() const { return exitStatus_; }

  private:
    TN_HANDLE claim_ = TN_INVALID_HANDLE_VALUE;
    int exitStatus_ = 0;
};

}  // namespace trennic::cli
