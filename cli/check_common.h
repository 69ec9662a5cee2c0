// Shared by `trennic probe`, `trennic verify` and `recover --verify`: the
// drive a check runs on, and what the checks print.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "frontend/probe.h"
#include "frontend/sector_device.h"
#include "frontend/verify.h"

namespace trennic::cli {

// Exit statuses of the checks beyond 0, 1 and 2.
inline constexpr int kExitCheckFoundFaults = 3;  // counterfeit, or bad sectors
inline constexpr int kExitCheckStopped = 4;      // stopped on request
inline constexpr int kExitCheckDriveBusy = 5;    // another run holds the drive

// The drive DRIVE names, or the first supported one when it is empty, held
// for a check that writes (see mendal::CheckDrive). Null once stderr says
// why not; `exitStatus` is then set.
std::unique_ptr<mendal::CheckDrive> HoldDriveForCheck(const std::string& command,
                                                      const std::string& text, std::string& path,
                                                      int& exitStatus);

nlohmann::json ProbeJson(const mendal::ProbeResult& r);
nlohmann::json VerifyJson(const mendal::VerifyResult& r, int pattern);
nlohmann::json BadRangeJson(const mendal::BadRange& b);

// The probe's exit status, once stderr names any sector it could not write back.
int ProbeExitStatus(const std::string& command, const mendal::ProbeResult& r);
int VerifyExitStatus(const std::string& command, const mendal::VerifyResult& r);

}  // namespace trennic::cli
