// Telling one physical drive from another by where it sits, not by what it
// says of itself: look-alike drives share a serial, or have none.
#pragma once

#include <optional>
#include <string>

#include "platform/host.h"

namespace trennic::engine {

// Any of the three is known: the host can place this drive.
bool IsPlaced(const platform::DriveLocation& place);

// Whether `now` is the drive `before` was taken of: by the port path when
// `before` has one, else by the device name, else by the disk path.
bool SamePlace(const platform::DriveLocation& before, const platform::DriveLocation& now);

// The name a claim takes: one per physical drive where the host can place
// it, else the path as given.
std::string ClaimName(const std::string& drivePath);

}  // namespace trennic::engine
